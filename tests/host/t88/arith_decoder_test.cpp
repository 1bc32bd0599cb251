#include "host/t88/arith_decoder.h"

#include <gtest/gtest.h>

#include <random>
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

// A run of MPS decisions taken at once leaves the decoder where the same decisions taken one by
// one leave it, and is refused exactly when one of them would be an LPS or renormalise. Checked
// over random data, at every context state, where runs are refused and where they are taken.
TEST(ArithDecoderTest, MpsRunsDecodeAsTheirDecisionsOneByOne) {
    std::mt19937 random(7);
    std::vector<uint8_t> data(4096);
    for (uint8_t& byte : data) {
        byte = static_cast<uint8_t>(random() % 4 == 0 ? random() : 0);
    }
    DecisionBudget budget;
    ArithDecoder decoder(data, budget);
    int taken = 0;
    int refused = 0;
    for (int step = 0; step < 20000; ++step) {
        // A state of MPS 0; low-Qe states more often, as blank paper has them.
        const auto state =
            static_cast<uint8_t>(2 * (random() % 2 ? 30 + random() % 16 : random() % 47));
        const uint32_t count = 1 + random() % 16;
        ArithDecoder byRun = decoder;
        const bool run = byRun.DecodeMpsRun(state, count);
        bool allMps = true;
        for (uint32_t i = 0; i < count && allMps; ++i) {
            // `changed` is false only for an MPS without renormalisation.
            uint8_t context = state;
            bool changed = false;
            allMps = decoder.Decode(state, context, changed) == 0 && !changed;
        }
        ASSERT_EQ(run, allMps) << "step " << step;
        if (run) {
            ++taken;
            // Both decode the same from here on.
            ArithDecoder after = byRun;
            ArithDecoder expected = decoder;
            uint8_t a = 0;
            uint8_t b = 0;
            for (int i = 0; i < 64; ++i) {
                ASSERT_EQ(after.Decode(a), expected.Decode(b)) << "step " << step;
            }
        } else {
            ++refused;
        }
        // Some single decisions in between, to move the decoder along.
        uint8_t context = static_cast<uint8_t>(random() % 94);
        decoder.Decode(context);
    }
    EXPECT_GT(taken, 1000);
    EXPECT_GT(refused, 1000);
}

} // namespace
} // namespace neld::host::t88::testing
