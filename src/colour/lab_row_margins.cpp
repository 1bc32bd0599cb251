// The margins of the single-precision Lab kernels: how far each float channel may lie from
// the exact double-precision one, worked out once per row from the row's parameters. The
// operations they bound are listed with the kernels' constants (vector_rows.h); the row tests
// check every pixel's channels against them.
#include <cmath>

#include "colour/vector_rows.h"

#if defined(NELD_HAVE_AVX2_ROWS)

namespace neld {

using namespace steps;

namespace {

// Relative rounding error of one float and of one double operation (round to nearest).
constexpr double kFloatUnit = 0x1p-24;
constexpr double kDoubleUnit = 0x1p-53;

// L bytes 0 to 2 have no whole part of L*: black outright; from 3 on they are lit, fy rising
// from kLabLightness[3].fy to 1.
static_assert(kLabLightness[2].black && !kLabLightness[3].black);
static_assert(kLabLightness[255].fy == 1.0);

// The float fy is within 2.02 float units of the exact fy: both constants and the rounding are
// within a unit each of fy's real value, which is at most 1.
constexpr double kFyError = 2.02 * kFloatUnit;

// How far the float g(t) of one t may lie from the exact g of another within `apart` of it,
// both in [low, high]: g's steepest slope there times `apart`, plus the float evaluation
// (t t t rounds twice, 2.01 units of t^3; the linear segment's one fused rounding and its
// constants, 2.02 units of slope (|t| + offset)), the double evaluation's own roundings, and the
// jump the rounded constants leave where the segments meet (about 1e-18).
double InverseError(double low, double high, double apart) {
    const double steepest = high >= kLabCubeFrom ? 3.0 * high * high : kLabLinearSlope;
    const double cube = high >= kLabCubeFrom ? high * high * high : 0.0;
    const double linear =
        kLabLinearSlope * (std::fmax(std::fabs(low), kLabCubeFrom) + kLabLinearOffset);
    return steepest * apart + (2.02 * kFloatUnit + 8.0 * kDoubleUnit) * (cube + linear) + 1e-15;
}

// The largest |g(t)| over [low, high]: g rises, so at an end.
double LargestInverse(double low, double high) {
    return std::fmax(std::fabs(LabInverse(low)), std::fabs(LabInverse(high)));
}

// What one of the a and b terms takes from the row: the clamped extremes of its bytes, as
// terms, and how far its float term may lie from the exact one.
struct TermRange {
    double low;
    double high;
    double error;
};

// False for a range the float path does not take (NaN, or its bounds the wrong way round).
bool RangeOfTerm(double lo, double hi, double divisor, TermRange& term) {
    if (!(lo <= hi)) {
        return false;
    }
    const double lowStar = Clamp(-128.0, lo, hi);
    const double highStar = Clamp(127.0, lo, hi);
    // A bound the bytes can reach is rounded to float once (after adding 128 in double): the
    // float clamp then gives a value within that rounding of the exact one, even where the
    // two decide differently.
    double bound = 0.0;
    if (lo > -128.0) {
        bound = std::fabs(lo + 128.0);
    }
    if (hi < 127.0) {
        bound = std::fmax(bound, std::fabs(hi + 128.0));
    }
    const double boundError = (kFloatUnit + 2.0 * kDoubleUnit) * bound;
    // The clamped byte (at most largestByte) times the rounded 1 / divisor, plus the rounded
    // -128 / divisor, in one rounding of the term (at most largest).
    const double largestByte = std::fmax(std::fabs(lowStar + 128.0), std::fabs(highStar + 128.0));
    const double largest = std::fmax(std::fabs(lowStar), std::fabs(highStar)) / divisor;
    term.low = lowStar / divisor;
    term.high = highStar / divisor;
    term.error = 1.01 * (boundError + kFloatUnit * (largestByte + 128.0)) / divisor +
                 (1.01 * kFloatUnit + 2.0 * kDoubleUnit) * largest;
    return std::isfinite(term.error);
}

// t = fy + term (or fy - term): the span it covers, its error and g's over that span.
struct InverseRange {
    double largest; // |g(t)| at most
    double error;   // |float g - exact g| at most
};

InverseRange RangeOfInverse(double lowTerm, double highTerm, double termError) {
    const double lowFy = kLabLightness[3].fy;
    const double highFy = kLabLightness[255].fy;
    const double largestTerm = std::fmax(std::fabs(lowTerm), std::fabs(highTerm));
    // Both inputs' errors, the float sum's rounding and the double sum's.
    const double apart = kFyError + termError +
                         1.01 * kFloatUnit * (highFy + largestTerm + kFyError + termError) +
                         kDoubleUnit * (highFy + largestTerm);
    // Both t (float and exact) lie within the span widened by `apart` twice over.
    const double low = lowFy + lowTerm - 2.0 * apart;
    const double high = highFy + highTerm + 2.0 * apart;
    return {LargestInverse(low, high), InverseError(low, high, apart)};
}

} // namespace

bool PrepareLabRow(const double* white, const double* response, const NeldF64* range,
                   LabRowFactors& f) {
    TermRange a{};
    TermRange b{};
    if (!RangeOfTerm(range[0], range[1], 500.0, a) || !RangeOfTerm(range[2], range[3], 200.0, b)) {
        return false;
    }
    // fx = fy + a term, fz = fy - b term.
    const InverseRange inverse[3] = {
        RangeOfInverse(a.low, a.high, a.error),
        {LargestInverse(kLabLightness[3].fy - kFyError, 1.0 + kFyError),
         InverseError(kLabLightness[3].fy - kFyError, 1.0 + kFyError, kFyError)},
        RangeOfInverse(-b.high, -b.low, b.error),
    };
    // Channel i is k0 g(fx) + k1 g(fy) + k2 g(fz) with k = M[i][j] x white[j] x 255 / response[i]
    // (within 3 double units of its real value; the exact path makes the same sum in another
    // order, within 16 double units of S, the sum of the terms' magnitudes). In float: k rounded
    // once, a product and two fused additions, each within a float unit of S; and each g's error
    // times |k|. The last term covers rounding v -/+ margin itself where a byte depends on it
    // (below 1024, where half a float unit in the last place is at most 2^-15).
    for (int i = 0; i < 3; ++i) {
        double k[3];
        double sum = 0.0;
        double carried = 0.0;
        for (int j = 0; j < 3; ++j) {
            k[j] = NeldInit[3 * i + j] * white[j] * (255.0 / response[i]);
            sum += std::fabs(k[j]) * (1.0 + kFloatUnit) * (inverse[j].largest + inverse[j].error);
            carried += std::fabs(k[j]) * inverse[j].error;
        }
        const double margin =
            (4.02 * kFloatUnit + 16.0 * kDoubleUnit) * sum + 1.01 * carried + 0x1p-15;
        // Beyond these the lanes' integers would overflow, or most pixels be done twice.
        if (!(sum <= 0x1p20) || !(margin <= 0.25)) {
            return false;
        }
        for (int j = 0; j < 3; ++j) {
            f.k[i][j] = static_cast<float>(k[j]);
        }
        f.margin[i] = std::nextafter(static_cast<float>(margin), 1.0f);
    }
    // The clamp bounds on the bytes themselves (a* + 128); beyond float's range they become
    // infinities, which clamp nothing, as the exact bounds beyond -128..127 do not.
    f.aLow = static_cast<float>(range[0] + 128.0);
    f.aHigh = static_cast<float>(range[1] + 128.0);
    f.bLow = static_cast<float>(range[2] + 128.0);
    f.bHigh = static_cast<float>(range[3] + 128.0);
    for (int i = 0; i < 3; ++i) {
        f.white[i] = white[i];
        f.response[i] = response[i];
    }
    f.range = range;
    return true;
}

} // namespace neld

#endif
