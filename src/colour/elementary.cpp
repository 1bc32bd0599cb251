// The exported exponential, logarithm and power, and the constants table they share with the
// colour converters. Hosts call these directly, so their results (not libm's) are the contract.
#include <cmath>

#include "neld/maths.h"

extern "C" {

const double NeldInit[NeldInitCount] = {
    // XYZ to linear sRGB, rows R, G, B.
    3.240449, -1.537136, -0.498531, //
    -0.969265, 1.876011, 0.041556,  //
    0.055643, -0.204026, 1.057229,  //
    // Exponential: numerator P and denominator Q of the rational approximation, in r^2.
    1.2617719307481058e-4, 3.0299440770744195e-2, 1.0,                     //
    3.0019850513866446e-6, 2.524483403496841e-3, 0.22726554820815503, 2.0, //
    // Index 16 + k holds ln k; a whole part of 0 never reaches the table.
    0.0,
    // ln 1 to ln 16.
    0.0, 0.6931471805599453, 1.0986122886681098, 1.3862943611198906, 1.6094379124341003,
    1.791759469228055, 1.9459101490553132, 2.0794415416798357, 2.1972245773362196,
    2.302585092994046, 2.3978952727983707, 2.4849066497880004, 2.5649493574615367,
    2.6390573296152584, 2.70805020110221, 2.772588722239781};

double polevl(double x, const double* coef, int32_t n) {
    double y = coef[0];
    for (int32_t i = 1; i <= n; ++i) {
        y = y * x + coef[i];
    }
    return y;
}

double EXP_NEW(double x) {
    constexpr double kLog2e = 1.4426950408889634;
    // ln 2 split so that n x kLn2High is exact for every n that gives a finite result.
    constexpr double kLn2High = 0.693145751953125;
    constexpr double kLn2Low = 1.4286068203094173e-6;
    const double t = x * kLog2e;
    // Beyond 32 bits of n the result has long since overflowed or vanished.
    if (!(std::fabs(t) < 2147483647.0)) {
        if (std::isnan(t)) {
            return x;
        }
        return t > 0.0 ? HUGE_VAL : 0.0;
    }
    const auto n = static_cast<int32_t>(t > 0.0 ? t + 0.5 : t - 0.5);
    const double nd = n;
    const double r = (x - nd * kLn2High) - nd * kLn2Low;
    const double z = r * r;
    const double p = r * polevl(z, NeldInit + 9, 2);
    const double q = polevl(z, NeldInit + 12, 3);
    const double e = p / (q - p);
    return std::ldexp(1.0 + 2.0 * e, n);
}

double LOG(double x) {
    constexpr int kMaxExpCalls = 18;
    const double ln16 = NeldInit[32];
    if (x < 0.0) {
        x = -x;
    }
    // The reduction below would never end for infinity, and NaN has no table index.
    if (std::isnan(x) || std::isinf(x)) {
        return x;
    }
    if (x == 0.0) {
        x = 2.225e-307;
    }
    int32_t k = 0;
    while (x > 16.0) {
        x *= 0.0625;
        ++k;
    }
    while (x < 1.0) {
        x *= 16.0;
        --k;
    }
    double y0 = NeldInit[16 + static_cast<int32_t>(x)];
    double y1 = y0;
    // Newton's method on e^y = x, from the logarithm of x's whole part.
    for (int calls = 1;; ++calls) {
        y1 = y0 - (1.0 - x / EXP_NEW(y0));
        if (std::fabs(y1 - y0) < 0.001 || calls == kMaxExpCalls) {
            break;
        }
        y0 = y1;
    }
    return k * ln16 + y1;
}

double POW_NEW(double x, double y) {
    if (y == 0.0) {
        return 1.0;
    }
    if (x == 0.0) {
        return 0.0;
    }
    if (x == 1.0) {
        return 1.0;
    }
    if (y == 1.0) {
        return x;
    }
    if (x > 0.0) {
        return EXP_NEW(LOG(x) * y);
    }
    if (!(x < 0.0)) {
        return x; // NaN
    }
    // A negative base: a positive y loses its fraction, the whole part's parity gives the sign.
    // The whole part is kept as a double so that a y beyond 32 bits has a parity too.
    const double whole = std::trunc(y);
    const double exponent = y - whole > 0.0 ? whole : y;
    const double r = EXP_NEW(LOG(-x) * exponent);
    return std::fmod(whole, 2.0) != 0.0 ? -r : r;
}

} // extern "C"
