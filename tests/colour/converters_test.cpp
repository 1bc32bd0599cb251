// The colour converters' listed cases, their whole-power gamma, the XYZ step's clamping and
// normalisation, and their refusal of missing pointers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "colour/converters.h"

namespace {

using Rgb = std::array<uint8_t, 3>;

// The record is zeroed first, so every parameter a test does not set is 0: a gamma of 0 acts as
// the power 0, and a Lab range of 0 to 0 clamps all chroma away.
ColourParams MakeParams(double xw, double yw, double zw) {
    ColourParams params;
    std::memset(&params, 0, sizeof params);
    params.whitePoint[0] = xw;
    params.whitePoint[1] = yw;
    params.whitePoint[2] = zw;
    return params;
}

ColourParams D65() {
    return MakeParams(0.9505, 1.0, 1.089);
}

// The parameters come by value, so a caller's white point can be reused for several ranges. The
// bounds are stored as a* low, a* high, b* low, b* high.
ColourParams LabParams(ColourParams params, double amin, double amax, double bmin, double bmax) {
    params.u.lab.range[0] = amin;
    params.u.lab.range[1] = amax;
    params.u.lab.range[2] = bmin;
    params.u.lab.range[3] = bmax;
    return params;
}

// Puts one gamma on all three components. The matrix is ordered by source component: the first
// three entries are what A adds to X, Y and Z, then B's three and C's three.
ColourParams CalRgbParams(ColourParams params, double gamma, const std::array<double, 9>& m) {
    for (double& g : params.u.cal.gamma) {
        g = gamma;
    }
    for (std::size_t i = 0; i < 9; ++i) {
        params.u.cal.matrix[i] = m[i];
    }
    return params;
}

ColourParams CalGrayParams(ColourParams params, double gamma) {
    params.u.cal.gamma[0] = gamma;
    return params;
}

Rgb Cmyk(uint8_t c, uint8_t m, uint8_t y, uint8_t k, uint8_t max = 255) {
    const uint8_t source[4] = {c, m, y, k};
    Rgb out{};
    // A non-fatal check, as GoogleTest's ASSERT macros return without a value and so do not
    // compile in a helper that returns one. After a failure the caller still gets `out`, zeroed
    // unless the converter wrote to it.
    EXPECT_EQ(neld::CmykToRgb(source, out.data(), max, nullptr), NeldOk);
    return out;
}

Rgb Lab(uint8_t l, uint8_t a, uint8_t b, const ColourParams& params) {
    const uint8_t source[3] = {l, a, b};
    Rgb out{};
    EXPECT_EQ(neld::LabToRgb(source, out.data(), &params, 255, nullptr), NeldOk);
    return out;
}

Rgb CalRgb(uint8_t a, uint8_t b, uint8_t c, const ColourParams& params, uint8_t max = 255) {
    const uint8_t source[3] = {a, b, c};
    Rgb out{};
    EXPECT_EQ(neld::CalRgbToRgb(source, out.data(), &params, max, nullptr), NeldOk);
    return out;
}

// The sample is the function's own parameter, read as a one-byte source. The three channels are
// checked to be equal, so the single byte returned stands for the whole pixel.
uint8_t CalGray(uint8_t a, const ColourParams& params, uint8_t max) {
    Rgb out{};
    EXPECT_EQ(neld::CalGrayToRgb(&a, out.data(), &params, max, nullptr), NeldOk);
    EXPECT_TRUE(out[0] == out[1] && out[1] == out[2]);
    return out[0];
}

// A truncation the test can predict only when the exact value is not within rounding of a whole
// number: there the converter's and the test's orders of arithmetic may fall either side.
bool NearWhole(double v) {
    return std::fabs(v - std::round(v)) < 1e-9;
}

TEST(GammaPower, AppliesTheNearestWholePowerRoundingDownAtAHalf) {
    struct Case {
        double g;
        double expected; // for x = 0.5
    };
    // The power is the gamma moved by 0.49 and then truncated towards zero: 2.5 gives 2.99 and so
    // 2, 2.51 gives 3, 0.5 gives 0.99 and so 0. Negative gammas move the same way: -2.2 gives
    // -1.71 and so -1, which turns 0.5 into 2; -2.6 gives -2.11 and so -2, which turns it into 4.
    const Case cases[] = {
        {2.2, 0.25},
        {1.8, 0.25},
        {2.5, 0.25},
        {2.51, 0.125},
        {1.0, 0.5},
        {0.51, 0.5},
        {0.5, 1.0},
        {0.45, 1.0},
        {0.0, 1.0},
        {-0.4, 1.0},
        {-1.0, 1.0}, // -1 + 0.49 truncates
                     // to 0
        {-2.2, 2.0},
        {-2.6, 4.0},
        {3.0, 0.125},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(neld::GammaPower(0.5, c.g), c.expected) << "gamma " << c.g;
    }
    // 0.3 + 0.49 truncates to the power 0, which yields 1 even for a base of 0: with such a gamma
    // a black sample counts as full.
    EXPECT_EQ(neld::GammaPower(0.0, 0.3), 1.0);
    // A gamma too large for 32 bits counts as no power at all, rather than being undefined.
    EXPECT_EQ(neld::GammaPower(0.5, 1e12), 1.0);
    // NaN has no integer value either, so it must also end as the power 0.
    EXPECT_EQ(neld::GammaPower(0.5, std::nan("")), 1.0);
}

TEST(XyzToRgb, MapsTheWhitePointToMaxAndClampsEachComponent) {
    const ColourParams d65 = D65();
    for (const uint8_t max : {uint8_t{255}, uint8_t{15}}) {
        const double white[3] = {0.9505, 1.0, 1.089};
        double rgb[3];
        neld::XyzToRgb(white, rgb, &d65, max);
        for (const double v : rgb) {
            EXPECT_NEAR(v, max, 1e-9);
        }
    }
    // Pure X drives G negative and R above the white's response.
    const double x[3] = {2.0, 0.0, 0.0};
    double rgb[3];
    neld::XyzToRgb(x, rgb, &d65, 255);
    EXPECT_EQ(rgb[0], 255.0);
    EXPECT_EQ(rgb[1], 0.0);
}

TEST(XyzToRgb, AZeroWhiteResponseSaturatesByTheSignOfTheColour) {
    const ColourParams black = MakeParams(0.0, 0.0, 0.0);
    const double x[3] = {1.0, 0.0, 0.0}; // R positive, G negative, B positive over zero
    double rgb[3];
    neld::XyzToRgb(x, rgb, &black, 255);
    EXPECT_EQ(rgb[0], 255.0);
    EXPECT_EQ(rgb[1], 0.0);
    EXPECT_EQ(rgb[2], 255.0);
    const double zero[3] = {0.0, 0.0, 0.0};
    neld::XyzToRgb(zero, rgb, &black, 255);
    // 0/0 has to come through the clamp as NaN. It equals nothing, itself included, so only isnan
    // can check it.
    EXPECT_TRUE(std::isnan(rgb[0]));
    // ... and the converter stores 0/0 as 0.
    EXPECT_EQ(Lab(128, 128, 128, LabParams(black, -128, 127, -128, 127)), (Rgb{0, 0, 0}));
}

TEST(CmykToRgb, ListedCases) {
    EXPECT_EQ(Cmyk(0, 0, 0, 0), (Rgb{255, 255, 255}));
    EXPECT_EQ(Cmyk(255, 0, 0, 0), (Rgb{0, 255, 255}));
    // White is 255 - 128 = 127, and the ink takes 128 * 127 / 255 = 63.75, cut to 63, which leaves
    // 64. Truncating only at the end would give 63 instead.
    EXPECT_EQ(Cmyk(128, 0, 0, 128), (Rgb{64, 127, 127}));
    // With K at 255 no white is left for the inks to reduce. Steps of 17 land on both 0 and 255.
    for (int v = 0; v < 256; v += 17) {
        const auto s = static_cast<uint8_t>(v);
        EXPECT_EQ(Cmyk(s, static_cast<uint8_t>(255 - v), s, 255), (Rgb{0, 0, 0}));
    }
}

TEST(LabToRgb, LBytesBelowThreeAreBlackWhateverAAndBSay) {
    const ColourParams params = LabParams(D65(), -128, 127, -128, 127);
    // L* is the byte over 2.55, so byte 2 is about 0.78 and byte 3 about 1.18: the cut-off lies
    // between them.
    for (int l = 0; l < 3; ++l) {
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; b += 5) {
                ASSERT_EQ(Lab(static_cast<uint8_t>(l), static_cast<uint8_t>(a),
                              static_cast<uint8_t>(b), params),
                          (Rgb{0, 0, 0}))
                    << l << " " << a << " " << b;
            }
        }
    }
    // From 3 on, a and b count: a strong +b is yellow, and it shows at once.
    const Rgb yellowish = Lab(3, 128, 255, params);
    EXPECT_NE(yellowish, Lab(3, 128, 128, params));
    EXPECT_NE(yellowish, (Rgb{0, 0, 0}));
}

