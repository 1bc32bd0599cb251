// The AVX2 row kernels. Each function carries its own target attribute, so that nothing of
// this file (nor an inline function it instantiates) runs on a processor without AVX2 unless
// HaveAvx2() said yes. FMA is not enabled: every multiply and add stays apart, as the bytes
// depend on it.
#include "colour/avx2_rows.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
// The C library's header declares its functions with the C type _Bool, which clang's C++ does
// not know; clang builds ask the processor instead.
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#endif
#endif

namespace neld {

#if defined(__x86_64__)

bool HaveAvx2() {
#if defined(CPU_FEATURE_ACTIVE)
    // What the C library found when the process started: asking the processor again would
    // put a constructor into the library that runs cpuid at every load, which is slow in a
    // virtual machine.
    return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(FMA);
#else
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
#endif
}

namespace {

using namespace steps;

// Near an integer or a clamping bound the approximate RGB value below may fall on the other
// side of it than the exact one: such lanes are converted again exactly. The approximation is
// within 1e-13 of the exact value wherever it matters (below 256), far inside this.
constexpr double kNearInteger = 1e-6;

__attribute__((target("avx2,fma"))) inline __m256d Quad(const double* table, uint8_t a, uint8_t b,
                                                        uint8_t c, uint8_t d) {
    return _mm256_set_pd(table[d], table[c], table[b], table[a]);
}

// LabInverse on four lanes: both segments worked out, the right one selected.
__attribute__((target("avx2,fma"))) inline __m256d LabInverseQuad(__m256d t) {
    const __m256d cube = _mm256_mul_pd(_mm256_mul_pd(t, t), t);
    const __m256d linear = _mm256_mul_pd(_mm256_sub_pd(t, _mm256_set1_pd(kLabLinearOffset)),
                                         _mm256_set1_pd(kLabLinearSlope));
    return _mm256_blendv_pd(linear, cube,
                            _mm256_cmp_pd(t, _mm256_set1_pd(kLabCubeFrom), _CMP_GE_OQ));
}

// What an L byte decides, as one 32-byte record a lane load takes whole: fy, g(fy), and black
// as an all-ones mask.
struct alignas(32) LightnessRecord {
    double fy;
    double gy;
    double black;
    double unused;
};

constexpr std::array<LightnessRecord, 256> MakeLightnessRecords() {
    std::array<LightnessRecord, 256> records{};
    for (std::size_t l = 0; l < 256; ++l) {
        const LabLightness& lightness = kLabLightness[l];
        records[l] = {lightness.fy, lightness.gy,
                      lightness.black ? std::bit_cast<double>(~uint64_t{0}) : 0.0, 0.0};
    }
    return records;
}

constexpr std::array<LightnessRecord, 256> kLightnessRecords = MakeLightnessRecords();

// One channel of four pixels from their g(fx), g(fy), g(fz) and the channel's factors, as the
// byte its clamped value truncates to (in 32-bit lanes); `redo` gains the lanes that lie too
// near a byte boundary to trust.
__attribute__((target("avx2,fma"))) inline __m128i
ChannelQuad(const double* k, __m256d gx, __m256d gy, __m256d gz, __m256d& redo) {
    const __m256d v = _mm256_fmadd_pd(
        _mm256_set1_pd(k[0]), gx,
        _mm256_fmadd_pd(_mm256_set1_pd(k[2]), gz, _mm256_mul_pd(_mm256_set1_pd(k[1]), gy)));
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m256d offInteger = _mm256_and_pd(
        magnitude,
        _mm256_sub_pd(v, _mm256_round_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)));
    redo = _mm256_or_pd(redo, _mm256_cmp_pd(offInteger, _mm256_set1_pd(kNearInteger), _CMP_LT_OQ));
    return _mm256_cvttpd_epi32(
        _mm256_max_pd(_mm256_min_pd(v, _mm256_set1_pd(255.0)), _mm256_setzero_pd()));
}

// Each channel's factors: the matrix row times the white point times 255 / response, so that
// the channel is k0 g(fx) + k1 g(fy) + k2 g(fz).
struct ChannelFactors {
    double k[3][3];
};

ChannelFactors FactorsOf(const LabRowFactors& f) {
    ChannelFactors c{};
    for (int i = 0; i < 3; ++i) {
        const double scale = 255.0 / f.response[i];
        for (int j = 0; j < 3; ++j) {
            c.k[i][j] = NeldInit[3 * i + j] * f.white[j] * scale;
        }
    }
    return c;
}

// The largest |g(t)| over the t = fy + term (sign +1) or fy - term (sign -1) that lit pixels
// can have: g rises with t, so at the two extremes.
double LargestInverse(const double* term, double sign) {
    double lowTerm = term[0];
    double highTerm = term[0];
    for (int v = 1; v < 256; ++v) {
        lowTerm = std::fmin(lowTerm, term[v]);
        highTerm = std::fmax(highTerm, term[v]);
    }
    double lowFy = 1.0;
    double highFy = 0.0;
    for (const LabLightness& l : kLabLightness) {
        if (!l.black) {
            lowFy = std::fmin(lowFy, l.fy);
            highFy = std::fmax(highFy, l.fy);
        }
    }
    const double low = sign > 0 ? lowFy + lowTerm : lowFy - highTerm;
    const double high = sign > 0 ? highFy + highTerm : highFy - lowTerm;
    return std::fmax(std::fabs(LabInverse(low)), std::fabs(LabInverse(high)));
}

} // namespace

