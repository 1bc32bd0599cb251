// Images with masks of every kind and size, at every depth, decoded through the PDF host and
// compared with what the renderers make of the same page.
#include <gtest/gtest.h>

#include "host/pdf/document.h"
#include "peer_render.h"
#include "tools/neld/runner.h"

namespace neld::testing {
namespace {

using sample::PdfBuilder;

// Samples of `bits` bits, packed row by row, each row starting on a byte.
std::string Pack(const std::vector<uint32_t>& samples, uint32_t perRow, int bits) {
    std::string out;
    for (size_t start = 0; start < samples.size(); start += perRow) {
        uint32_t acc = 0;
        int filled = 0;
        for (size_t i = start; i < start + perRow; ++i) {
            if (bits == 16) {
                out += static_cast<char>(samples[i] >> 8);
                out += static_cast<char>(samples[i] & 0xFF);
                continue;
            }
            acc = acc << bits | samples[i];
            filled += bits;
            if (filled == 8) {
                out += static_cast<char>(acc);
                acc = 0;
                filled = 0;
            }
        }
        if (filled > 0) {
            out += static_cast<char>(acc << (8 - filled));
        }
    }
    return out;
}

// A /Mask stream without ImageMask true is opacity of its samples, as the renderers read it.
struct SampledMaskCase {
    const char* name;
    std::string maskDict;
    std::string maskData; // four pixels
    std::array<uint8_t, 4> alpha;
};

class SampledMask : public ::testing::TestWithParam<SampledMaskCase> {};

TEST_P(SampledMask, IsOpacityAsTheRenderersReadIt) {
    const auto& c = GetParam();
    PdfBuilder b;
    auto mask = b.Image("<< /Width 4 /Height 1 " + c.maskDict + " >>", c.maskData);
    auto image = b.Image("<< /Width 4 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>",
                         sample::Hex("c8 00 00 00 c8 00 00 00 c8 40 40 40"));
    image.getDict().replaceKey("/Mask", mask);
    PageFilledBy(b, image);
    Decoded d = DecodeOverWhite(b);
    ASSERT_TRUE(d.outcome.ok) << d.outcome.reason;
    for (uint32_t x = 0; x < 4; ++x) {
        EXPECT_EQ(RgbaAt(d.outcome.picture, x, 0)[3], c.alpha[x]) << "pixel " << x;
    }
    ExpectPeersAgree(b, d, std::string("sampled-") + c.name);
}

INSTANTIATE_TEST_SUITE_P(
    PdfHost, SampledMask,
    ::testing::Values(SampledMaskCase{"gray8",
                                      "/ColorSpace /DeviceGray /BitsPerComponent 8",
                                      sample::Hex("00 55 aa ff"),
                                      {0, 85, 170, 255}},
                      SampledMaskCase{"gray1",
                                      "/ColorSpace /DeviceGray /BitsPerComponent 1",
                                      sample::Hex("50"),
                                      {0, 255, 0, 255}},
                      SampledMaskCase{"gray1_decode",
                                      "/ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]",
                                      sample::Hex("50"),
                                      {255, 0, 255, 0}},
                      // With ImageMask true it is a stencil: 1 leaves the pixel unpainted.
                      SampledMaskCase{
                          "stencil", "/ImageMask true", sample::Hex("50"), {255, 0, 255, 0}}),
    [](const auto& param) { return std::string(param.param.name); });

enum class Space { Gray, Indexed, Rgb };
enum class MaskKind { Soft, Stencil, Sampled };

struct SweepCase {
    int bits;
    Space space;
    MaskKind mask;
    uint32_t maskSize; // of a square mask over a 4 x 4 image
};

std::string SweepName(const SweepCase& c) {
    static const char* spaces[] = {"gray", "indexed", "rgb"};
    static const char* masks[] = {"smask", "stencil", "sampled"};
    return std::string(spaces[static_cast<int>(c.space)]) + std::to_string(c.bits) + "_" +
           masks[static_cast<int>(c.mask)] + std::to_string(c.maskSize);
}

std::vector<SweepCase> SweepCases() {
    std::vector<SweepCase> cases;
    for (int bits : {1, 2, 4, 8, 16}) {
        for (Space space : {Space::Gray, Space::Indexed, Space::Rgb}) {
            if (space == Space::Indexed && bits == 16) {
                continue;
            }
            for (MaskKind mask : {MaskKind::Soft, MaskKind::Stencil, MaskKind::Sampled}) {
                for (uint32_t size : {4U, 8U, 2U}) {
                    cases.push_back({bits, space, mask, size});
                }
            }
        }
    }
    return cases;
}

class MaskSweep : public ::testing::TestWithParam<SweepCase> {};

// Every depth of image with every kind of mask, larger, smaller or of its size.
TEST_P(MaskSweep, DecodesAsTheRenderersDrawIt) {
    const SweepCase& c = GetParam();
    constexpr uint32_t kSize = 4;
    const uint32_t max = (1U << c.bits) - 1;
    const uint32_t components = c.space == Space::Rgb ? 3 : 1;
    std::vector<uint32_t> samples;
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) {
            for (uint32_t k = 0; k < components; ++k) {
                samples.push_back((x * 3 + y * 5 + k * 7) * 4099 % (max + 1));
            }
        }
    }
    PdfBuilder b;
    std::string space = c.space == Space::Gray  ? "/DeviceGray"
                        : c.space == Space::Rgb ? "/DeviceRGB"
                                                : "";
    if (c.space == Space::Indexed) {
        std::string table;
        for (uint32_t e = 0; e <= max; ++e) {
            table += static_cast<char>(e * 37 % 256);
            table += static_cast<char>(e * 91 % 256);
            table += static_cast<char>(e * 173 % 256);
        }
        auto indexed = b.Object("[/Indexed /DeviceRGB " + std::to_string(max) + " ()]");
        indexed.setArrayItem(3, QPDFObjectHandle::newString(table));
        space = indexed.unparse();
    }
    auto image = b.Image("<< /Width 4 /Height 4 /BitsPerComponent " + std::to_string(c.bits) +
                             " /ColorSpace " + space + " >>",
                         Pack(samples, kSize * components, c.bits));
    const uint32_t m = c.maskSize;
    std::vector<uint32_t> maskSamples;
    for (uint32_t y = 0; y < m; ++y) {
        for (uint32_t x = 0; x < m; ++x) {
            maskSamples.push_back(c.mask == MaskKind::Stencil ? (x + y) % 2
                                                              : (x * 60 + y * 40 + 20) % 256);
        }
    }
    std::string size = "/Width " + std::to_string(m) + " /Height " + std::to_string(m);
    if (c.mask == MaskKind::Stencil) {
        image.getDict().replaceKey(
            "/Mask", b.Image("<< " + size + " /ImageMask true >>", Pack(maskSamples, m, 1)));
    } else {
        auto mask = b.Image("<< " + size + " /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                            Pack(maskSamples, m, 8));
        image.getDict().replaceKey(c.mask == MaskKind::Soft ? "/SMask" : "/Mask", mask);
    }
    PageFilledBy(b, image);
    Decoded d = DecodeOverWhite(b);
    ASSERT_TRUE(d.outcome.ok) << d.outcome.reason;
    EXPECT_EQ(d.outcome.warning, "");
    const uint32_t side = std::max(kSize, m);
    EXPECT_EQ(d.outcome.picture.width, side);
    EXPECT_EQ(d.outcome.picture.height, side);
    ExpectPeersAgree(b, d, SweepName(c));
}

INSTANTIATE_TEST_SUITE_P(PdfHost, MaskSweep, ::testing::ValuesIn(SweepCases()),
                         [](const auto& param) { return SweepName(param.param); });

} // namespace
} // namespace neld::testing