TEST(LabToRgb, FullLightnessWithNoChromaIsWhiteForAnyWhitePoint) {
    const ColourParams whites[] = {D65(), MakeParams(0.9642, 1.0, 0.8249),
                                   MakeParams(1.0, 1.0, 1.0), MakeParams(0.3, 2.0, 0.01)};
    // Each range contains 0, so the neutral byte 128 stays at a* = b* = 0 after clamping; a range
    // without 0 would tint the white. XYZ is then the white point itself, and each channel is a
    // response divided by itself, which is 1 even where an odd white makes the response negative.
    const double ranges[][4] = {{-128, 127, -128, 127}, {0, 0, 0, 0}, {-1, 5, 0, 100}};
    for (const ColourParams& white : whites) {
        for (const auto& r : ranges) {
            EXPECT_EQ(Lab(255, 128, 128, LabParams(white, r[0], r[1], r[2], r[3])),
                      (Rgb{255, 255, 255}));
        }
    }
}

TEST(LabToRgb, NeutralsAreLinearGreys) {
    // With a = b = 0 every XYZ component is the white's scaled by g(fy), so the matrix cancels
    // and the grey is 255 g(fy): no sRGB transfer curve.
    const ColourParams params = LabParams(D65(), -128, 127, -128, 127);
    for (int l = 3; l < 255; ++l) {
        const double fy = (l / 2.55 + 16.0) / 116.0;
        // The cube and the straight line meet at fy = 6/29, where both give 216/24389. For byte
        // 128, fy is about 0.5707, its cube about 0.1858 and the grey 47.39, stored as 47.
        const double g = fy >= 6.0 / 29.0 ? fy * fy * fy : (fy - 4.0 / 29.0) * 3 * 36.0 / 841.0;
        const double grey = 255.0 * g;
        if (NearWhole(grey)) {
            continue;
        }
        const auto expected = static_cast<uint8_t>(grey);
        EXPECT_EQ(Lab(static_cast<uint8_t>(l), 128, 128, params),
                  (Rgb{expected, expected, expected}))
            << "L byte " << l;
    }
}

