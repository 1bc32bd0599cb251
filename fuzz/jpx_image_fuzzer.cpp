// JPEG 2000 images: any JPEG 2000 data under a small descriptor. Input: a family selector byte,
// the width and the height (16-bit little-endian each), then the data that item 4102 serves.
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
    const uint32_t family = kFamilies[data[0] % std::size(kFamilies)];
    const uint16_t components = family == FamilyCmyk ? 4 : family == FamilyGray ? 1 : 3;
    DescriptorA a{};
    a.colorSpaceInfo.family = family;
    a.bitsPerComponent = 8;
    a.componentCount = components;
    a.width = static_cast<uint32_t>(data[1] | data[2] << 8) % 512;
    a.height = static_cast<uint32_t>(data[3] | data[4] << 8) % 512;
    a.imageEncoding = EncodingJpx;

    auto jpx = neld::host::MemoryStream::Single(std::span(data + 5, size - 5));
    neld::host::MemoryStream stream;
    stream.setKeepLog(false);
    jpx->setKeepLog(false);
    stream.SetPart(SelectDescriptorA, std::span(reinterpret_cast<const uint8_t*>(&a), sizeof a));
    stream.SetPart(SelectDescriptorB, std::vector<uint8_t>(DescriptorBSize, 0));
    stream.SetInfoValue(InfoJpxImageStream, jpx->io());
    neld::fuzz::RunImage(stream.io());
    return 0;
}

std::vector<Seed> NeldFuzzSeeds() {
    auto spec = [](uint32_t n, uint32_t prec, Container c, uint32_t space,
                   std::vector<uint32_t> steps = {}) {
        return MakeSpec(24, 16, n, prec, c, space, std::move(steps));
    };
    Jpeg2000Spec icc = spec(3, 8, Container::Jp2, 0);
    icc.icc = SrgbProfile();
    const std::vector<std::pair<const char*, Jpeg2000Spec>> specs = {
        {"rgb", spec(3, 8, Container::Jp2, EnumSrgb)},
        {"rgba", WithOpacity(spec(4, 8, Container::Jp2, EnumSrgb))},
        {"gray_alpha16", WithOpacity(spec(2, 16, Container::Jp2, EnumGreyscale))},
        {"gray1", spec(1, 1, Container::Codestream, 0)},
        {"sycc_subsampled", spec(3, 8, Container::Jp2, EnumSycc, {1, 2, 2})},
        {"lab", spec(3, 8, Container::Jp2, EnumCieLab)},
        {"icc_rgb", icc},
        {"cmyk_codestream", spec(4, 8, Container::Codestream, 0)},
    };
    std::vector<Seed> seeds;
    uint8_t family = 0;
    for (const auto& [name, s] : specs) {
        seeds.push_back({name, Input(family++, 24, 16, MakeJpeg2000(s).bytes)});
    }
    return seeds;
}
