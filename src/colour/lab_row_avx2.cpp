// Lab rows eight pixels at a time in single precision on processors with AVX2. Each channel is
// worked out in float together with a margin that the exact double-precision value is proven
// to lie within; a pixel whose channel bytes could differ anywhere inside that margin is
// converted again by the exact per-pixel steps, so every byte is the exact conversion's.
//
// Every function carries its own target attribute, so that nothing of this file (nor an inline
// function it instantiates) runs on a processor without AVX2 unless HaveAvx2() said yes.
#include <cmath>
#include <cstring>

#include "colour/avx2_rows.h"

#if defined(NELD_HAVE_AVX2_ROWS)
#include <immintrin.h>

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

// fy = L x kFyPerByte + kFyAtZero in one rounding, within 2.02 float units of the exact fy (both
// constants and the rounding are within a unit each of fy's real value, which is at most 1).
constexpr double kFyPerByte = 1.0 / 2.55 / 116.0;
constexpr double kFyAtZero = 16.0 / 116.0;
constexpr double kFyError = 2.02 * kFloatUnit;

// A byte's term, clamp(byte, low, high) x per + at, as a* / 500 or b* / 200 in one rounding.
constexpr double kATermPer = 1.0 / 500.0;
constexpr double kATermAt = -128.0 / 500.0;
constexpr double kBTermPer = 1.0 / 200.0;
constexpr double kBTermAt = -128.0 / 200.0;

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

bool PrepareLabRowAvx2(const double* white, const double* response, const NeldF64* range,
                       LabRowAvx2Factors& f) {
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

namespace {

// The row's constants, each in every lane.
struct LabLanes {
    __m256 k[3][3];
    __m256 margin[3];
    __m256 aLow, aHigh, bLow, bHigh;
};

__attribute__((target("avx2,fma"))) LabLanes LanesOf(const LabRowAvx2Factors& f) {
    LabLanes lanes{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            lanes.k[i][j] = _mm256_set1_ps(f.k[i][j]);
        }
        lanes.margin[i] = _mm256_set1_ps(f.margin[i]);
    }
    lanes.aLow = _mm256_set1_ps(f.aLow);
    lanes.aHigh = _mm256_set1_ps(f.aHigh);
    lanes.bLow = _mm256_set1_ps(f.bLow);
    lanes.bHigh = _mm256_set1_ps(f.bHigh);
    return lanes;
}

// g(t) on eight lanes: both segments worked out, the right one selected.
__attribute__((target("avx2,fma"))) inline __m256 Inverse(__m256 t) {
    const __m256 cube = _mm256_mul_ps(_mm256_mul_ps(t, t), t);
    const __m256 linear =
        _mm256_fmadd_ps(t, _mm256_set1_ps(static_cast<float>(kLabLinearSlope)),
                        _mm256_set1_ps(static_cast<float>(-kLabLinearOffset * kLabLinearSlope)));
    return _mm256_blendv_ps(
        linear, cube,
        _mm256_cmp_ps(t, _mm256_set1_ps(static_cast<float>(kLabCubeFrom)), _CMP_GE_OQ));
}

// A term from its bytes: clamped to the range's bounds, then scaled and shifted.
__attribute__((target("avx2,fma"))) inline __m256 Term(__m256 bytes, __m256 low, __m256 high,
                                                       double per, double at) {
    return _mm256_fmadd_ps(_mm256_min_ps(_mm256_max_ps(bytes, low), high),
                           _mm256_set1_ps(static_cast<float>(per)),
                           _mm256_set1_ps(static_cast<float>(at)));
}

// One of the three bytes of eight pixels as floats: pixel p's byte `first` lies at 3p + first
// in the low half (pixels 0-3) and at 4 + 3p + first in the high half (pixels 4-7).
__attribute__((target("avx2,fma"))) inline __m256 Spread(__m256i bytes, int first) {
    const auto at = [first](int offset) { return static_cast<char>(first + offset); };
    const __m256i order = _mm256_setr_epi8(at(0), -1, -1, -1, at(3), -1, -1, -1, at(6), -1, -1, -1,
                                           at(9), -1, -1, -1, at(4), -1, -1, -1, at(7), -1, -1, -1,
                                           at(10), -1, -1, -1, at(13), -1, -1, -1);
    return _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, order));
}

