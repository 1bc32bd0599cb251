// CmykToRgb and CmykRowToRgb at max 255 over all 2^32 inputs against the integer formula, so
// that their lookup table is shown to give the formula's bytes everywhere; other maxima over
// every ink and black.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "colour/converters.h"
#include "colour/row_converters.h"
#include "exhaustive.h"

namespace {

uint8_t Formula(int ink, int black, int max) {
    const int white = max - black;
    return static_cast<uint8_t>(white - ink * white / max);
}

// Checks every K, M and Y for one C: a row of 65536 pixels (all M, Y pairs) per K.
uint64_t CountMismatches(int c) {
    std::vector<uint8_t> source(4 * 65536);
    std::vector<uint8_t> out(3 * 65536);
    std::vector<uint8_t> rowOut(3 * 65536);
    for (std::size_t i = 0; i < 65536; ++i) {
        source[4 * i] = static_cast<uint8_t>(c);
        source[4 * i + 1] = static_cast<uint8_t>(i >> 8);
        source[4 * i + 2] = static_cast<uint8_t>(i);
    }
    uint64_t mismatches = 0;
    for (int k = 0; k < 256; ++k) {
        std::array<uint8_t, 256> expected{};
        for (int v = 0; v < 256; ++v) {
            expected[v] = Formula(v, k, 255);
        }
        for (std::size_t i = 0; i < 65536; ++i) {
            source[4 * i + 3] = static_cast<uint8_t>(k);
        }
        for (std::size_t i = 0; i < 65536; ++i) {
            neld::CmykToRgb(&source[4 * i], &out[3 * i], 255, nullptr);
        }
        for (const neld::RowKernels kernels : {neld::RowKernels::Sse2, neld::BestRowKernels()}) {
            neld::CmykRowToRgbOn(source.data(), rowOut.data(), 65536, kernels);
            mismatches += out != rowOut;
        }
        for (std::size_t i = 0; i < 65536; ++i) {
            mismatches += (out[3 * i] != expected[c]) | (out[3 * i + 1] != expected[i >> 8]) |
                          (out[3 * i + 2] != expected[i & 255]);
        }
    }
    return mismatches;
}

TEST(CmykToRgbExhaustive, EveryInputAtMax255MatchesTheIntegerFormulaPixelAndRowAlike) {
    EXPECT_EQ(neld::test::SweepOuterByte(CountMismatches), 0u);
}

TEST(CmykRowToRgb, EveryWidthUpToTwoGroupsWritesItsPixelsAndNothingBeyond) {
    std::vector<uint8_t> source(4 * 17);
    for (std::size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    for (uint32_t width = 0; width <= 17; ++width) {
        for (const neld::RowKernels kernels : {neld::RowKernels::Sse2, neld::BestRowKernels()}) {
            std::vector<uint8_t> row(3 * width + 4, 0xA5);
            ASSERT_EQ(neld::CmykRowToRgbOn(source.data(), row.data(), width, kernels), NeldOk);
            for (uint32_t x = 0; x < width; ++x) {
                uint8_t expected[3];
                neld::CmykToRgb(&source[4 * x], expected, 255, nullptr);
                EXPECT_EQ(std::vector<uint8_t>(expected, expected + 3),
                          std::vector<uint8_t>(&row[3 * x], &row[3 * x + 3]))
                    << "pixel " << x << " of " << width;
            }
            EXPECT_EQ(std::vector<uint8_t>(row.end() - 4, row.end()), std::vector<uint8_t>(4, 0xA5))
                << "past a row of " << width;
        }
    }
}

TEST(CmykToRgbExhaustive, EveryOtherMaxOverEveryInkAndBlack) {
    // The channels are checked apart: ink on C, its complement on M, a fixed ink on Y.
    uint64_t mismatches = 0;
    for (int max = 1; max < 255; ++max) {
        for (int k = 0; k < 256; ++k) {
            for (int ink = 0; ink < 256; ++ink) {
                const uint8_t source[4] = {static_cast<uint8_t>(ink),
                                           static_cast<uint8_t>(255 - ink), 7,
                                           static_cast<uint8_t>(k)};
                uint8_t out[3];
                neld::CmykToRgb(source, out, static_cast<uint8_t>(max), nullptr);
                mismatches += (out[0] != Formula(ink, k, max)) |
                              (out[1] != Formula(255 - ink, k, max)) |
                              (out[2] != Formula(7, k, max));
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
    // Max 0 never reaches the converter; it must not divide by zero if it does.
    const uint8_t source[4] = {1, 2, 3, 4};
    uint8_t out[3] = {9, 9, 9};
    EXPECT_EQ(neld::CmykToRgb(source, out, 0, nullptr), NeldOk);
    EXPECT_EQ(out[0] | out[1] | out[2], 0);
}

} // namespace
