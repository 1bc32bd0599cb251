// The exported exponential, logarithm and power against libm, and the cases their reductions
// and special rules make worth pinning.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "neld/maths.h"

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

// Newton's method stops once two estimates are closer than 0.001, then keeps the last step.
// With d the error of the estimate before that step, the step moves by |1 - e^-d| < 0.001 and
// leaves the error d - 1 + e^-d, at most -ln(0.999) - 0.001 (d^2/2 for small d).
const double kLogBound = -std::log(0.999) - 0.001 + 1e-12;

TEST(ConstantsTable, HoldsTheMatrixTheCoefficientsAndTheLogarithms) {
    const double matrix[9] = {3.240449, -1.537136, -0.498531, -0.969265, 1.876011,
                              0.041556, 0.055643,  -0.204026, 1.057229};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(NeldInit[i], matrix[i]) << i;
    }
    const double rational[7] = {
        1.2617719307481058e-4, 3.0299440770744195e-2, 1.0, 3.0019850513866446e-6,
        2.524483403496841e-3,  0.22726554820815503,   2.0};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(NeldInit[9 + i], rational[i]) << 9 + i;
    }
    EXPECT_EQ(NeldInit[16], 0.0);
    // glibc's log is correctly rounded at these whole numbers.
    for (int k = 1; k <= 16; ++k) {
        EXPECT_EQ(NeldInit[16 + k], std::log(static_cast<double>(k))) << "ln " << k;
    }
}

TEST(Polevl, EvaluatesByHornersRuleReadingExactlyNPlusOneCoefficients) {
    // Heap-allocated to its exact length, so a read past the end trips AddressSanitizer; the
    // NaN stands guard in the ordinary build.
    auto exact = std::make_unique<double[]>(3);
    exact[0] = 2.0;
    exact[1] = -3.0;
    exact[2] = 5.0;
    EXPECT_EQ(polevl(1.5, exact.get(), 2), 2.0 * 1.5 * 1.5 - 3.0 * 1.5 + 5.0);
    const double guarded[4] = {1.0, 0.0, -1.0, std::nan("")};
    EXPECT_EQ(polevl(3.0, guarded, 2), 8.0);
    const double cubic[4] = {1.0, 2.0, 3.0, 4.0};
    EXPECT_EQ(polevl(-2.0, cubic, 3), -8.0 + 8.0 - 6.0 + 4.0);
}

TEST(ExpNew, AgreesWithLibmToTheRationalApproximationsAccuracy) {
    // The rational form is good to about one unit in the last place on the reduced range
    // |r| <= ln 2 / 2; 1 + 2e and the two-part reduction add a rounding or two, and the scaling
    // by 2^n is exact, so 4 epsilon holds wherever the result is a normal double.
    for (double x = -708.0; x <= 709.0; x += 0.3711) {
        const double expected = std::exp(x);
        EXPECT_LE(std::fabs(EXP_NEW(x) - expected), 4 * kEps * expected) << x;
    }
    for (const double x : {1e-300, -1e-17, 1e-9, 0.34657359027997264, -0.34657359027997264}) {
        const double expected = std::exp(x);
        EXPECT_LE(std::fabs(EXP_NEW(x) - expected), 4 * kEps * expected) << x;
    }
}

TEST(ExpNew, ListedValues) {
    EXPECT_EQ(EXP_NEW(0.0), 1.0);
    EXPECT_DOUBLE_EQ(EXP_NEW(1.0), M_E);
    // n = 36 and -36: the scaling has to land on the right binade.
    EXPECT_GT(EXP_NEW(25.0), 0.0);
    EXPECT_GT(EXP_NEW(-25.0), 0.0);
    EXPECT_NEAR(EXP_NEW(25.0) / std::exp(25.0), 1.0, 4 * kEps);
    EXPECT_NEAR(EXP_NEW(-25.0) / std::exp(-25.0), 1.0, 4 * kEps);
    EXPECT_NEAR(EXP_NEW(25.0) * EXP_NEW(-25.0), 1.0, 8 * kEps);
}

TEST(ExpNew, ArgumentsBeyondTheReductionOverflowOrVanish) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(EXP_NEW(1000.0), inf);
    EXPECT_EQ(EXP_NEW(-1000.0), 0.0);
    EXPECT_EQ(EXP_NEW(1e10), inf);
    EXPECT_EQ(EXP_NEW(-1e10), 0.0);
    EXPECT_EQ(EXP_NEW(inf), inf);
    EXPECT_EQ(EXP_NEW(-inf), 0.0);
    EXPECT_TRUE(std::isnan(EXP_NEW(std::nan(""))));
}