// Eight pixels' channels (R, G, B), in float, from their 24 bytes.
__attribute__((target("avx2,fma"))) inline void Channels(const uint8_t* s, const LabLanes& lanes,
                                                         __m256 (&v)[3]) {
    // Pixels 0-3 are bytes 0-11 of the low half, pixels 4-7 bytes 4-15 of the high half (the
    // source's bytes 8-23): nothing beyond the 24 bytes is read.
    const __m256i bytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(s + 8),
                                              reinterpret_cast<const __m128i*>(s));
    const __m256 l = Spread(bytes, 0);
    const __m256 a = Spread(bytes, 1);
    const __m256 b = Spread(bytes, 2);
    // Black pixels (L bytes 0-2) have XYZ 0, so every channel 0.
    const __m256 black = _mm256_cmp_ps(l, _mm256_set1_ps(2.5f), _CMP_LT_OQ);
    const __m256 fy = _mm256_fmadd_ps(l, _mm256_set1_ps(static_cast<float>(kFyPerByte)),
                                      _mm256_set1_ps(static_cast<float>(kFyAtZero)));
    const __m256 gx = _mm256_andnot_ps(
        black, Inverse(_mm256_add_ps(fy, Term(a, lanes.aLow, lanes.aHigh, kATermPer, kATermAt))));
    const __m256 gy = _mm256_andnot_ps(black, Inverse(fy));
    const __m256 gz = _mm256_andnot_ps(
        black, Inverse(_mm256_sub_ps(fy, Term(b, lanes.bLow, lanes.bHigh, kBTermPer, kBTermAt))));
    // Unrolled by hand: a loop here keeps the channels in memory.
    const auto channel = [&](const __m256(&k)[3]) __attribute__((target("avx2,fma"))) {
        return _mm256_fmadd_ps(k[0], gx, _mm256_fmadd_ps(k[1], gy, _mm256_mul_ps(k[2], gz)));
    };
    v[0] = channel(lanes.k[0]);
    v[1] = channel(lanes.k[1]);
    v[2] = channel(lanes.k[2]);
}

// Three channels of eight pixels as bytes, truncated and clamped to 0..255 by saturation: in
// each half, its four pixels' R, then G, then B, then B again.
__attribute__((target("avx2,fma"))) inline __m256i Bytes(__m256i r, __m256i g, __m256i b) {
    return _mm256_packus_epi16(_mm256_packs_epi32(r, g), _mm256_packs_epi32(b, b));
}

__attribute__((target("avx2,fma"))) inline void ExactPixel(const uint8_t* s, uint8_t* d,
                                                           const LabRowAvx2Factors& f) {
    double xyz[3];
    LabToXyz(kLabLightness[s[0]], LabATerm(s[1], f.range), LabBTerm(s[2], f.range), f.white, xyz);
    StoreXyzAsRgb(xyz, f.response, 255.0, d);
}

// Eight pixels: the bytes of both ends of each channel's margin; where they agree, the exact
// value (inside the margin) has the same bytes; where not, the pixel is converted exactly.
__attribute__((target("avx2,fma"))) inline void
EightPixels(const uint8_t* s, uint8_t* d, const LabLanes& lanes, const LabRowAvx2Factors& f) {
    __m256 v[3];
    Channels(s, lanes, v);
    const auto low = [&](int i) __attribute__((target("avx2,fma"))) {
        return _mm256_cvttps_epi32(_mm256_sub_ps(v[i], lanes.margin[i]));
    };
    const auto high = [&](int i) __attribute__((target("avx2,fma"))) {
        return _mm256_cvttps_epi32(_mm256_add_ps(v[i], lanes.margin[i]));
    };
    const __m256i lowBytes = Bytes(low(0), low(1), low(2));
    const __m256i highBytes = Bytes(high(0), high(1), high(2));
    // R0 G0 B0 R1 ... of each half's four pixels, then the halves' 12 bytes side by side.
    const __m256i interleave =
        _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1, 0, 4, 8, 1, 5, 9, 2,
                         6, 10, 3, 7, 11, -1, -1, -1, -1);
    const __m256i rgb = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(highBytes, interleave),
                                                    _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(rgb));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm256_extracti128_si256(rgb, 1));
    const auto differ =
        ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lowBytes, highBytes)));
    if (differ != 0) {
        // Bit p of each half's R, G, B quarters stands for its pixel p.
        uint32_t pixels = (differ | differ >> 4 | differ >> 8) & 0x000F000Fu;
        pixels = (pixels | pixels >> 12) & 0xFFu;
        for (uint32_t p = 0; p < 8; ++p) {
            if ((pixels >> p) & 1) {
                ExactPixel(s + 3 * p, d + 3 * p, f);
            }
        }
    }
}

} // namespace

__attribute__((target("avx2,fma"))) void LabRowAvx2(const uint8_t* source, uint8_t* destination,
                                                    uint32_t width, const LabRowAvx2Factors& f) {
    const LabLanes lanes = LanesOf(f);
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        EightPixels(source + std::size_t{3} * x, destination + std::size_t{3} * x, lanes, f);
    }
    if (x < width) {
        // The last few pixels through a group of eight, its spare pixels black.
        uint8_t in[24] = {};
        uint8_t out[24];
        const std::size_t bytes = std::size_t{3} * (width - x);
        std::memcpy(in, source + std::size_t{3} * x, bytes);
        EightPixels(in, out, lanes, f);
        std::memcpy(destination + std::size_t{3} * x, out, bytes);
    }
}

__attribute__((target("avx2,fma"))) void LabRowAvx2Channels(const uint8_t* source, float* channels,
                                                            uint32_t width,
                                                            const LabRowAvx2Factors& f) {
    const LabLanes lanes = LanesOf(f);
    for (uint32_t x = 0; x + 8 <= width; x += 8) {
        __m256 v[3];
        Channels(source + std::size_t{3} * x, lanes, v);
        alignas(32) float lane[3][8];
        for (int i = 0; i < 3; ++i) {
            _mm256_store_ps(lane[i], v[i]);
        }
        for (uint32_t p = 0; p < 8; ++p) {
            for (int i = 0; i < 3; ++i) {
                channels[std::size_t{3} * (x + p) + i] = lane[i][p];
            }
        }
    }
}

} // namespace neld

#endif
