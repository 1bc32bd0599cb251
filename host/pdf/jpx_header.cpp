#include "host/pdf/jpx_header.h"

#include <vector>

namespace neld::host::pdf {
namespace {

uint32_t Be32(std::span<const uint8_t> b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}
uint16_t Be16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

std::optional<JpxHeader> ReadCodestream(std::span<const uint8_t> b) {
    // SOC, then SIZ: Lsiz Rsiz Xsiz Ysiz XOsiz YOsiz XTsiz YTsiz XTOsiz YTOsiz Csiz Ssiz...
    if (b.size() < 4 + 38 + 3 || Be16(b, 0) != 0xFF4F || Be16(b, 2) != 0xFF51) {
        return std::nullopt;
    }
    JpxHeader h;
    uint32_t xsiz = Be32(b, 8), ysiz = Be32(b, 12), xo = Be32(b, 16), yo = Be32(b, 20);
    h.width = xsiz > xo ? xsiz - xo : 0;
    h.height = ysiz > yo ? ysiz - yo : 0;
    h.components = Be16(b, 40);
    h.bits = (b[42] & 0x7F) + 1;
    return h;
}

} // namespace

std::optional<JpxHeader> ReadJpxHeader(std::span<const uint8_t> b) {
    if (b.size() >= 2 && Be16(b, 0) == 0xFF4F) {
        return ReadCodestream(b);
    }
    // Boxes: length, type, contents; the header superbox jp2h holds ihdr, colr and cdef.
    std::optional<JpxHeader> header;
    uint32_t alpha = 0;
    uint32_t space = 0;
    std::vector<int> paletteBits; // per palette column
    int mappedChannels = 0;       // channels of the cmap box
    int firstMappedBits = 0;      // of the first of them, when it comes from the palette
    auto walk = [&](auto&& self, std::span<const uint8_t> boxes) -> void {
        size_t at = 0;
        while (at + 8 <= boxes.size()) {
            uint64_t length = Be32(boxes, at);
            uint32_t type = Be32(boxes, at + 4);
            size_t head = 8;
            if (length == 1 && at + 16 <= boxes.size()) {
                length = (uint64_t{Be32(boxes, at + 8)} << 32) | Be32(boxes, at + 12);
                head = 16;
            } else if (length == 0) {
                length = boxes.size() - at;
            }
            if (length < head || length > boxes.size() - at) {
                return;
            }
            auto body = boxes.subspan(at + head, static_cast<size_t>(length) - head);
            if (type == 0x6A703268) { // jp2h
                self(self, body);
            } else if (type == 0x69686472 && body.size() >= 14) { // ihdr
                JpxHeader h;
                h.height = Be32(body, 0);
                h.width = Be32(body, 4);
                h.components = Be16(body, 8);
                h.bits = (body[10] & 0x7F) + 1;
                header = h;
            } else if (type == 0x636F6C72 && body.size() >= 7 && space == 0) { // colr
                if (body[0] == 1) {
                    space = Be32(body, 3);
                }
            } else if (type == 0x63646566 && body.size() >= 2) { // cdef
                uint16_t n = Be16(body, 0);
                for (size_t i = 0; i < n && 2 + 6 * i + 6 <= body.size(); ++i) {
                    uint16_t kind = Be16(body, 2 + 6 * i + 2);
                    if (kind == 1 || kind == 2) {
                        ++alpha;
                    }
                }
            } else if (type == 0x70636C72 && body.size() >= 3) { // pclr
                const size_t columns = body[2];
                for (size_t i = 0; i < columns && 3 + i < body.size(); ++i) {
                    paletteBits.push_back((body[3 + i] & 0x7F) + 1);
                }
            } else if (type == 0x636D6170) { // cmap: CMP, MTYP, PCOL per channel
                mappedChannels = static_cast<int>(body.size() / 4);
                if (mappedChannels > 0 && body[2] == 1) {
                    firstMappedBits = -1 - body[3]; // a palette column, resolved below
                }
            } else if (type == 0x6A703263) { // jp2c: the codestream
                if (!header) {
                    header = ReadCodestream(body);
                }
                return;
            }
            at += static_cast<size_t>(length);
        }
    };
    walk(walk, b);
    if (header && !paletteBits.empty() && mappedChannels > 0) {
        // The decoder applies the palette: it delivers the channels of the component mapping,
        // at the palette's precision where a channel comes from the palette.
        header->components = mappedChannels;
        header->palette = true;
        const auto column = static_cast<size_t>(-1 - firstMappedBits);
        if (firstMappedBits < 0 && column < paletteBits.size()) {
            header->bits = paletteBits[column];
        }
    }
    if (header) {
        header->alphaChannels = static_cast<int>(alpha);
        header->enumeratedSpace = space;
    }
    return header;
}

} // namespace neld::host::pdf