// The exact conversion and this one compute g(fx), g(fy), g(fz) alike; they differ in how the
// channel is made of them, each within 8 units in the last place of the sum of its terms'
// magnitudes, S. Under S <= 1e6 the two channels are within 2e-9 of each other, far inside
// kNearInteger. Rows with larger S (or anything not finite) take the exact path.
bool LabRowAvx2Applies(const LabRowFactors& f) {
    const double largest[3] = {LargestInverse(f.aTerm, 1.0), 1.0, LargestInverse(f.bTerm, -1.0)};
    for (int i = 0; i < 3; ++i) {
        double magnitude = 0.0;
        for (int j = 0; j < 3; ++j) {
            magnitude += std::fabs(NeldInit[3 * i + j] * f.white[j]) * largest[j];
        }
        const double bound = magnitude * std::fabs(255.0 / f.response[i]) * 1.01;
        if (!(bound <= 1e6)) {
            return false;
        }
    }
    return true;
}

// Lanes near a byte boundary, where the two ways of making a channel may fall on different
// sides, are done again the exact way.
__attribute__((target("avx2,fma"))) void LabRowAvx2(const uint8_t* source, uint8_t* destination,
                                                    uint32_t width, const LabRowFactors& f) {
    const ChannelFactors c = FactorsOf(f);
    // Bytes 0, 4, 8 of the packed channels are pixel 0's R, G, B, and so on.
    const __m128i interleave = _mm_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
    const auto exactPixel = [&](uint32_t x) {
        const uint8_t* s = source + std::size_t{3} * x;
        double xyz[3];
        LabToXyz(kLabLightness[s[0]], f.aTerm[s[1]], f.bTerm[s[2]], f.white, xyz);
        StoreXyzAsRgb(xyz, f.response, 255.0, destination + std::size_t{3} * x);
    };
    uint32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        const uint8_t* s = source + std::size_t{3} * x;
        // The four pixels' lightness records, transposed into fy, g(fy) and black.
        const __m256d r0 = _mm256_load_pd(&kLightnessRecords[s[0]].fy);
        const __m256d r1 = _mm256_load_pd(&kLightnessRecords[s[3]].fy);
        const __m256d r2 = _mm256_load_pd(&kLightnessRecords[s[6]].fy);
        const __m256d r3 = _mm256_load_pd(&kLightnessRecords[s[9]].fy);
        const __m256d low = _mm256_unpacklo_pd(r0, r1);
        const __m256d high = _mm256_unpacklo_pd(r2, r3);
        const __m256d fy = _mm256_permute2f128_pd(low, high, 0x20);
        const __m256d black = _mm256_permute2f128_pd(low, high, 0x31);
        const __m256d lightGy =
            _mm256_permute2f128_pd(_mm256_unpackhi_pd(r0, r1), _mm256_unpackhi_pd(r2, r3), 0x20);
        // Black pixels' XYZ is 0, so every channel of theirs comes out 0 whatever the
        // parameters (0 over any response clamps to 0); they need no second look.
        const __m256d gy = _mm256_andnot_pd(black, lightGy);
        const __m256d gx = _mm256_andnot_pd(
            black, LabInverseQuad(_mm256_add_pd(fy, Quad(f.aTerm, s[1], s[4], s[7], s[10]))));
        const __m256d gz = _mm256_andnot_pd(
            black, LabInverseQuad(_mm256_sub_pd(fy, Quad(f.bTerm, s[2], s[5], s[8], s[11]))));
        __m256d redo = _mm256_setzero_pd();
        const __m128i channel[3] = {ChannelQuad(c.k[0], gx, gy, gz, redo),
                                    ChannelQuad(c.k[1], gx, gy, gz, redo),
                                    ChannelQuad(c.k[2], gx, gy, gz, redo)};
        const __m128i bytes =
            _mm_shuffle_epi8(_mm_packus_epi16(_mm_packs_epi32(channel[0], channel[1]),
                                              _mm_packs_epi32(channel[2], _mm_setzero_si128())),
                             interleave);
        uint8_t* d = destination + std::size_t{3} * x;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), bytes);
        const auto last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
        std::memcpy(d + 8, &last, 4);
        const int lanes = _mm256_movemask_pd(_mm256_andnot_pd(black, redo));
        if (lanes != 0) {
            for (uint32_t lane = 0; lane < 4; ++lane) {
                if ((lanes >> lane) & 1) {
                    exactPixel(x + lane);
                }
            }
        }
    }
    for (; x < width; ++x) {
        exactPixel(x);
    }
}

