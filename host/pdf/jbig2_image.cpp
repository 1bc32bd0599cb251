#include "host/pdf/jbig2_image.h"

#include <string>

#include "host/pdf/common_size.h"
#include "host/pdf/jbig2_page.h"
#include "host/pdf/samples.h"
#include "host/t88/bitmap.h"
#include "host/t88/file_reader.h"

namespace neld::host::pdf {

std::vector<uint8_t> Jbig2Data(const StreamData& data, QPDFObjectHandle dict) {
    std::vector<uint8_t> bytes;
    QPDFObjectHandle parms = data.codecParms;
    if (parms.isDictionary()) {
        auto globals = parms.getKey("/JBIG2Globals");
        if (globals.isStream()) {
            try {
                bytes = ReadGeneralData(globals, CodedDataLimit(dict));
            } catch (std::exception& e) {
                throw ImageError(std::string("its JBIG2Globals cannot be read: ") + e.what());
            }
        }
    }
    if (t88::HasFileHeader(data.bytes)) {
        // Some writers embed a whole JBIG2 file: its first page is what the image shows.
        try {
            const t88::Jbig2File file = t88::ReadJbig2File(data.bytes);
            const std::vector<uint8_t> page = file.EmbeddedStream(t88::FirstPage(file));
            bytes.insert(bytes.end(), page.begin(), page.end());
        } catch (const t88::DecodeError& e) {
            throw ImageError(std::string("its data is a JBIG2 file that cannot be read: ") +
                             e.what());
        }
        return bytes;
    }
    bytes.insert(bytes.end(), data.bytes.begin(), data.bytes.end());
    return bytes;
}

namespace {

// The image's page, decoded by whichever decoder `page` names.
void UseImagePage(BuiltImage& img, Jbig2Page page, bool stencil, bool inverted) {
    DescriptorA& a = img.a;
    img.NotePath("image", page);
    if (page.path == t88::Jbig2Path::Host) {
        // The page's rows as samples, a set pixel being a 1: Decode [1 0] makes it black (or,
        // in a stencil, painted), and an inverting Decode of the image's turns that round.
        a.imageEncoding = 0;
        a.jbig2Color = 0;
        a.width = page.width;
        a.height = page.height;
        a.hasDecode = inverted ? 0 : 1;
        a.decode[0] = 1.0;
        a.decode[1] = 0.0;
        img.stream.SetPart(SelectImage, std::move(page.bytes));
        return;
    }
    a.imageEncoding = EncodingJbig2;
    a.width = page.width; // a standalone file's page gives its size
    a.height = page.height;
    // The page's size stands in for a Width or Height of 0, and the filter delivers every row
    // of it: it is held to what any image may be.
    CheckGeometry(a.width, a.height, 1, 1, "the image");
    uint16_t invert = 0;
    if (stencil) {
        // A set JBIG2 pixel is sample 0, which a stencil paints: the filter inverts the bits so
        // that painted pixels arrive as index 0, and the palette's index 0 is black.
        invert = inverted ? 0 : 1;
        a.jbig2Color = inverted ? 0xFFFFFF : 0;
    } else if (inverted) {
        a.hasDecode = 1;
        a.decode[0] = 1.0;
        a.decode[1] = 0.0;
    }
    img.stream.SetInfoValue<uint16_t>(InfoJbig2Invert, invert);
    img.stream.SetPart(SelectImage, std::move(page.bytes));
    img.jbig2ToHost.push_back([stencil, inverted](BuiltImage& again, const std::string& why) {
        // The filter's segments hold every one that changes a pixel.
        Jbig2Page host = RouteJbig2(again.stream.Part(SelectImage), again.a.width, again.a.height,
                                    "its data", true);
        host.reason = why;
        UseImagePage(again, std::move(host), stencil, inverted);
    });
}

} // namespace

void PrepareJbig2(BuiltImage& img, QPDFObjectHandle dict, const StreamData& data, bool stencil) {
    DescriptorA& a = img.a;
    a.colorSpaceInfo.family = FamilyGray;
    a.bitsPerComponent = 1;
    a.componentCount = 1;
    bool defaultDecode = true;
    DecodePairs decode = ReadDecode(dict, nullptr, 1, 1, defaultDecode);
    const bool inverted = decode[0].first > decode[0].second;
    UseImagePage(img, RouteJbig2(Jbig2Data(data, dict), a.width, a.height, "its data"), stencil,
                 inverted);
}

void BuiltImage::MoveJbig2ToHost(const std::string& why) {
    const auto moves = std::move(jbig2ToHost);
    jbig2ToHost.clear();
    for (const auto& move : moves) {
        move(*this, "the filter failed: " + why);
    }
    BringToOneSize(*this);
    SealDescriptor();
    stream.Rewind();
    for (MemoryStream* jpx : {jpxImage.get(), jpxMask.get()}) {
        if (jpx != nullptr) {
            jpx->Rewind();
        }
    }
}

} // namespace neld::host::pdf
