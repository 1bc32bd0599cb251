// Images with masks, decoded through the PDF host and compared with what the renderers make
// of the same page.
#include <gtest/gtest.h>

#include "host/pdf/document.h"
#include "peer_render.h"
#include "tools/neld/runner.h"

namespace neld::testing {
namespace {

using sample::PdfBuilder;

struct Decoded {
    tool::ImageOutcome outcome;
    std::vector<Rgb> pixels; // over white
};

Decoded DecodeOverWhite(PdfBuilder& b) {
    auto document = host::pdf::Document::Read(b.Bytes(), "case.pdf");
    Decoded d{tool::RunImage(*document, SharedFilter(), 0, tool::Depth::Picture), {}};
    const auto& p = d.outcome.picture;
    for (uint32_t y = 0; d.outcome.ok && y < p.height; ++y) {
        for (uint32_t x = 0; x < p.width; ++x) {
            d.pixels.push_back(OverWhite(p, x, y));
        }
    }
    return d;
}

// neld's picture against each installed renderer, within `tolerance` per channel.
void ExpectPeersAgree(PdfBuilder& b, const Decoded& d, const std::string& name, int tolerance = 2) {
    auto dir = FreshDir("mask-peers-" + name);
    auto pdf = WritePdf(b, dir, "case.pdf");
    int compared = 0;
    for (Peer peer : {Peer::Pdftoppm, Peer::Mutool}) {
        if (!HavePeer(peer)) {
            continue;
        }
        SCOPED_TRACE(PeerName(peer));
        const auto& p = d.outcome.picture;
        auto rendered = PeerPixels(peer, pdf, p.width, p.height);
        ASSERT_TRUE(rendered.has_value()) << "the renderer failed on " << pdf;
        ++compared;
        int mismatches = 0;
        for (size_t i = 0; i < d.pixels.size(); ++i) {
            for (size_t k = 0; k < 3; ++k) {
                if (std::abs(d.pixels[i][k] - (*rendered)[i][k]) > tolerance && mismatches++ < 4) {
                    ADD_FAILURE() << "pixel (" << i % p.width << ", " << i / p.width << ") channel "
                                  << k << ": neld " << int{d.pixels[i][k]} << ", renderer "
                                  << int{(*rendered)[i][k]};
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
    if (compared == 0) {
        GTEST_SKIP() << "neither pdftoppm nor mutool is installed";
    }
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

} // namespace
} // namespace neld::testing