TEST(LabToRgb, ChromaIsClampedToTheRange) {
    const ColourParams narrow = LabParams(D65(), -100, 100, -50, 60);
    // a byte 0 is a* = -128, taken as -100, the same as a byte 28; b likewise on both sides.
    EXPECT_EQ(Lab(150, 0, 128, narrow), Lab(150, 28, 128, narrow));
    // Shows that the clamp does something: with the wide range, byte 0 keeps its a* of -128 and
    // the colour differs.
    EXPECT_NE(Lab(150, 0, 128, narrow), Lab(150, 0, 128, LabParams(D65(), -128, 127, -50, 60)));
    EXPECT_EQ(Lab(150, 255, 128, narrow), Lab(150, 228, 128, narrow));
    // The b* bounds translate to bytes by adding 128: -50 is byte 78 and 60 is byte 188.
    EXPECT_EQ(Lab(150, 128, 0, narrow), Lab(150, 128, 78, narrow));
    EXPECT_EQ(Lab(150, 128, 255, narrow), Lab(150, 128, 188, narrow));
}

TEST(CalRgbToRgb, GammasActAsWholePowersBeforeTheMatrix) {
    // White (1, 1, 1) and A feeding X, Y and Z alike: the output is 255 p(A) on every channel.
    const ColourParams white = MakeParams(1.0, 1.0, 1.0);
    // B and C have zero weight, so the fixed 77 and 200 passed below must not affect the result.
    const std::array<double, 9> fromA = {1, 1, 1, 0, 0, 0, 0, 0, 0};
    struct Case {
        double gamma;
        int power;
    };
    for (const Case c : {Case{2.2, 2}, Case{2.51, 3}, Case{1.0, 1}}) {
        const ColourParams params = CalRgbParams(white, c.gamma, fromA);
        for (int a = 0; a < 256; ++a) {
            const double v = 255.0 * std::pow(a / 255.0, c.power);
            // Bytes 0 and 255 are kept although their values are whole, because 0 and 1 raised to
            // these powers are exact. At power 1 every value is whole, so there only these two are
            // compared.
            if (NearWhole(v) && a != 0 && a != 255) {
                continue;
            }
            const auto expected = static_cast<uint8_t>(v);
            EXPECT_EQ(CalRgb(static_cast<uint8_t>(a), 77, 200, params),
                      (Rgb{expected, expected, expected}))
                << "gamma " << c.gamma << " A " << a;
        }
    }
}