namespace {

// Four CMYK pixels widened to 16-bit lanes to R, G, B and a leftover fourth lane each: per
// channel, white = 255 - K and white - ink x white / 255, where the product is at most 65025
// and (p + 1 + (p >> 8)) >> 8 is p / 255 for every such p.
__attribute__((target("avx2,fma"))) inline __m256i CmykToRgbxLanes(__m256i ink) {
    // Each pixel's K (16-bit lane 3 of its four) spread over its four lanes.
    const __m256i spreadBlack =
        _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7, 6, 7,
                         6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
    const __m256i white =
        _mm256_sub_epi16(_mm256_set1_epi16(255), _mm256_shuffle_epi8(ink, spreadBlack));
    const __m256i product = _mm256_mullo_epi16(ink, white);
    const __m256i quotient =
        _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(product, _mm256_set1_epi16(1)),
                                           _mm256_srli_epi16(product, 8)),
                          8);
    return _mm256_sub_epi16(white, quotient);
}

} // namespace

// Eight CMYK pixels at max 255 at a time.
__attribute__((target("avx2,fma"))) void CmykRowAvx2(const uint8_t* source, uint8_t* destination,
                                                     uint32_t width) {
    const __m256i zero = _mm256_setzero_si256();
    // R, G, B of each pixel of a 128-bit lane, 12 bytes, its fourth bytes dropped.
    const __m256i dropFourth =
        _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6,
                         8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i pixels =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + std::size_t{4} * x));
        // Within each 128-bit lane: its low two pixels, then its high two, so the pack puts
        // the lane's four pixels back in order.
        const __m256i rgbx =
            _mm256_packus_epi16(CmykToRgbxLanes(_mm256_unpacklo_epi8(pixels, zero)),
                                CmykToRgbxLanes(_mm256_unpackhi_epi8(pixels, zero)));
        const __m256i rgb = _mm256_shuffle_epi8(rgbx, dropFourth);
        uint8_t* d = destination + std::size_t{3} * x;
        const __m128i low = _mm256_castsi256_si128(rgb);
        const __m128i high = _mm256_extracti128_si256(rgb, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), low);
        auto word = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(low, 8)));
        std::memcpy(d + 8, &word, 4);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 12), high);
        word = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(high, 8)));
        std::memcpy(d + 20, &word, 4);
    }
    for (; x < width; ++x) {
        CmykAt255(source + std::size_t{4} * x, destination + std::size_t{3} * x);
    }
}

#else

bool HaveAvx2() {
    return false;
}

#endif

} // namespace neld
