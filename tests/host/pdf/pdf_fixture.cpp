/*
 * Builds PDFs in memory and reads them back as documents, and gives tests the bytes that a
 * prepared image serves, taken from the stream behind its HostIO.
 */
#include "pdf_fixture.h"

#include <stdexcept>

namespace neld::host::pdf::testing {

std::unique_ptr<Document> OpenBuilt(sample::PdfBuilder& builder) {
    return Document::Read(builder.Bytes(), "built.pdf");
}

std::unique_ptr<Document> OneImage(const std::string& dict, const std::string& data) {
    sample::PdfBuilder builder;
    builder.Page({builder.Image(dict, data)});
    return OpenBuilt(builder);
}

MemoryStream& StreamOf(PreparedImage& image) {
    // FromIO yields a general stream, so the cast checks its kind; the returned reference is good
    // only while that stream lives.
    auto* stream = dynamic_cast<MemoryStream*>(Stream::FromIO(image.io()));
    if (stream == nullptr) {
        throw std::runtime_error("the prepared image is not a memory stream");
    }
    return *stream;
}

const std::vector<uint8_t>& PartOf(PreparedImage& image, uint32_t selector) {
    return StreamOf(image).Part(selector);
}

std::vector<uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

} // namespace neld::host::pdf::testing
