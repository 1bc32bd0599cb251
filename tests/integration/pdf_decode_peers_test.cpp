// Decode arrays, decoded through the PDF host and compared with what the renderers make of the
// same page.
#include <gtest/gtest.h>

#include "peer_render.h"

namespace neld::testing {
namespace {

using sample::PdfBuilder;

// Every 8-bit gray value, 16 to a row.
std::string EveryValue() {
    std::string samples;
    for (int v = 0; v < 256; ++v) {
        samples += static_cast<char>(v);
    }
    return samples;
}

// Decode [1 0] gives exactly 255 - x, and [0 1] x, as both renderers draw them.
TEST(DecodePeers, EightBitGrayOfEveryValue) {
    for (const char* decode : {"[1 0]", "[0 1]"}) {
        SCOPED_TRACE(decode);
        PdfBuilder b;
        PageFilledBy(b, b.Image(std::string("<< /Width 16 /Height 16 /BitsPerComponent 8 "
                                            "/ColorSpace /DeviceGray /Decode ") +
                                    decode + " >>",
                                EveryValue()));
        Decoded d = DecodeOverWhite(b);
        ASSERT_TRUE(d.outcome.ok) << d.outcome.reason;
        const bool inverted = decode[1] == '1';
        for (int v = 0; v < 256; ++v) {
            const auto want = static_cast<uint8_t>(inverted ? 255 - v : v);
            ASSERT_EQ(d.pixels[static_cast<size_t>(v)], (Rgb{want, want, want})) << "value " << v;
        }
        ExpectPeersAgree(b, d, std::string("decode-") + (inverted ? "inverted" : "plain"), 0);
    }
}

} // namespace
} // namespace neld::testing
