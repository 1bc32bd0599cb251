// The host's JBIG2 decoding: one segment's data through its procedure, or a whole embedded
// stream through the filter and the region decoder stream. Input: one byte choosing the
// target (0 symbol dictionary, 1 text region, 2 generic region, 3 a page through the filter),
// then the data.
#include <cstring>

#include "fuzz_host.h"
#include "host/stream/memory_stream.h"
#include "host/t88/encoder.h"
#include "host/t88/file_reader.h"
#include "host/t88/segments.h"

namespace {

using neld::fuzz::Seed;
using namespace neld::host::t88;

// A few symbols for dictionaries and text regions to draw on.
std::vector<Bitmap> FuzzSymbols() {
    std::vector<Bitmap> symbols;
    for (uint32_t i = 1; i <= 4; ++i) {
        Bitmap b(i * 3, i + 2);
        for (uint32_t y = 0; y < b.height(); ++y) {
            b.Set((y * 5) % b.width(), y, 1);
        }
        symbols.push_back(std::move(b));
    }
    return symbols;
}

void ThroughTheFilter(std::span<const uint8_t> embedded) {
    DescriptorA d{};
    d.colorSpaceInfo.family = FamilyGray;
    d.bitsPerComponent = 1;
    d.componentCount = 1;
    d.width = 64;
    d.height = 64;
    d.imageEncoding = EncodingJbig2;
    neld::host::MemoryStream stream;
    stream.SetPart(SelectDescriptorA, std::span(reinterpret_cast<const uint8_t*>(&d), sizeof d));
    stream.SetPart(SelectDescriptorB, std::vector<uint8_t>(DescriptorBSize, 0));
    stream.SetPart(SelectImage, embedded);
    neld::fuzz::RunImage(stream.io());
}

std::vector<uint8_t> WithTarget(uint8_t target, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes = {target};
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::span<const uint8_t> rest(data + 1, size - 1);
    // Regions of many pixels are valid from a few bytes (a white page codes at nearly 2^18
    // pixels a byte) but slow to decode under the sanitizers: the fuzzer keeps to small ones.
    if (((data[0] & 3) == 1 || (data[0] & 3) == 2) && rest.size() >= 8) {
        const uint64_t width = uint64_t{rest[0]} << 24 | rest[1] << 16 | rest[2] << 8 | rest[3];
        const uint64_t height = uint64_t{rest[4]} << 24 | rest[5] << 16 | rest[6] << 8 | rest[7];
        if (width * height > (uint64_t{1} << 22)) {
            return 0;
        }
    }
    static const std::vector<Bitmap> symbols = FuzzSymbols();
    // The filter sizes its page buffer from the page information as it stands; huge pages are
    // its own affair, not this target's.
    if ((data[0] & 3) == 3) {
        try {
            std::size_t offset = 0;
            const Segment first = ReadSegmentHeader(rest, offset);
            if (first.type == PageInformation && rest.size() >= offset + 8) {
                const auto field = [&](std::size_t at) {
                    return uint64_t{rest[at]} << 24 | rest[at + 1] << 16 | rest[at + 2] << 8 |
                           rest[at + 3];
                };
                if (field(offset) * field(offset + 4) > (uint64_t{1} << 24)) {
                    return 0;
                }
            }
        } catch (const DecodeError&) {
        }
    }
    std::vector<BitmapView> views;
    for (const Bitmap& b : symbols) {
        views.push_back(b.view());
    }
    try {
        switch (data[0] & 3) {
        case 0:
            DecodeSymbolDictionarySegment(rest, views);
            break;
        case 1:
            DecodeTextRegionSegment(rest, views, true);
            break;
        case 2:
            DecodeGenericRegionSegment(rest);
            break;
        default:
            ThroughTheFilter(rest);
            break;
        }
    } catch (const DecodeError&) {
    }
    return 0;
}

std::vector<Seed> NeldFuzzSeeds() {
    Bitmap page(70, 33);
    for (uint32_t y = 0; y < page.height(); ++y) {
        for (uint32_t x = y % 3; x < page.width(); x += 7) {
            page.Set(x, y, 1);
        }
    }
    return {
        {"generic-arith", WithTarget(2, GenericRegionSegmentData(page, 0, 0))},
        {"generic-tpgdon", WithTarget(2, GenericRegionSegmentData(page, 0, 0, {false, true}))},
        {"generic-mmr", WithTarget(2, GenericRegionSegmentData(page, 0, 0, {true, false}))},
        {"page-arith", WithTarget(3, EmbeddedPage(page))},
        {"page-mmr", WithTarget(3, EmbeddedPage(page, {true, false}))},
    };
}
