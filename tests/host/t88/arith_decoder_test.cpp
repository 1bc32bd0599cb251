#include "host/t88/arith_decoder.h"

#include <gtest/gtest.h>

#include "host/t88/t88_test_support.h"

namespace neld::host::t88::testing {
namespace {

// The test sequence of T.88 H.2: 256 decisions from 30 bytes with one context.
TEST(ArithDecoderTest, ReproducesTheTestSequence) {
    const std::vector<uint8_t> coded = ReadFile(TestDataPath("mq-test-sequence.coded"));
    const std::vector<uint8_t> decisions = ReadFile(TestDataPath("mq-test-sequence.decisions"));
    ASSERT_EQ(decisions.size(), 32u);
    ArithDecoder decoder(coded);
    uint8_t context = 0;
    std::vector<uint8_t> decoded(32, 0);
    for (int i = 0; i < 256; ++i) {
        if (decoder.Decode(context)) {
            decoded[static_cast<std::size_t>(i / 8)] |= static_cast<uint8_t>(0x80 >> (i % 8));
        }
    }
    EXPECT_EQ(decoded, decisions);
}

} // namespace
} // namespace neld::host::t88::testing
