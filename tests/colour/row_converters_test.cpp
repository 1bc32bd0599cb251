// The row converters give the per-pixel converters' bytes for every input: over all 2^24 pixels
// of Lab and calibrated RGB, in long rows (through the tables) and short ones (pixel by pixel),
// and over every sample of calibrated gray.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "colour/converters.h"
#include "colour/row_converters.h"
#include "colour/vector_rows.h"
#include "exhaustive.h"

namespace {

using PixelConverter = std::function<void(const uint8_t*, uint8_t*)>;
using RowConverter = std::function<void(const uint8_t*, uint8_t*, uint32_t)>;

// The Lab and CMYK kernels this processor runs: SSE2 always, AVX2 and AVX-512 where it has them.
std::vector<neld::RowKernels> KernelsHere() {
    std::vector<neld::RowKernels> kernels = {neld::RowKernels::Sse2};
    if (neld::HaveAvx2()) {
        kernels.push_back(neld::RowKernels::Avx2);
    }
    if (neld::HaveAvx512()) {
        kernels.push_back(neld::RowKernels::Avx512);
    }
    return kernels;
}

// The 65536 3-byte pixels whose first byte is `first`, in order.
std::vector<uint8_t> PixelsStartingWith(int first) {
    std::vector<uint8_t> source(3 * 65536);
    for (std::size_t i = 0; i < 65536; ++i) {
        source[3 * i] = static_cast<uint8_t>(first);
        source[3 * i + 1] = static_cast<uint8_t>(i >> 8);
        source[3 * i + 2] = static_cast<uint8_t>(i);
    }
    return source;
}

// Every 3-byte pixel, 65536 of them per first byte, converted pixel by pixel and as rows of
// `rowWidth` pixels; returns the pixels whose bytes differ.
uint64_t CompareAllPixels(const PixelConverter& perPixel, const RowConverter& row,
                          uint32_t rowWidth) {
    return neld::test::SweepOuterByte([&](int first) {
        const std::vector<uint8_t> source = PixelsStartingWith(first);
        std::vector<uint8_t> expected(3 * 65536);
        for (std::size_t i = 0; i < 65536; ++i) {
            perPixel(&source[3 * i], &expected[3 * i]);
        }
        std::vector<uint8_t> actual(3 * 65536);
        for (uint32_t x = 0; x < 65536; x += rowWidth) {
            row(&source[3 * x], &actual[3 * x], std::min(rowWidth, 65536 - x));
        }
        uint64_t mismatches = 0;
        for (std::size_t i = 0; i < 3 * 65536; i += 3) {
            mismatches += std::memcmp(&expected[i], &actual[i], 3) != 0;
        }
        return mismatches;
    });
}

ColourParams MakeParams(const double (&white)[3]) {
    ColourParams params;
    std::memset(&params, 0, sizeof params);
    for (int i = 0; i < 3; ++i) {
        params.whitePoint[i] = white[i];
    }
    return params;
}

// Long rows take the tables, rows of 255 the pixel-by-pixel path, and rows of 257 end on a
// pixel that pairs with nothing: all must match everywhere.
void ExpectRowsMatch(const PixelConverter& perPixel, const RowConverter& row) {
    for (const uint32_t width : {65536u, 255u, 257u}) {
        EXPECT_EQ(CompareAllPixels(perPixel, row, width), 0u) << "rows of " << width;
    }
}

// Lab parameter sets the row tests run: ordinary ones, ranges that clamp a* and b* (the
// default [-100 100], bounds off the integers, a single value), white points far from D65, and
// ones the single-precision path must leave to the exact path.
struct LabCase {
    const char* name;
    double white[3];
    double range[4];
};

constexpr LabCase kLabCases[] = {
    {"D65, the widest range", {0.9505, 1.0, 1.089}, {-128, 127, -128, 127}},
    {"D50, a narrow range", {0.9642, 1.0, 0.8249}, {-100, 100, -50, 60}},
    {"the default range", {0.9505, 1.0, 1.089}, {-100, 100, -100, 100}},
    {"bounds between bytes", {0.9505, 1.0, 1.089}, {-99.5, 0.25, -127.9, 126.7}},
    {"one value", {0.9505, 1.0, 1.089}, {20, 20, -30, -30}},
    {"a bright odd white", {2.5, 1.0, 0.3}, {-128, 127, -128, 127}},
    {"every division by zero", {0.0, 0.0, 0.0}, {-128, 127, -128, 127}},
    {"a* pushed to 1e9", {0.9505, 1.0, 1.089}, {1e9, 1e9, -128, 127}},
    {"a range upside down", {0.9505, 1.0, 1.089}, {50, -50, -128, 127}},
};

ColourParams LabParams(const LabCase& c) {
    ColourParams params = MakeParams(c.white);
    for (int i = 0; i < 4; ++i) {
        params.u.lab.range[i] = c.range[i];
    }
    return params;
}

// On every kernel: the AVX2 and AVX-512 ones work in single precision and converts again exactly
// the pixels that its margins cannot decide, and leaves rows whose parameters it cannot bound to
// the exact path.
TEST(LabRowToRgb, MatchesLabToRgbForEveryPixel) {
    for (const neld::RowKernels kernels : KernelsHere()) {
        for (const LabCase& c : kLabCases) {
            const ColourParams params = LabParams(c);
            SCOPED_TRACE(testing::Message() << c.name << ", kernels " << static_cast<int>(kernels));
            ExpectRowsMatch(
                [&](const uint8_t* s, uint8_t* d) { neld::LabToRgb(s, d, &params, 255, nullptr); },
                [&](const uint8_t* s, uint8_t* d, uint32_t width) {
                    EXPECT_EQ(neld::LabRowToRgbOn(s, d, width, &params, kernels), NeldOk);
                });
        }
    }
}

// Rows of every width up to a few groups of sixteen, with the sweep's ordinary parameters:
// each kernel's partial groups give the per-pixel bytes and write nothing past the row.
TEST(LabRowToRgb, ShortRowsGiveTheirPixelsAndWriteNothingBeyond) {
    const ColourParams params = LabParams(kLabCases[0]);
    std::vector<uint8_t> source(3 * 50);
    for (std::size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<uint8_t>(i * 89 + 7);
    }
    for (const neld::RowKernels kernels : KernelsHere()) {
        for (uint32_t width = 0; width <= 50; ++width) {
            std::vector<uint8_t> row(3 * width + 16, 0xA5);
            ASSERT_EQ(neld::LabRowToRgbOn(source.data(), row.data(), width, &params, kernels),
                      NeldOk);
            for (uint32_t x = 0; x < width; ++x) {
                uint8_t expected[3];
                neld::LabToRgb(&source[3 * x], expected, &params, 255, nullptr);
                ASSERT_EQ(std::memcmp(expected, &row[3 * x], 3), 0)
                    << "pixel " << x << " of " << width << ", kernels "
                    << static_cast<int>(kernels);
            }
            for (std::size_t i = 3 * width; i < row.size(); ++i) {
                ASSERT_EQ(row[i], 0xA5)
                    << "width " << width << ", kernels " << static_cast<int>(kernels);
            }
        }
    }
}

#if defined(NELD_HAVE_AVX2_ROWS)
// A parameter set as the single-precision kernels see it: its white point, the matrix applied
// to it and the row's factors (which point into `params`, so it stays in place); `taken` is
// false where the kernels leave the set to the exact path.
struct FloatRow {
    explicit FloatRow(const LabCase& c) : params(LabParams(c)) {
        neld::steps::WhitePoint(&params, white);
        neld::steps::WhiteResponse(&params, response);
        taken = neld::PrepareLabRow(white, response, params.u.lab.range, factors);
    }
    FloatRow(const FloatRow&) = delete;
    FloatRow& operator=(const FloatRow&) = delete;

