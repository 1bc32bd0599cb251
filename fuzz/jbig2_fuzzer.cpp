// JBIG2 images and masks: any embedded stream through the filter's segment dispatcher and the
// host's region decoder. Input: a flags byte (bit 0: the stream is the mask of a raw image),
// the descriptor's width and height (16 bits each, little-endian, kept to 1024), then the
// embedded stream. The seeds are pages made by the project's own encoder.
#include <algorithm>
#include <string>

#include "fuzz_host.h"
#include "host/stream/memory_stream.h"
#include "host/t88/encoder.h"

namespace {

constexpr std::size_t kHeaderBytes = 5;
constexpr uint32_t kMaxSide = 1024;

uint32_t Side(const uint8_t* bytes) {
    return std::clamp<uint32_t>(static_cast<uint32_t>(bytes[0] | bytes[1] << 8), 1, kMaxSide);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderBytes) {
        return 0;
    }
    const bool asMask = (data[0] & 1) != 0;
    const uint32_t width = Side(data + 1);
    const uint32_t height = Side(data + 3);
    const std::span<const uint8_t> embedded(data + kHeaderBytes, size - kHeaderBytes);

    DescriptorA d{};
    d.colorSpaceInfo.family = FamilyGray;
    d.componentCount = 1;
    d.width = width;
    d.height = height;
    std::vector<uint8_t> image;
    if (asMask) {
        d.bitsPerComponent = 8;
        d.maskKind = MaskKindImage;
        d.maskEncoding = EncodingJbig2;
        d.maskBitsPerComponent = 1;
        d.maskComponentCount = 1;
        d.maskWidth = width;
        d.maskHeight = height;
        image.assign(std::size_t{width} * height, 0x80);
    } else {
        d.bitsPerComponent = 1;
        d.imageEncoding = EncodingJbig2;
    }

    neld::host::MemoryStream stream;
    stream.SetPart(SelectDescriptorA, {reinterpret_cast<const uint8_t*>(&d), sizeof d});
    stream.SetPart(SelectDescriptorB, std::vector<uint8_t>(DescriptorBSize));
    if (asMask) {
        stream.SetPart(SelectImage, image);
        stream.SetPart(SelectJbig2Mask, embedded);
        stream.SetInfoValue<uint32_t>(InfoJbig2MaskBegin, 0);
        stream.SetInfoValue<uint32_t>(InfoJbig2MaskEnd, 0);
    } else {
        stream.SetPart(SelectImage, embedded);
        stream.SetInfoValue<uint16_t>(InfoJbig2Invert, 0);
    }
    neld::fuzz::RunImage(stream.io());
    return 0;
}

std::vector<neld::fuzz::Seed> NeldFuzzSeeds() {
    using neld::host::t88::Bitmap;
    using neld::host::t88::GenericEncoding;
    auto page = [](uint32_t width, uint32_t height, uint32_t step) {
        Bitmap b(width, height);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                b.Set(x, y, (x * step + y * 7) % 11 < 4 ? 1 : 0);
            }
        }
        return b;
    };
    auto input = [](uint8_t flags, uint16_t width, uint16_t height,
                    const std::vector<uint8_t>& embedded) {
        std::vector<uint8_t> bytes = {
            flags, static_cast<uint8_t>(width & 0xFF), static_cast<uint8_t>(width >> 8),
            static_cast<uint8_t>(height & 0xFF), static_cast<uint8_t>(height >> 8)};
        bytes.insert(bytes.end(), embedded.begin(), embedded.end());
        return bytes;
    };
    std::vector<neld::fuzz::Seed> seeds;
    struct Kind {
        const char* name;
        GenericEncoding encoding;
    };
    for (const Kind& k :
         {Kind{"arith", {}}, Kind{"mmr", {.mmr = true}}, Kind{"tpgdon", {.tpgdon = true}}}) {
        const auto embedded = neld::host::t88::EmbeddedPage(page(37, 21, 3), k.encoding);
        for (const uint8_t flags : {uint8_t{0}, uint8_t{1}}) {
            seeds.push_back({std::string(k.name) + (flags ? "-mask" : "-image"),
                             input(flags, 37, 21, embedded)});
        }
    }
    // Pages larger and smaller than the descriptor says.
    seeds.push_back(
        {"page-larger", input(0, 16, 8, neld::host::t88::EmbeddedPage(page(40, 20, 5)))});
    seeds.push_back(
        {"page-smaller", input(0, 64, 32, neld::host::t88::EmbeddedPage(page(8, 4, 2)))});
    return seeds;
}
