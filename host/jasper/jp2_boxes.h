// The box structure of a JP2 file and the SIZ segment of a codestream, read from bytes in
// memory: by the JasPer interface, to reach a file's codestream when OpenJPEG refuses the file,
// and by the PDF host, to describe an image before it is decoded.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace neld::host::jp2 {

inline uint32_t Be32(std::span<const uint8_t> b, std::size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}
inline uint16_t Be16(std::span<const uint8_t> b, std::size_t at) {
    return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

// A box type from its four letters.
constexpr uint32_t BoxType(const char (&name)[5]) {
    return (uint32_t{static_cast<uint8_t>(name[0])} << 24) |
           (uint32_t{static_cast<uint8_t>(name[1])} << 16) |
           (uint32_t{static_cast<uint8_t>(name[2])} << 8) | static_cast<uint8_t>(name[3]);
}

inline constexpr uint32_t HeaderBox = BoxType("jp2h");
inline constexpr uint32_t ImageHeaderBox = BoxType("ihdr");
inline constexpr uint32_t ColourBox = BoxType("colr");
inline constexpr uint32_t ChannelDefinitionBox = BoxType("cdef");
inline constexpr uint32_t PaletteBox = BoxType("pclr");
inline constexpr uint32_t ComponentMappingBox = BoxType("cmap");
inline constexpr uint32_t CodestreamBox = BoxType("jp2c");

// A SIZ segment, of up to 16384 components, ends within this many bytes of a codestream's start.
inline constexpr std::size_t kSizSpan = 49194;

// The largest box a file's header boxes come in: small boxes and perhaps an ICC profile.
inline constexpr uint64_t kLargestHeaderBox = uint64_t{64} << 20;

// A box's type and extent from its first bytes (up to 16, fewer where the data ends), the box
// starting `left` bytes before the end of the data; none when its length is below its head's
// or runs past the end, where ForEachBox stops too.
struct BoxHead {
    uint32_t type = 0;
    uint64_t length = 0;     // of the whole box
    uint64_t headLength = 8; // 8, or 16 with an extended length
    uint64_t bodyLength() const { return length - headLength; }
};
inline std::optional<BoxHead> ReadBoxHead(std::span<const uint8_t> head, uint64_t left) {
    if (head.size() < 8) {
        return std::nullopt;
    }
    BoxHead box;
    box.type = Be32(head, 4);
    box.length = Be32(head, 0);
    if (box.length == 1 && head.size() >= 16) {
        box.length = (uint64_t{Be32(head, 8)} << 32) | Be32(head, 12);
        box.headLength = 16;
    } else if (box.length == 0) {
        box.length = left;
    }
    if (box.length < box.headLength || box.length > left) {
        return std::nullopt;
    }
    return box;
}

struct Box {
    uint32_t type;
    std::span<const uint8_t> body;
};

// Calls visit(box) for each box of bytes in order, a length of 0 running to the end of the
// bytes, until visit returns false or a box's length runs past the end (that box is not
// visited).
template <typename Visit>
void ForEachBox(std::span<const uint8_t> bytes, Visit&& visit) {
    std::size_t at = 0;
    while (at + 8 <= bytes.size()) {
        uint64_t length = Be32(bytes, at);
        std::size_t head = 8;
        if (length == 1 && at + 16 <= bytes.size()) {
            length = (uint64_t{Be32(bytes, at + 8)} << 32) | Be32(bytes, at + 12);
            head = 16;
        } else if (length == 0) {
            length = bytes.size() - at;
        }
        if (length < head || length > bytes.size() - at) {
            return;
        }
        const Box box{Be32(bytes, at + 4),
                      bytes.subspan(at + head, static_cast<std::size_t>(length) - head)};
        if (!visit(box)) {
            return;
        }
        at += static_cast<std::size_t>(length);
    }
}

// The image a codestream's SIZ segment states, or a JP2 file's image header box.
struct ImageSize {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t components = 0;
    int bits = 0; // precision of the first component

    bool operator==(const ImageSize&) const = default;
};

// None unless the bytes start with SOC and a whole SIZ segment.
inline std::optional<ImageSize> ReadSiz(std::span<const uint8_t> b) {
    // SOC, then SIZ: Lsiz Rsiz Xsiz Ysiz XOsiz YOsiz XTsiz YTsiz XTOsiz YTOsiz Csiz Ssiz...
    if (b.size() < 4 + 38 + 3 || Be16(b, 0) != 0xFF4F || Be16(b, 2) != 0xFF51) {
        return std::nullopt;
    }
    const uint32_t xsiz = Be32(b, 8), ysiz = Be32(b, 12), xo = Be32(b, 16), yo = Be32(b, 20);
    ImageSize size;
    size.width = xsiz > xo ? xsiz - xo : 0;
    size.height = ysiz > yo ? ysiz - yo : 0;
    size.components = Be16(b, 40);
    size.bits = (b[42] & 0x7F) + 1;
    return size;
}

// The samples a SIZ segment declares over all its components (each component's extent on the
// reference grid divided by its steps); none unless the bytes hold the whole segment.
inline std::optional<uint64_t> ReadSizSamples(std::span<const uint8_t> b) {
    const auto siz = ReadSiz(b);
    if (!siz || b.size() < 42 + 3 * std::size_t{siz->components}) {
        return std::nullopt;
    }
    const uint64_t xsiz = Be32(b, 8), ysiz = Be32(b, 12), xo = Be32(b, 16), yo = Be32(b, 20);
    auto extent = [](uint64_t end, uint64_t start, uint64_t step) {
        const uint64_t last = (end + step - 1) / step, first = (start + step - 1) / step;
        return last > first ? last - first : 0;
    };
    uint64_t total = 0;
    for (std::size_t c = 0; c < siz->components; ++c) {
        const uint64_t dx = std::max<uint8_t>(b[43 + 3 * c], 1),
                       dy = std::max<uint8_t>(b[44 + 3 * c], 1);
        const uint64_t samples = extent(xsiz, xo, dx) * extent(ysiz, yo, dy); // below 2^64
        total = samples > UINT64_MAX - total ? UINT64_MAX : total + samples;
    }
    return total;
}

// Whether a SIZ segment declares three components whose second and third are subsampled and
// whose first is not: the layout of YCbCr with subsampled chroma.
inline bool SizSubsamplesChroma(std::span<const uint8_t> b) {
    const auto siz = ReadSiz(b);
    if (!siz || siz->components != 3 || b.size() < 42 + 9) {
        return false;
    }
    auto subsampled = [&](std::size_t c) { return b[43 + 3 * c] > 1 || b[44 + 3 * c] > 1; };
    return !subsampled(0) && subsampled(1) && subsampled(2);
}

// None unless the body is a whole image header box.
inline std::optional<ImageSize> ReadImageHeader(std::span<const uint8_t> body) {
    // HEIGHT WIDTH NC BPC C UnkC IPR
    if (body.size() < 14) {
        return std::nullopt;
    }
    ImageSize size;
    size.height = Be32(body, 0);
    size.width = Be32(body, 4);
    size.components = Be16(body, 8);
    size.bits = (body[10] & 0x7F) + 1;
    return size;
}

// Whether an image header box and a SIZ segment state images of different sizes, which makes
// OpenJPEG refuse the file.
inline bool SizesDisagree(const ImageSize& header, const ImageSize& siz) {
    return header.width != siz.width || header.height != siz.height;
}

} // namespace neld::host::jp2
