// JPEG 2000 images: any JPEG 2000 data under a small descriptor. Input: a selector byte (low
// four bits: the family; bit 4: the data is the soft mask, served by item 4101, of a raw image
// of that family; bit 5: the stream is opened as file kind 2301), the width and the height
// (16-bit little-endian each), then the data that item 4102 (or 4101) serves.
#include <cstring>

#include "fuzz_host.h"
#include "host/jasper/messages.h"
#include "host/jasper/testing/jpeg2000_fixtures.h"
#include "host/stream/memory_stream.h"

namespace {

using neld::fuzz::Seed;
using namespace neld::testing;

constexpr uint32_t kFamilies[] = {FamilyRgb, FamilyGray, FamilyCmyk};

std::vector<uint8_t> Input(uint8_t family, uint16_t width, uint16_t height,
                           const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes = {family, static_cast<uint8_t>(width),
                                  static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(height),
                                  static_cast<uint8_t>(height >> 8)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) {
        return 0;
    }
    neld::host::SetJasperMessageSink([](std::string_view) {});
    const uint32_t family = kFamilies[(data[0] & 0x0F) % std::size(kFamilies)];
    const bool asMask = (data[0] & 0x10) != 0;
    const uint32_t fileKind = (data[0] & 0x20) != 0 ? 2301 : FileKindNeld;
    const uint16_t components = family == FamilyCmyk ? 4 : family == FamilyGray ? 1 : 3;
    DescriptorA a{};
    a.colorSpaceInfo.family = family;
    a.bitsPerComponent = 8;
    a.componentCount = components;
    a.width = static_cast<uint32_t>(data[1] | data[2] << 8) % 512;
    a.height = static_cast<uint32_t>(data[3] | data[4] << 8) % 512;
    std::vector<uint8_t> raw;
    if (asMask) {
        a.maskKind = MaskKindSoft;
        a.maskEncoding = EncodingJpx;
        a.maskBitsPerComponent = 8;
        a.maskComponentCount = 1;
        a.maskWidth = a.width;
        a.maskHeight = a.height;
        raw.assign(std::size_t{a.width} * a.height * components, 0x5A);
    } else {
        a.imageEncoding = EncodingJpx;
    }

    auto jpx = neld::host::MemoryStream::Single(std::span(data + 5, size - 5));
    neld::host::MemoryStream stream;
    stream.setKeepLog(false);
    jpx->setKeepLog(false);
    stream.SetPart(SelectDescriptorA, std::span(reinterpret_cast<const uint8_t*>(&a), sizeof a));
    stream.SetPart(SelectDescriptorB, std::vector<uint8_t>(DescriptorBSize, 0));
    stream.SetInfoValue(asMask ? InfoJpxMaskStream : InfoJpxImageStream, jpx->io());
    if (asMask) {
        stream.SetPart(SelectImage, raw);
    }
    neld::fuzz::RunImage(stream.io(), fileKind);
    return 0;
}

std::vector<Seed> NeldFuzzSeeds() {
    auto recipe = [](uint32_t n, uint32_t prec, Container c, uint32_t space,
                     std::vector<uint32_t> steps = {}) {
        return MakeRecipe(24, 16, n, prec, c, space, std::move(steps));
    };
    Jpeg2000Recipe icc = recipe(3, 8, Container::Jp2, 0);
    icc.icc = SrgbProfile();
    const std::vector<std::pair<const char*, Jpeg2000Recipe>> recipes = {
        {"rgb", recipe(3, 8, Container::Jp2, EnumSrgb)},
        {"rgba", WithOpacity(recipe(4, 8, Container::Jp2, EnumSrgb))},
        {"gray_alpha16", WithOpacity(recipe(2, 16, Container::Jp2, EnumGreyscale))},
        {"gray1", recipe(1, 1, Container::Codestream, 0)},
        {"sycc_subsampled", recipe(3, 8, Container::Jp2, EnumSycc, {1, 2, 2})},
        {"lab", recipe(3, 8, Container::Jp2, EnumCieLab)},
        {"icc_rgb", icc},
        {"cmyk_codestream", recipe(4, 8, Container::Codestream, 0)},
    };
    std::vector<Seed> seeds;
    uint8_t family = 0;
    for (const auto& [name, s] : recipes) {
        seeds.push_back({name, Input(family++, 24, 16, MakeJpeg2000(s).bytes)});
    }
    // A soft mask of the image's size and one smaller, and an image under file kind 2301.
    const auto gray = MakeJpeg2000(recipe(1, 8, Container::Jp2, EnumGreyscale)).bytes;
    seeds.push_back({"mask", Input(0x10, 24, 16, gray)});
    seeds.push_back({"mask-larger-image", Input(0x11, 48, 20, gray)});
    seeds.push_back({"kind2301", Input(0x20, 24, 16, gray)});
    return seeds;
}
