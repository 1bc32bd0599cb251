#include "host/image/jpx_header.h"

#include <algorithm>
#include <vector>

#include "host/jasper/channel_plan.h"
#include "host/jasper/colour_box.h"

namespace neld::host {
namespace {

// Components that no usable colour box names: gray, gray and opacity, RGB (or YCbCr), RGB and
// opacity, as decoders read them.
void ReadByCount(JpxHeader& h, bool subsampledChroma) {
    h.codestreamOnly = true;
    h.alphaChannels = h.components == 2 || h.components == 4 ? 1 : 0;
    h.readAsYcbcr = h.components == 3 && subsampledChroma;
}

JpxHeader FromSize(const jp2::ImageSize& size) {
    JpxHeader h;
    h.width = size.width;
    h.height = size.height;
    h.components = size.components;
    h.bits = size.bits;
    return h;
}

// The SIZ segment's samples and tiles, from a codestream's first bytes.
void ReadLayout(JpxHeader& h, std::span<const uint8_t> codestream) {
    using jp2::Be32;
    const auto siz = jp2::ReadSiz(codestream);
    if (!siz) {
        return;
    }
    h.samples = jp2::ReadSizSamples(codestream).value_or(0);
    for (size_t c = 0; c < siz->components && 44 + 3 * c < codestream.size(); ++c) {
        h.subsampled = h.subsampled || codestream[43 + 3 * c] > 1 || codestream[44 + 3 * c] > 1;
    }
    // Xsiz Ysiz XOsiz YOsiz XTsiz YTsiz XTOsiz YTOsiz, from byte 8.
    const uint32_t ysiz = Be32(codestream, 12), tileWidth = Be32(codestream, 24),
                   tileHeight = Be32(codestream, 28), tileTop = Be32(codestream, 36);
    if (tileWidth != 0 && tileHeight != 0 && ysiz > tileTop) {
        h.tileWidth = tileWidth;
        h.tileHeight = tileHeight;
        h.tilesDown =
            static_cast<uint32_t>((uint64_t{ysiz} - tileTop + tileHeight - 1) / tileHeight);
    }
}

} // namespace

std::optional<JpxHeader> ReadJpxHeader(std::span<const uint8_t> b) {
    using jp2::Be16;
    using jp2::Be32;
    if (b.size() >= 2 && Be16(b, 0) == 0xFF4F) {
        const auto siz = jp2::ReadSiz(b);
        if (!siz) {
            return std::nullopt;
        }
        JpxHeader h = FromSize(*siz);
        ReadByCount(h, jp2::SizSubsamplesChroma(b));
        ReadLayout(h, b);
        return h;
    }
    // The header superbox jp2h holds ihdr, colr, cdef, pclr and cmap; jp2c is the codestream.
    std::optional<jp2::ImageSize> imageHeader;
    std::optional<jp2::ImageSize> codestream;
    std::span<const uint8_t> colour; // the first colr box's body
    bool subsampledChroma = false;
    std::optional<uint32_t> alpha;     // opacity channels of the cdef box, when there is one
    std::span<const uint8_t> channels; // the cdef box's body
    std::span<const uint8_t> codestreamHead;
    std::vector<int> paletteBits; // per palette column
    int mappedChannels = 0;       // channels of the cmap box
    int firstMappedBits = 0;      // of the first of them, when it comes from the palette
    auto visit = [&](auto&& self, const jp2::Box& box) -> bool {
        const auto body = box.body;
        if (box.type == jp2::HeaderBox) {
            jp2::ForEachBox(body, [&](const jp2::Box& inner) { return self(self, inner); });
        } else if (box.type == jp2::ImageHeaderBox) {
            imageHeader = jp2::ReadImageHeader(body);
        } else if (box.type == jp2::ColourBox && colour.empty()) {
            colour = body;
        } else if (box.type == jp2::ChannelDefinitionBox && body.size() >= 2) {
            channels = body;
            const auto definitions = jp2::ReadChannelDefinitions(body);
            alpha = static_cast<uint32_t>(
                std::count_if(definitions.begin(), definitions.end(),
                              [](const jp2::ChannelDefinition& d) { return d.IsOpacity(); }));
        } else if (box.type == jp2::PaletteBox && body.size() >= 3) {
            const size_t columns = body[2];
            for (size_t i = 0; i < columns && 3 + i < body.size(); ++i) {
                paletteBits.push_back((body[3 + i] & 0x7F) + 1);
            }
        } else if (box.type == jp2::ComponentMappingBox) { // CMP, MTYP, PCOL per channel
            mappedChannels = static_cast<int>(body.size() / 4);
            if (mappedChannels > 0 && body[2] == 1) {
                firstMappedBits = -1 - body[3]; // a palette column, resolved below
            }
        } else if (box.type == jp2::CodestreamBox) {
            codestream = jp2::ReadSiz(body);
            codestreamHead = body;
            subsampledChroma = jp2::SizSubsamplesChroma(body);
            return false;
        }
        return true;
    };
    jp2::ForEachBox(b, [&](const jp2::Box& box) { return visit(visit, box); });

    std::optional<JpxHeader> header;
    if (imageHeader && codestream && jp2::SizesDisagree(*imageHeader, *codestream)) {
        header = FromSize(*codestream);
        header->overruledHeader = imageHeader;
    } else if (imageHeader || codestream) {
        header = FromSize(imageHeader ? *imageHeader : *codestream);
        if (!paletteBits.empty() && mappedChannels > 0) {
            // The decoder applies the palette: it delivers the channels of the component
            // mapping, at the palette's precision where a channel comes from the palette.
            header->components = mappedChannels;
            header->palette = true;
            const auto column = static_cast<size_t>(-1 - firstMappedBits);
            if (firstMappedBits < 0 && column < paletteBits.size()) {
                header->bits = paletteBits[column];
            }
        }
    }
    if (header) {
        ReadLayout(*header, codestreamHead);
        const jp2::ColourSpecification spec =
            jp2::ReadColourBox(colour, static_cast<unsigned>(header->components));
        if (alpha) {
            header->alphaChannels = static_cast<int>(*alpha);
        }
        if (spec.method == jp2::ColourMethod::None) {
            const int named = header->alphaChannels;
            ReadByCount(*header, subsampledChroma);
            if (alpha) {
                header->alphaChannels = named;
            }
        } else if (spec.method == jp2::ColourMethod::Enumerated) {
            header->enumeratedSpace = spec.space;
        }
        if (!alpha && spec.colourChannels > 0 && header->components > spec.colourChannels) {
            // Without channel definitions the components past those of the colour space are
            // read as opacity: an sRGB image of four components is RGBA.
            header->alphaChannels = header->components - spec.colourChannels;
        }
        // Without a palette the decoder delivers the colour channels and one opacity channel
        // of its channel plan.
        const auto plan =
            header->palette || header->overruledHeader
                ? std::nullopt
                : jp2::PlanChannels(channels, static_cast<unsigned>(header->components),
                                    static_cast<unsigned>(spec.colourChannels));
        if (plan) {
            header->components = static_cast<int>(plan->Delivered());
            header->alphaChannels = plan->opacity ? 1 : 0;
        }
    }
    return header;
}

std::vector<uint8_t> ReadJpxHeaderBytes(PartSource& source) {
    const uint64_t size = source.Size().value_or(0);
    auto readAt = [&](uint64_t at, uint64_t count) {
        std::vector<uint8_t> bytes(static_cast<size_t>(std::min(count, size - std::min(at, size))));
        source.SeekTo(at);
        size_t got = 0;
        while (got < bytes.size()) {
            const size_t n = source.Read(bytes.data() + got, bytes.size() - got);
            if (n == 0) {
                break;
            }
            got += n;
        }
        bytes.resize(got);
        return bytes;
    };
    std::vector<uint8_t> start = readAt(0, jp2::kSizSpan);
    if (start.size() < 2 || jp2::Be16(start, 0) == 0xFF4F) {
        return start;
    }
    // The boxes as ForEachBox walks them, up to the codestream box.
    std::vector<uint8_t> out;
    uint64_t at = 0;
    while (at + 8 <= size) {
        const std::vector<uint8_t> head = readAt(at, 16);
        const auto box = jp2::ReadBoxHead(head, size - at);
        if (!box) {
            break;
        }
        if (box->type == jp2::CodestreamBox) {
            const std::vector<uint8_t> body =
                readAt(at + box->headLength, std::min<uint64_t>(box->bodyLength(), jp2::kSizSpan));
            const uint32_t cut = static_cast<uint32_t>(8 + body.size());
            const uint8_t boxHead[8] = {static_cast<uint8_t>(cut >> 24),
                                        static_cast<uint8_t>(cut >> 16),
                                        static_cast<uint8_t>(cut >> 8),
                                        static_cast<uint8_t>(cut),
                                        head[4],
                                        head[5],
                                        head[6],
                                        head[7]};
            out.insert(out.end(), std::begin(boxHead), std::end(boxHead));
            out.insert(out.end(), body.begin(), body.end());
            break;
        }
        if (box->length <= jp2::kLargestHeaderBox) {
            const std::vector<uint8_t> whole = readAt(at, box->length);
            out.insert(out.end(), whole.begin(), whole.end());
        }
        at += box->length;
    }
    return out;
}

} // namespace neld::host