TEST(Log, AgreesWithLibmWithinTheNewtonStoppingBound) {
    for (double x = 1e-300; x < 1e300; x *= 1.0373) {
        EXPECT_NEAR(LOG(x), std::log(x), kLogBound) << x;
    }
    // Every whole-part start of the table, and both sides of each.
    for (double x = 0.9; x <= 17.0; x += 0.0173) {
        EXPECT_NEAR(LOG(x), std::log(x), kLogBound) << x;
    }
    EXPECT_NEAR(LOG(std::numeric_limits<double>::denorm_min()),
                std::log(std::numeric_limits<double>::denorm_min()), kLogBound);
    EXPECT_NEAR(LOG(std::numeric_limits<double>::max()),
                std::log(std::numeric_limits<double>::max()), kLogBound);
}

TEST(Log, ListedValues) {
    const double ln16 = NeldInit[32];
    EXPECT_EQ(LOG(1.0), 0.0);
    EXPECT_EQ(LOG(-8.0), LOG(8.0));
    // 256 reduces once to 16 exactly (not above 16), so k = 1 on the value of LOG(16).
    EXPECT_EQ(LOG(256.0), ln16 + LOG(16.0));
    EXPECT_NEAR(LOG(256.0), 2 * ln16, 1e-12);
    // 0.5 scales up once to 8: k = -1.
    EXPECT_EQ(LOG(0.5), -ln16 + LOG(8.0));
    EXPECT_NEAR(LOG(0.5), -std::log(2.0), 1e-12);
    // Zero stands for 2.225e-307, not the smallest normal double.
    EXPECT_EQ(LOG(0.0), LOG(2.225e-307));
    EXPECT_NEAR(LOG(0.0), -706.09, 0.005);
}

TEST(Log, InfinityAndNaNEndWithoutLooping) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(LOG(inf), inf);
    EXPECT_EQ(LOG(-inf), inf);
    EXPECT_TRUE(std::isnan(LOG(std::nan(""))));
}

TEST(PowNew, AgreesWithLibmForPositiveBases) {
    // EXP_NEW(LOG(x) y): the logarithm's error, scaled by y, becomes a relative error.
    for (double x = 0.01; x < 1000.0; x *= 1.37) {
        for (double y = -6.0; y <= 6.0; y += 0.37) {
            const double expected = std::pow(x, y);
            const double bound = std::expm1(std::fabs(y) * kLogBound) + 8 * kEps;
            EXPECT_LE(std::fabs(POW_NEW(x, y) - expected), bound * expected) << x << "^" << y;
        }
    }
}

TEST(PowNew, ListedValues) {
    struct Case {
        double x, y, expected, tolerance;
    };
    const Case cases[] = {
        {0.0, 0.0, 1.0, 0.0},                    // y = 0 comes first
        {5.0, 0.0, 1.0, 0.0},                    //
        {0.0, -2.0, 0.0, 0.0},                   // then x = 0, negative y included
        {1.0, 7.5, 1.0, 0.0},                    //
        {-3.0, 1.0, -3.0, 0.0},                  // y = 1 returns x exactly
        {-2.0, 3.0, -8.0, 1e-5},                 //
        {-2.0, 2.5, 4.0, 1e-5},                  // a positive y drops its fraction: exponent 2
        {-2.0, -2.5, std::pow(2.0, -2.5), 1e-6}, // a negative one keeps it
        {-2.0, -3.0, -0.125, 1e-6},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(POW_NEW(c.x, c.y), c.expected, c.tolerance) << c.x << "^" << c.y;
    }
}

TEST(PowNew, NegativeBaseWithAnExponentBeyond32Bits) {
    // The whole part's parity still decides the sign where a 32-bit count could not hold it.
    EXPECT_EQ(POW_NEW(-2.0, 1e10), std::numeric_limits<double>::infinity());
    EXPECT_EQ(POW_NEW(-0.5, 1e10), 0.0);
    EXPECT_EQ(POW_NEW(-2.0, 4294967297.0), -std::numeric_limits<double>::infinity());
}

} // namespace
