// What the host needs to know of a JPEG 2000 stream before the filter decodes it: its size,
// its colour channels and whether it carries alpha. Reads a JP2 file's header boxes or a raw
// codestream's SIZ segment.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/jasper/jp2_boxes.h"
#include "host/stream/part_source.h"

namespace neld::host {

struct JpxHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    // The channels the decoder delivers: the codestream's components, or for a JP2 file with a
    // palette (pclr and cmap boxes) the channels of its component mapping, the palette applied.
    int components = 0;
    // Of those, the opacity channels: named by a cdef box; without one, those past the colour
    // channels of an enumerated colour space, or in a raw codestream the second of two and the
    // fourth of four components, as decoders read them.
    int alphaChannels = 0;
    int bits = 0; // precision of the first channel
    // The enumerated colour space of a colr box (16 sRGB, 17 gray, 18 sYCC, 12 CMYK, ...); 0
    // when there is none or the box holds a profile.
    uint32_t enumeratedSpace = 0;
    bool palette = false; // the decoder applies a palette of the file's own
    // No colour box that the decoder can use (a raw codestream, or a JP2 file's box with an
    // unknown method or a profile that cannot be read): the components are read by their count.
    bool codestreamOnly = false;
    // Of such data, three components read as YCbCr because the second and third are subsampled
    // and the first is not.
    bool readAsYcbcr = false;
    // What a JP2 file's image header box states where its size disagrees with the codestream's:
    // the decoder then goes by the codestream alone (its palette not applied), and so does this
    // header.
    std::optional<jp2::ImageSize> overruledHeader;
    // What the codestream's SIZ segment says of the decode's memory: the samples of all its
    // components (each at its own steps), whether any component is subsampled, and its tiles.
    uint64_t samples = 0;
    bool subsampled = false;
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    uint32_t tilesDown = 0;
    // The length of the data, when it is known (set by whoever holds the data, not by the header).
    uint64_t codedBytes = 0;

    int colourChannels() const { return components - alphaChannels; }
};

// None when the bytes are neither a JP2 file nor a codestream with a SIZ segment.
std::optional<JpxHeader> ReadJpxHeader(std::span<const uint8_t> bytes);

// What ReadJpxHeader reads of the data of a source that has a size (data left in a file), so
// that the header comes without reading the codestream: a codestream's first bytes, or a JP2
// file's boxes up to its codestream box and that box cut to the SIZ segment. Header boxes too
// large to be one (kLargestHeaderBox) are left out. Throws what the source throws.
std::vector<uint8_t> ReadJpxHeaderBytes(PartSource& source);

} // namespace neld::host
