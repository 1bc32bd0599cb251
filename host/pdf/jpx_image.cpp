#include "host/pdf/jpx_image.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/pdf/colour_space.h"
#include "host/pdf/dictionary_keys.h"
#include "host/pdf/filter_colour.h"
#include "host/pdf/jpx_header.h"
#include "host/pdf/samples.h"

namespace neld::host::pdf {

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

// The body of a JP2 file's codestream box; empty when there is none.
std::span<const uint8_t> CodestreamOf(std::span<const uint8_t> file) {
    std::span<const uint8_t> codestream;
    jp2::ForEachBox(file, [&](const jp2::Box& box) {
        if (box.type == jp2::CodestreamBox) {
            codestream = box.body;
            return false;
        }
        return true;
    });
    return codestream;
}

} // namespace

void PrepareJpx(BuiltImage& img, QPDFObjectHandle dict, const StreamData& data,
                QPDFObjectHandle resources) {
    DescriptorA& a = img.a;
    auto header = ReadJpxHeader(data.bytes);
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
    std::vector<uint8_t> bytes = data.bytes; // what the decoder gets
    int channels = header->colourChannels();
    int alphaChannels = header->alphaChannels;
    auto csObject = ColourSpaceOf(dict);
    std::optional<ColourSpace> indexed;
    if (!csObject.isNull()) {
        ColourSpace cs = ParseColourSpace(csObject, resources, true);
        if (std::string note = cs.DefaultSpaceNote(); !note.empty()) {
            img.Note(note);
        }
        if (cs.kind == SpaceKind::Indexed && header->palette) {
            // The dictionary's space wins over the data's: the file's palette is left out by
            // decoding its codestream alone, whose one component holds the indices.
            const auto codestream = CodestreamOf(data.bytes);
            if (auto indices = ReadJpxHeader(codestream); indices && indices->components == 1) {
                bytes.assign(codestream.begin(), codestream.end());
                header = indices;
                channels = 1;
                alphaChannels = 0;
                img.Note("the JPEG 2000 data's own palette is not applied; its Indexed ColorSpace "
                         "is");
            }
        }
        if (cs.kind == SpaceKind::Indexed && channels == 1) {
            indexed = cs;
        } else if (cs.kind == SpaceKind::Indexed && header->palette) {
            // A palette of indices the codestream cannot give: the data are colours.
            img.Note(
                "the JPEG 2000 data applies its own palette; its Indexed ColorSpace gives way");
        } else if (!FilterConverts(cs)) {
            throw ImageError("a JPEG 2000 image in a " + cs.Name() +
                             " colour space is not supported");
        } else if (header->codestreamOnly && cs.components == header->components) {
            // A raw codestream names no colour: a space that takes all of its components reads
            // them (four as CMYK), leaving none for opacity.
            channels = cs.components;
            alphaChannels = 0;
        } else if (cs.components != channels && channels > 0) {
            // The data decides what the decoder delivers; the dictionary's space gives way.
            img.Note("the JPEG 2000 data has " + std::to_string(channels) +
                     " colour channels, its ColorSpace " + std::to_string(cs.components));
        } else {
            channels = cs.components;
        }
    }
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
    a.bitsPerComponent = channels == 1 && header->bits > 8 ? 16 : 8;
    if (indexed) {
        // One channel of palette indices, delivered by the decoder as 8-bit gray.
        SetIndexedPalette(img, *indexed);
        a.bitsPerComponent = 8;
    }
    img.jpxImage = MemoryStream::Single(std::move(bytes));
    img.jpxImage->setKeepLog(false);
    img.stream.SetInfoValue<HostIO*>(InfoJpxImageStream, img.jpxImage->io());
    img.stream.SetPart(SelectImage, std::vector<uint8_t>{});
    int smaskInData = IntKey(dict, "/SMaskInData", 0);
    img.useJpxAlpha = smaskInData != 0;
    if (alphaChannels > 0 && smaskInData == 0) {
        img.Note("the JPEG 2000 alpha channel is not used (SMaskInData 0)");
    }
}

} // namespace neld::host::pdf