TEST(CalRgbToRgb, GammasBelowAHalfTurnEveryPixelWhite) {
    // sRGB primaries with a D65 white: p = 1 everywhere makes XYZ the white itself.
    const std::array<double, 9> srgb = {0.4124, 0.2126, 0.0193, 0.3576, 0.7152,
                                        0.1192, 0.1805, 0.0722, 0.9505};
    // 0.45 + 0.49 truncates to the power 0. The matrix columns then add up to the white: X is
    // 0.4124 + 0.3576 + 0.1805 = 0.9505.
    const ColourParams params = CalRgbParams(MakeParams(0.9505, 1.0, 1.089), 0.45, srgb);
    // The reference is a converted pixel and not a literal 255, so rounding in those sums cannot
    // decide the outcome.
    const Rgb full = CalRgb(255, 255, 255, params);
    for (int a = 0; a < 256; a += 15) {
        for (int b = 0; b < 256; b += 17) {
            for (int c = 0; c < 256; c += 51) {
                ASSERT_EQ(CalRgb(static_cast<uint8_t>(a), static_cast<uint8_t>(b),
                                 static_cast<uint8_t>(c), params),
                          full);
            }
        }
    }
}

TEST(CalGrayToRgb, ScalesBy255AndTheWhitesXWhateverTheDepth) {
    const ColourParams d65 = CalGrayParams(D65(), 1.0);
    // 255 * 0.9505 = 242.4, cut to 242. The 4-bit sample 15 gives the same byte, since max only
    // normalises the sample and the output scale stays 255.
    EXPECT_EQ(CalGray(255, d65, 255), 242);
    EXPECT_EQ(CalGray(15, d65, 15), 242);
    EXPECT_EQ(CalGray(0, d65, 15), 0);
    // Squared at gamma 2.2 under a white of X = 1.
    const ColourParams squared = CalGrayParams(MakeParams(1.0, 1.0, 1.0), 2.2);
    EXPECT_EQ(CalGray(128, squared, 255), 64); // 255 (128/255)^2 = 64.25
    EXPECT_EQ(CalGray(5, squared, 15), 28);    // 255 (5/15)^2 = 28.33
}

TEST(CalGrayToRgb, AWhiteAboveOneSaturatesInsteadOfWrapping) {
    const ColourParams bright = CalGrayParams(MakeParams(1.2, 1.0, 1.0), 1.0);
    EXPECT_EQ(CalGray(255, bright, 255), 255); // 306 would wrap to 50
    // A sample below the limit must still be scaled and not saturated; with this white, 214
    // (256.8) is the first that would not fit a byte.
    EXPECT_EQ(CalGray(201, bright, 255), 241); // 241.2
}

TEST(Converters, RefuseMissingPointersAndWriteNothing) {
    const ColourParams params = LabParams(D65(), -128, 127, -128, 127);
    const uint8_t source[4] = {10, 20, 30, 40};
    const Rgb untouched = {1, 2, 3};
    Rgb out = untouched;
    using neld::CalGrayToRgb, neld::CalRgbToRgb, neld::LabToRgb;
    // These three share one signature, which lets them sit in one list; CmykToRgb takes no
    // parameter record and is checked separately below. Each call has exactly one pointer missing,
    // so a refusal can be put down to that pointer.
    for (const auto convert : {LabToRgb, CalRgbToRgb, CalGrayToRgb}) {
        EXPECT_EQ(convert(nullptr, out.data(), &params, 255, nullptr), NeldErrArgument);
        EXPECT_EQ(convert(source, nullptr, &params, 255, nullptr), NeldErrArgument);
        EXPECT_EQ(convert(source, out.data(), nullptr, 255, nullptr), NeldErrArgument);
        EXPECT_EQ(out, untouched);
    }
    EXPECT_EQ(neld::CmykToRgb(nullptr, out.data(), 255, nullptr), NeldErrArgument);
    EXPECT_EQ(neld::CmykToRgb(source, nullptr, 255, nullptr), NeldErrArgument);
    EXPECT_EQ(out, untouched);
}

} // namespace
