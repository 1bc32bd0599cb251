#include "tools/sample/pdf_builder.h"

#include <stdexcept>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <zlib.h>

namespace neld::sample {

PdfBuilder::PdfBuilder() : pdf_(std::make_unique<QPDF>()) {
    pdf_->emptyPDF();
}

QPDFObjectHandle PdfBuilder::Object(const std::string& text) {
    return QPDFObjectHandle::parse(pdf_.get(), text);
}

QPDFObjectHandle PdfBuilder::Stream(const std::string& dict, const std::string& data) {
    auto stream = QPDFObjectHandle::newStream(pdf_.get(), data);
    auto d = Object(dict);
    for (const auto& key : d.getKeys()) {
        stream.getDict().replaceKey(key, d.getKey(key));
    }
    return stream;
}

QPDFObjectHandle PdfBuilder::Image(const std::string& dict, const std::string& data) {
    auto image = Stream(dict, data);
    image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    return image;
}

std::pair<QPDFObjectHandle, std::string>
PdfBuilder::Draw(const std::vector<QPDFObjectHandle>& xobjects) {
    auto names = QPDFObjectHandle::newDictionary();
    std::string content;
    int y = 0;
    for (size_t i = 0; i < xobjects.size(); ++i) {
        std::string name = "/X" + std::to_string(i);
        names.replaceKey(name, xobjects[i]);
        content += "q 100 0 0 100 0 " + std::to_string(y) + " cm " + name + " Do Q\n";
        y += 110;
    }
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", names);
    return {resources, content};
}

QPDFObjectHandle PdfBuilder::Form(const std::vector<QPDFObjectHandle>& xobjects) {
    auto [resources, content] = Draw(xobjects);
    auto form = Stream("<< /Type /XObject /Subtype /Form /BBox [0 0 1000 1000] >>", content);
    form.getDict().replaceKey("/Resources", resources);
    return form;
}

void PdfBuilder::Page(const std::vector<QPDFObjectHandle>& xobjects,
                      const std::string& extraContent) {
    auto [resources, content] = Draw(xobjects);
    auto page = Object("<< /Type /Page /MediaBox [0 0 612 1000] >>");
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", Stream("<< >>", content + extraContent));
    QPDFPageDocumentHelper(*pdf_).addPage(QPDFPageObjectHelper(pdf_->makeIndirectObject(page)),
                                          false);
}

namespace {

void WriteWith(QPDFWriter& writer, bool compress) {
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setCompressStreams(compress);
    writer.setStaticID(true);
    writer.write();
}

} // namespace

void PdfBuilder::Write(const std::string& path, bool compress) {
    QPDFWriter writer(*pdf_, path.c_str());
    WriteWith(writer, compress);
}

std::vector<uint8_t> PdfBuilder::Bytes(bool compress) {
    QPDFWriter writer(*pdf_);
    writer.setOutputMemory();
    WriteWith(writer, compress);
    const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    const uint8_t* data = buffer->getBuffer();
    return {data, data + buffer->getSize()};
}

std::string Hex(const std::string& text) {
    std::string bytes;
    int pending = -1;
    for (char c : text) {
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (v < 0) {
            continue;
        }
        if (pending < 0) {
            pending = v;
        } else {
            bytes += static_cast<char>(pending * 16 + v);
            pending = -1;
        }
    }
    return bytes;
}

std::string HexText(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size() + 1);
    for (unsigned char c : bytes) {
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
    }
    return text + ">";
}

std::string Deflate(const std::string& bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                  9) != Z_OK) {
        throw std::runtime_error("zlib failed");
    }
    out.resize(size);
    return out;
}

} // namespace neld::sample