    ColourParams params;
    double white[3];
    double response[3];
    neld::LabRowFactors factors{};
    bool taken = false;
};

// The sweep above shows the single-precision kernel's bytes only for the parameters it takes;
// the last three sets must go to the exact path.
TEST(LabRowInFloat, TakesOrdinaryParametersAndLeavesTheRest) {
    const std::size_t taken = std::size(kLabCases) - 3;
    for (std::size_t i = 0; i < std::size(kLabCases); ++i) {
        EXPECT_EQ(FloatRow(kLabCases[i]).taken, i < taken) << kLabCases[i].name;
    }
    ColourParams params = LabParams(kLabCases[0]);
    params.u.lab.range[3] = std::nan("");
    double response[3];
    neld::steps::WhiteResponse(&params, response);
    neld::LabRowFactors factors{};
    EXPECT_FALSE(neld::PrepareLabRow(kLabCases[0].white, response, params.u.lab.range, factors));
}

// The margins are what the bytes rest on: for every pixel, on each single-precision kernel,
// each float channel lies within its margin of the exact value (both clamped to 0..255, which
// only brings them closer).
TEST(LabRowInFloat, ChannelsLieWithinTheirMarginsForEveryPixel) {
    using Channels = void (*)(const uint8_t*, float*, uint32_t, const neld::LabRowFactors&);
    std::vector<std::pair<const char*, Channels>> kernels;
    if (neld::HaveAvx2()) {
        kernels.emplace_back("AVX2", neld::LabRowAvx2Channels);
    }
    if (neld::HaveAvx512()) {
        kernels.emplace_back("AVX-512", neld::LabRowAvx512Channels);
    }
    if (kernels.empty()) {
        GTEST_SKIP() << "this processor has no AVX2";
    }
    for (const auto& [kernel, channelsOf] : kernels) {
        for (const LabCase& c : kLabCases) {
            const FloatRow row(c);
            if (!row.taken) {
                continue;
            }
            const ColourParams& params = row.params;
            const neld::LabRowFactors& factors = row.factors;
            SCOPED_TRACE(testing::Message() << c.name << ", " << kernel);
            const uint64_t outside = neld::test::SweepOuterByte([&](int first) {
                const std::vector<uint8_t> source = PixelsStartingWith(first);
                std::vector<float> channels(3 * 65536);
                channelsOf(source.data(), channels.data(), 65536, factors);
                uint64_t count = 0;
                for (std::size_t i = 0; i < 65536; ++i) {
                    const uint8_t* s = &source[3 * i];
                    double xyz[3];
                    neld::steps::LabToXyz(neld::steps::kLabLightness[s[0]],
                                          neld::steps::LabATerm(s[1], params.u.lab.range),
                                          neld::steps::LabBTerm(s[2], params.u.lab.range),
                                          row.white, xyz);
                    double exact[3];
                    neld::steps::XyzToRgbAgainst(xyz, row.response, 255.0, exact);
                    for (int k = 0; k < 3; ++k) {
                        const double estimate = std::clamp<double>(channels[3 * i + k], 0.0, 255.0);
                        count += !(std::fabs(estimate - exact[k]) <= factors.margin[k]);
                    }
                }
                return count;
            });
            EXPECT_EQ(outside, 0u);
        }
    }
}

// The exact conversion of the pixels the margins leave undecided, eight to a batch on
// AVX-512: the sweeps above reach it for a few pixels only, so here every pixel goes through
// it, in batches of every size from one to eight, for each parameter set the kernels take.
TEST(LabRowInFloat, ExactBatchesGiveLabToRgbForEveryPixel) {
    if (!neld::HaveAvx512()) {
        GTEST_SKIP() << "this processor has no AVX-512";
    }
    for (const LabCase& c : kLabCases) {
        const FloatRow row(c);
        if (!row.taken) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const uint64_t mismatches = neld::test::SweepOuterByte([&](int first) {
            const std::vector<uint8_t> source = PixelsStartingWith(first);
            // Pixels taken out of order, so that a batch's lanes are far apart in the row.
            std::vector<uint32_t> order(65536);
            for (uint32_t i = 0; i < 65536; ++i) {
                order[i] = (i * 40503u) & 0xFFFFu;
            }
            std::vector<uint8_t> actual(3 * 65536, 0xA5);
            for (uint32_t i = 0, count = 1; i < 65536; i += count, count = count % 8 + 1) {
                neld::LabPixelsExactlyAvx512(source.data(), actual.data(), &order[i],
                                             std::min(count, 65536 - i), row.factors);
            }
            uint64_t differ = 0;
            for (std::size_t i = 0; i < 65536; ++i) {
                uint8_t expected[3];
                neld::LabToRgb(&source[3 * i], expected, &row.params, 255, nullptr);
                differ += std::memcmp(expected, &actual[3 * i], 3) != 0;
            }
            return differ;
        });
        EXPECT_EQ(mismatches, 0u);
    }
}
#endif

TEST(CalRgbRowToRgb, MatchesCalRgbToRgbForEveryPixel) {
    const struct {
        double white[3];
        double gamma[3];
        double matrix[9];
    } cases[] = {
        {{0.9505, 1.0, 1.089},
         {2.2, 1.8, 1.0},
         {0.4124, 0.2126, 0.0193, 0.3576, 0.7152, 0.1192, 0.1805, 0.0722, 0.9505}},
        {{1.0, 1.0, 1.0}, {0.45, 2.51, -2.2}, {1, 1, 1, 0.5, -0.2, 0, 0, 0, 2}},
    };
    for (const auto& c : cases) {
        ColourParams params = MakeParams(c.white);
        for (int i = 0; i < 3; ++i) {
            params.u.cal.gamma[i] = c.gamma[i];
        }
        for (int i = 0; i < 9; ++i) {
            params.u.cal.matrix[i] = c.matrix[i];
        }
        SCOPED_TRACE(c.gamma[0]);
        ExpectRowsMatch(
            [&](const uint8_t* s, uint8_t* d) { neld::CalRgbToRgb(s, d, &params, 255, nullptr); },
            [&](const uint8_t* s, uint8_t* d, uint32_t width) {
                EXPECT_EQ(neld::CalRgbRowToRgb(s, d, width, &params), NeldOk);
            });
    }
}

TEST(CalGrayRowToRgb, MatchesCalGrayToRgbForEverySampleAtBothDepths) {
    const double whites[][3] = {{0.9505, 1.0, 1.089}, {1.2, 1.0, 1.0}};
    for (const auto& white : whites) {
        for (const double gamma : {1.0, 2.2, 0.4, -1.8}) {
            ColourParams params = MakeParams(white);
            params.u.cal.gamma[0] = gamma;
            // 8 bits: every sample in a long row and in a short one.
            for (const uint32_t width : {512u, 200u}) {
                std::vector<uint8_t> source(width);
                for (uint32_t x = 0; x < width; ++x) {
                    source[x] = static_cast<uint8_t>(x * 7 + x / 256);
                }
                std::vector<uint8_t> row(3 * width);
                ASSERT_EQ(neld::CalGrayRowToRgb(source.data(), row.data(), width, &params, 8),
                          NeldOk);
                for (uint32_t x = 0; x < width; ++x) {
                    uint8_t expected[3];
                    neld::CalGrayToRgb(&source[x], expected, &params, 255, nullptr);
                    ASSERT_EQ(std::memcmp(expected, &row[3 * x], 3), 0) << "sample " << +source[x];
                }
            }
            // 4 bits: all sixteen samples, high half first, over an odd width that leaves the
            // last low half unused.
            const uint8_t packed[9] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x5F};
            uint8_t row[3 * 17];
            std::memset(row, 0xEE, sizeof row);
            ASSERT_EQ(neld::CalGrayRowToRgb(packed, row, 17, &params, 4), NeldOk);
            for (uint32_t x = 0; x < 17; ++x) {
                const uint8_t sample = x == 16 ? 5 : static_cast<uint8_t>(x);
                uint8_t expected[3];
                neld::CalGrayToRgb(&sample, expected, &params, 15, nullptr);
                ASSERT_EQ(std::memcmp(expected, &row[3 * x], 3), 0) << "pixel " << x;
            }
        }
    }
}

