#include "host/t88/arith_decoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace neld::host::t88::testing {
namespace {

// The test sequence of T.88 H.2: 30 coded bytes that decode, with one context (index 0, MPS 0),
// to 256 decisions, here packed most significant bit first.
constexpr uint8_t kCoded[] = {0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20,
                              0x00, 0x00, 0x41, 0x0D, 0xBB, 0x86, 0xF4, 0x31, 0x7F, 0xFF,
                              0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF, 0xFF, 0xAC};
constexpr uint8_t kDecisions[] = {0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87,
                                  0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7,
                                  0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};

TEST(ArithDecoderTest, ReproducesTheTestSequence) {
    DecisionBudget budget;
    ArithDecoder decoder(kCoded, budget);
    uint8_t context = 0;
    std::vector<uint8_t> decoded(sizeof kDecisions, 0);
    for (std::size_t i = 0; i < decoded.size() * 8; ++i) {
        if (decoder.Decode(context)) {
            decoded[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        }
    }
    EXPECT_EQ(decoded, std::vector<uint8_t>(std::begin(kDecisions), std::end(kDecisions)));
}

} // namespace
} // namespace neld::host::t88::testing
