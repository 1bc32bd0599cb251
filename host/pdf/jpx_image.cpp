#include "host/pdf/jpx_image.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/image/coded_data.h"
#include "host/pdf/colour_space.h"
#include "host/pdf/dictionary_keys.h"
#include "host/pdf/filter_colour.h"
#include "host/pdf/samples.h"

namespace neld::host::pdf {

namespace {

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

void PrepareJpx(BuiltImage& img, QPDFObjectHandle dict, StreamData& data,
                QPDFObjectHandle resources) {
    std::vector<uint8_t> headerBytes;
    if (data.codedSource) {
        headerBytes = ReadJpxHeaderBytes(*data.codedSource);
        data.codedSource->Rewind(); // its stream reads it from the start
    }
    std::optional<JpxHeader> header =
        ReadJpxSize(img, data.codedSource ? std::span<const uint8_t>(headerBytes) : data.bytes);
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
            if (data.codedSource) {
                data.bytes = ReadWhole(*data.codedSource);
                data.codedSource.reset();
            }
            const auto codestream = CodestreamOf(data.bytes);
            if (auto indices = ReadJpxHeader(codestream); indices && indices->components == 1) {
                data.bytes = std::vector<uint8_t>(codestream.begin(), codestream.end());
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
    if (data.codedSource) {
        SetJpxOutput(img, *header, channels, std::move(data.codedSource));
    } else {
        SetJpxOutput(img, *header, channels, std::move(data.bytes));
    }
    if (indexed) {
        // One channel of palette indices, delivered by the decoder as 8-bit gray.
        SetIndexedPalette(img, *indexed);
        img.a.bitsPerComponent = 8;
    }
    int smaskInData = IntKey(dict, "/SMaskInData", 0);
    img.useJpxAlpha = smaskInData != 0;
    if (alphaChannels > 0 && smaskInData == 0) {
        img.Note("the JPEG 2000 alpha channel is not used (SMaskInData 0)");
    }
}

} // namespace neld::host::pdf
