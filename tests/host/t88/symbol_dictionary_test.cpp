// Symbol dictionaries built by aggregation, which the shared test files do not exercise.
#include <gtest/gtest.h>

#include "host/t88/encoder.h"
#include "host/t88/segments.h"

namespace neld::host::t88::testing {
namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

// A dictionary of one new symbol, 8 x 2, made of the one input symbol placed twice (at x = 0
// and x = 4), exporting only the new symbol.
TEST(SymbolDictionaryTest, AggregatesSeveralInstancesOfInputSymbols) {
    Bitmap input(3, 2);
    input.Set(0, 0, 1);
    input.Set(2, 0, 1);
    input.Set(1, 1, 1);

    ArithEncoder encoder;
    IntegerEncoder iadh, iadw, iaai, iadt, iafs, iads, iari, iaex;
    Contexts iaid(2, 0);
    iadh.Encode(encoder, 2); // height class of 2 rows
    iadw.Encode(encoder, 8); // the symbol is 8 wide
    iaai.Encode(encoder, 2); // two instances
    iadt.Encode(encoder, 0); // STRIPT
    iadt.Encode(encoder, 0); // the strip's DT
    iafs.Encode(encoder, 0); // first S
    EncodeSymbolId(encoder, iaid, 0, 1);
    iari.Encode(encoder, 0);
    iads.Encode(encoder, 2); // S moves on from 2 (the first instance's right edge) to 4
    EncodeSymbolId(encoder, iaid, 0, 1);
    iari.Encode(encoder, 0);
    iads.EncodeOob(encoder); // end of the strip
    iadw.EncodeOob(encoder); // end of the height class
    iaex.Encode(encoder, 1); // the input symbol is not exported
    iaex.Encode(encoder, 1); // the new one is
    const std::vector<uint8_t> coded = encoder.Finish();

    std::vector<uint8_t> data = {0x00, 0x02, 3,    0xFF, 0xFD, 0xFF, 2,
                                 0xFE, 0xFE, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF};
    PutU32(data, 1); // exported
    PutU32(data, 1); // new
    data.insert(data.end(), coded.begin(), coded.end());

    const BitmapView inputs[] = {input.view()};
    const SymbolDictionaryResult result = DecodeSymbolDictionarySegment(data, inputs);
    ASSERT_EQ(result.newSymbols.size(), 1u);
    ASSERT_EQ(result.exported, std::vector<uint32_t>{1});
    Bitmap expected(8, 2);
    expected.Compose(input.view(), 0, 0, ComposeOp::Or);
    expected.Compose(input.view(), 4, 0, ComposeOp::Or);
    EXPECT_TRUE(result.newSymbols[0] == expected);
}

// Found by fuzzing: an aggregate whose refinement offset, half RDH plus RDY, passes 32 bits.
// It is refused (the sum once overflowed, which the undefined-behaviour sanitizer reports).
TEST(SymbolDictionaryTest, ARefinementOffsetPastThirtyTwoBitsIsRefused) {
    // Runs of (byte, count).
    const std::pair<uint8_t, int> runs[] = {
        {0x9e, 1}, {0x13, 1}, {0x00, 7},  {0x08, 12}, {0x24, 1},  {0x08, 34}, {0x24, 1}, {0x08, 3},
        {0xf8, 1}, {0xf7, 7}, {0x08, 38}, {0x7c, 1},  {0x08, 10}, {0xff, 3},  {0x29, 1}, {0xff, 2},
    };
    std::vector<uint8_t> data;
    for (const auto& [byte, count] : runs) {
        data.insert(data.end(), static_cast<std::size_t>(count), byte);
    }
    std::vector<Bitmap> inputs;
    std::vector<BitmapView> views;
    for (uint32_t i = 1; i <= 4; ++i) {
        Bitmap b(i * 3, i + 2);
        for (uint32_t y = 0; y < b.height(); ++y) {
            b.Set((y * 5) % b.width(), y, 1);
        }
        inputs.push_back(std::move(b));
    }
    for (const Bitmap& b : inputs) {
        views.push_back(b.view());
    }
    EXPECT_THROW(DecodeSymbolDictionarySegment(data, views), DecodeError);
}

} // namespace
} // namespace neld::host::t88::testing
