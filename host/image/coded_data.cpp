#include "host/image/coded_data.h"

#include <algorithm>
#include <string>

#include "host/image/geometry.h"
#include "host/image/jbig2_page.h"
#include "host/t88/jbig2_path.h"

namespace neld::host {
namespace {

// How far past its dictionary's Width and Height a codestream may go: some writers state a
// thumbnail's size or a placeholder, and decoders go by the codestream, but a size field damaged
// into billions of pixels would have the decoder allocate for all of them.
constexpr uint64_t kOversizeFactor = 16;
constexpr uint64_t kOversizeFloor = uint64_t{1} << 24; // pixels that always pass

// The codestream's size is what the decoder allocates for: it is held to what any image may be,
// and to the dictionary's size, before anything is decoded.
void CheckDeclaredSize(const JpxHeader& header, uint32_t dictWidth, uint32_t dictHeight) {
    CheckGeometry(header.width, header.height, 8, std::max(header.components, 1),
                  "its JPEG 2000 data");
    const uint64_t pixels = uint64_t{header.width} * header.height;
    const uint64_t stated = uint64_t{dictWidth} * dictHeight;
    if (stated != 0 && pixels > std::max(kOversizeFloor, stated * kOversizeFactor)) {
        throw ImageError("its JPEG 2000 codestream is " + std::to_string(header.width) + "x" +
                         std::to_string(header.height) +
                         ", far larger than its Width and Height (" + std::to_string(dictWidth) +
                         "x" + std::to_string(dictHeight) + ")");
    }
}

} // namespace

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

void PrepareJbig2Stream(BuiltImage& img, const std::vector<uint8_t>& stream, bool stencil,
                        bool inverted) {
    DescriptorA& a = img.a;
    a.colorSpaceInfo.family = FamilyGray;
    a.bitsPerComponent = 1;
    a.componentCount = 1;
    UseImagePage(img, RouteJbig2(stream, a.width, a.height, "its data"), stencil, inverted);
}

JpxHeader ReadJpxSize(BuiltImage& img, std::span<const uint8_t> bytes) {
    DescriptorA& a = img.a;
    auto header = ReadJpxHeader(bytes);
    if (!header) {
        throw ImageError("its JPXDecode data is not JPEG 2000");
    }
    CheckDeclaredSize(*header, a.width, a.height);
    a.imageEncoding = EncodingJpx;
    a.width = header->width;
    a.height = header->height;
    if (const auto& stated = header->overruledHeader) {
        img.Note("the JPEG 2000 codestream is " + std::to_string(header->width) + "x" +
                 std::to_string(header->height) + ", its JP2 header says " +
                 std::to_string(stated->width) + "x" + std::to_string(stated->height));
    }
    if (header->readAsYcbcr) {
        img.Note("the JPEG 2000 data names no colour: read as YCbCr, its components 1 and 2 being "
                 "subsampled");
    }
    return *header;
}

namespace {

void SetJpxOutput(BuiltImage& img, const JpxHeader& header, int channels,
                  std::unique_ptr<MemoryStream> data) {
    DescriptorA& a = img.a;
    // The filter delivers what the decoder makes of the data: gray, RGB or CMYK.
    if (channels == 1) {
        a.colorSpaceInfo.family = FamilyGray;
    } else if (channels == 4) {
        a.colorSpaceInfo.family = FamilyCmyk;
    } else {
        a.colorSpaceInfo.family = FamilyRgb;
        channels = 3;
    }
    a.componentCount = static_cast<uint16_t>(channels);
    a.bitsPerComponent = channels == 1 && header.bits > 8 ? 16 : 8;
    img.jpxImage = std::move(data);
    img.jpxImage->setKeepLog(false);
    img.jpxImageHeader = header;
    img.stream.SetInfoValue<HostIO*>(InfoJpxImageStream, img.jpxImage->io());
    img.stream.SetPart(SelectImage, std::vector<uint8_t>{});
}

} // namespace

void SetJpxOutput(BuiltImage& img, const JpxHeader& header, int channels,
                  std::vector<uint8_t> bytes) {
    const uint64_t length = bytes.size();
    SetJpxOutput(img, header, channels, MemoryStream::Single(std::move(bytes)));
    img.jpxImageHeader->codedBytes = length;
}

void SetJpxOutput(BuiltImage& img, const JpxHeader& header, int channels,
                  std::unique_ptr<PartSource> source) {
    const uint64_t length = source->Size().value_or(0);
    SetJpxOutput(img, header, channels, MemoryStream::Single(std::move(source)));
    img.jpxImageHeader->codedBytes = length;
}

} // namespace neld::host