TEST(RowConverters, RefuseMissingPointersAndOtherGrayDepthsWritingNothing) {
    ColourParams params = MakeParams({0.9505, 1.0, 1.089});
    const uint8_t source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t out[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(neld::CmykRowToRgb(nullptr, out, 1), NeldErrArgument);
    EXPECT_EQ(neld::CmykRowToRgb(source, nullptr, 1), NeldErrArgument);
    EXPECT_EQ(neld::LabRowToRgb(source, out, 2, nullptr), NeldErrArgument);
    EXPECT_EQ(neld::LabRowToRgb(nullptr, out, 2, &params), NeldErrArgument);
    EXPECT_EQ(neld::CalRgbRowToRgb(source, out, 2, nullptr), NeldErrArgument);
    EXPECT_EQ(neld::CalRgbRowToRgb(source, nullptr, 2, &params), NeldErrArgument);
    EXPECT_EQ(neld::CalGrayRowToRgb(source, out, 2, nullptr, 8), NeldErrArgument);
    for (const uint32_t bits : {1u, 2u, 16u}) {
        EXPECT_EQ(neld::CalGrayRowToRgb(source, out, 2, &params, bits), NeldErrArgument);
    }
    for (const uint8_t b : out) {
        EXPECT_EQ(b, 9);
    }
    // An empty row is no error and writes nothing.
    EXPECT_EQ(neld::LabRowToRgb(source, out, 0, &params), NeldOk);
    EXPECT_EQ(out[0], 9);
}

} // namespace
