// Lab rows sixteen pixels at a time in single precision on processors with AVX-512: the AVX2
// kernel's operations lane by lane (so its margins hold here too), with whole-register byte
// permutes for the pixels' bytes and masks for black pixels and the last pixels of a row.
//
// Every function carries its own target attribute, so that nothing of this file (nor an inline
// function it instantiates) runs on a processor without AVX-512 unless HaveAvx512() said yes.
#include "colour/vector_rows.h"

#if defined(NELD_HAVE_AVX2_ROWS)
#include <immintrin.h>

// GCC takes the deliberately undefined register that the AVX-512 intrinsics start from for an
// uninitialised variable.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#define NELD_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx2,fma")))

namespace neld {

using namespace lab_float;

namespace {

// The row's constants, each in every lane.
struct Lanes {
    __m512 k[3][3];
    __m512 margin[3];
    __m512 aLow, aHigh, bLow, bHigh;
};

NELD_AVX512 Lanes LanesOf(const LabRowFactors& f) {
    Lanes lanes{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            lanes.k[i][j] = _mm512_set1_ps(f.k[i][j]);
        }
        lanes.margin[i] = _mm512_set1_ps(f.margin[i]);
    }
    lanes.aLow = _mm512_set1_ps(f.aLow);
    lanes.aHigh = _mm512_set1_ps(f.aHigh);
    lanes.bLow = _mm512_set1_ps(f.bLow);
    lanes.bHigh = _mm512_set1_ps(f.bHigh);
    return lanes;
}

// g(t) on sixteen lanes, 0 where `lit` is clear.
NELD_AVX512 inline __m512 Inverse(__m512 t, __mmask16 lit) {
    const __m512 cube = _mm512_mul_ps(_mm512_mul_ps(t, t), t);
    const __m512 linear =
        _mm512_maskz_fmadd_ps(lit, t, _mm512_set1_ps(kLinearSlope), _mm512_set1_ps(kLinearAt));
    return _mm512_mask_blend_ps(
        _mm512_mask_cmp_ps_mask(lit, t, _mm512_set1_ps(kCubeFrom), _CMP_GE_OQ), linear, cube);
}

NELD_AVX512 inline __m512 Term(__m512 bytes, __m512 low, __m512 high, float per, float at) {
    return _mm512_fmadd_ps(_mm512_min_ps(_mm512_max_ps(bytes, low), high), _mm512_set1_ps(per),
                           _mm512_set1_ps(at));
}

// Byte `first` of each of sixteen pixels (at 3p + first) as floats.
NELD_AVX512 inline __m512 Spread(__m512i bytes, int first) {
    const __m512i order = _mm512_add_epi32(
        _mm512_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45),
        _mm512_set1_epi32(first));
    // Only each lane's lowest byte is taken; the others are cleared.
    return _mm512_cvtepi32_ps(_mm512_maskz_permutexvar_epi8(0x1111111111111111, order, bytes));
}

// Sixteen pixels' channels (R, G, B), in float, from the 48 bytes of `pixels`.
NELD_AVX512 inline void Channels(__m512i pixels, const Lanes& lanes, __m512 (&v)[3]) {
    const __m512 l = Spread(pixels, 0);
    const __m512 a = Spread(pixels, 1);
    const __m512 b = Spread(pixels, 2);
    const __mmask16 lit = _mm512_cmp_ps_mask(l, _mm512_set1_ps(2.5f), _CMP_GE_OQ);
    const __m512 fy = _mm512_fmadd_ps(l, _mm512_set1_ps(kFyPerByte), _mm512_set1_ps(kFyAtZero));
    const __m512 gx =
        Inverse(_mm512_add_ps(fy, Term(a, lanes.aLow, lanes.aHigh, kATermPer, kATermAt)), lit);
    const __m512 gy = Inverse(fy, lit);
    const __m512 gz =
        Inverse(_mm512_sub_ps(fy, Term(b, lanes.bLow, lanes.bHigh, kBTermPer, kBTermAt)), lit);
    const auto channel = [&](const __m512(&k)[3]) NELD_AVX512 {
        return _mm512_fmadd_ps(k[0], gx, _mm512_fmadd_ps(k[1], gy, _mm512_mul_ps(k[2], gz)));
    };
    v[0] = channel(lanes.k[0]);
    v[1] = channel(lanes.k[1]);
    v[2] = channel(lanes.k[2]);
}

// Three channels as bytes, truncated and clamped to 0..255 by saturation: in each quarter, its
// four pixels' R, then G, then B, then B again.
NELD_AVX512 inline __m512i Bytes(__m512i r, __m512i g, __m512i b) {
    return _mm512_packus_epi16(_mm512_packs_epi32(r, g), _mm512_packs_epi32(b, b));
}

// Where Bytes puts byte j of the 48 output bytes: pixel j / 3 is pixel j / 3 % 4 of quarter
// j / 12, channel j % 3.
constexpr struct RgbOrder {
    char at[64];
    constexpr RgbOrder() : at{} {
        for (int j = 0; j < 48; ++j) {
            const int pixel = j / 3;
            at[j] = static_cast<char>(16 * (pixel / 4) + 4 * (j % 3) + pixel % 4);
        }
    }
} kRgbOrder;

// Up to sixteen pixels (`count`), the bytes beyond them read as 0 (black) and never written:
// the bytes of both ends of each channel's margin, the high ends stored. Where the ends agree,
// the exact value has the same bytes; returns the pixels (bit p for pixel p) where they do not.
NELD_AVX512 inline uint32_t SixteenPixels(const uint8_t* s, uint8_t* d, uint32_t count,
                                          const Lanes& lanes) {
    const __mmask64 used = (uint64_t{1} << (3 * count)) - 1;
    __m512 v[3];
    Channels(_mm512_maskz_loadu_epi8(used, s), lanes, v);
    const auto low = [&](int i) NELD_AVX512 {
        return _mm512_cvttps_epi32(_mm512_sub_ps(v[i], lanes.margin[i]));
    };
    const auto high = [&](int i) NELD_AVX512 {
        return _mm512_cvttps_epi32(_mm512_add_ps(v[i], lanes.margin[i]));
    };
    const __m512i lowBytes = Bytes(low(0), low(1), low(2));
    const __m512i highBytes = Bytes(high(0), high(1), high(2));
    const __m512i rgb = _mm512_permutexvar_epi8(
        _mm512_loadu_si512(static_cast<const void*>(kRgbOrder.at)), highBytes);
    if (count == 16) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm512_castsi512_si256(rgb));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), _mm512_extracti32x4_epi32(rgb, 2));
    } else {
        _mm512_mask_storeu_epi8(d, used, rgb);
    }
    // Bit p of quarter q's R, G and B (at 16q + p, + 4, + 8) stands for its pixel p; the
    // quarters' four bits are then gathered at 4q.
    const uint64_t differ = _mm512_cmpneq_epi8_mask(lowBytes, highBytes);
    const uint64_t pixels = (differ | differ >> 4 | differ >> 8) & 0x000F000F000F000Fu;
    return static_cast<uint32_t>((pixels | pixels >> 12 | pixels >> 24 | pixels >> 36) & 0xFFFFu);
}

NELD_AVX512 inline __m512d Broadcast(double v) {
    return _mm512_set1_pd(v);
}

// steps::Clamp on eight lanes: below lo becomes lo, otherwise above hi becomes hi, NaN stays.
NELD_AVX512 inline __m512d Clamp(__m512d v, double lo, double hi) {
    const __m512d upper =
        _mm512_mask_blend_pd(_mm512_cmp_pd_mask(v, Broadcast(hi), _CMP_GT_OQ), v, Broadcast(hi));
    return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(v, Broadcast(lo), _CMP_LT_OQ), upper,
                                Broadcast(lo));
}

// steps::LabInverse on eight lanes.
NELD_AVX512 inline __m512d ExactInverse(__m512d t) {
    using namespace steps;
    const __m512d cube = _mm512_mul_pd(_mm512_mul_pd(t, t), t);
    const __m512d linear =
        _mm512_mul_pd(_mm512_sub_pd(t, Broadcast(kLabLinearOffset)), Broadcast(kLabLinearSlope));
    return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(t, Broadcast(kLabCubeFrom), _CMP_GE_OQ), linear,
                                cube);
}

} // namespace

NELD_AVX512 void LabPixelsExactlyAvx512(const uint8_t* source, uint8_t* destination,
                                        const uint32_t* x, uint32_t count, const LabRowFactors& f) {
    // Lanes past `count` repeat the first pixel, and are not stored.
    alignas(32) int32_t samples[3][8];
    alignas(64) double fy[8];
    alignas(64) double gy[8];
    __mmask8 lit = 0;
    for (uint32_t j = 0; j < 8; ++j) {
        const uint8_t* s = source + std::size_t{3} * x[j < count ? j : 0];
        const steps::LabLightness& lightness = steps::kLabLightness[s[0]];
        for (int i = 0; i < 3; ++i) {
            samples[i][j] = s[i];
        }
        fy[j] = lightness.fy;
        gy[j] = lightness.gy;
        lit = static_cast<__mmask8>(lit | (lightness.black ? 0 : 1) << j);
    }
    const auto sample = [&](int i) NELD_AVX512 {
        return _mm512_sub_pd(
            _mm512_cvtepi32_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(samples[i]))),
            Broadcast(128.0));
    };
    // steps::LabATerm, LabBTerm and LabToXyz.
    const NeldF64* range = f.range;
    const __m512d aTerm = _mm512_div_pd(Clamp(sample(1), range[0], range[1]), Broadcast(500.0));
    const __m512d bTerm = _mm512_div_pd(Clamp(sample(2), range[2], range[3]), Broadcast(200.0));
    const __m512d l = _mm512_load_pd(fy);
    const __m512d xyz[3] = {
        _mm512_maskz_mul_pd(lit, Broadcast(f.white[0]), ExactInverse(_mm512_add_pd(l, aTerm))),
        _mm512_maskz_mul_pd(lit, Broadcast(f.white[1]), _mm512_load_pd(gy)),
        _mm512_maskz_mul_pd(lit, Broadcast(f.white[2]), ExactInverse(_mm512_sub_pd(l, bTerm))),
    };
    // steps::StoreXyzAsRgb at 255: MatrixRow, the division by the response, Clamp and
    // TruncateToByte (NaN gives 0).
    alignas(32) int32_t rgb[3][8];
    for (int i = 0; i < 3; ++i) {
        const double* m = NeldInit + 3 * i;
        const __m512d row = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(Broadcast(m[0]), xyz[0]),
                                                        _mm512_mul_pd(Broadcast(m[1]), xyz[1])),
                                          _mm512_mul_pd(Broadcast(m[2]), xyz[2]));
        const __m512d v =
            Clamp(_mm512_mul_pd(_mm512_div_pd(row, Broadcast(f.response[i])), Broadcast(255.0)),
                  0.0, 255.0);
        _mm256_store_si256(
            reinterpret_cast<__m256i*>(rgb[i]),
            _mm512_maskz_cvttpd_epi32(_mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_GE_OQ), v));
    }
    for (uint32_t j = 0; j < count; ++j) {
        uint8_t* d = destination + std::size_t{3} * x[j];
        for (int i = 0; i < 3; ++i) {
            d[i] = static_cast<uint8_t>(rgb[i][j]);
        }
    }
}

NELD_AVX512 void LabRowAvx512(const uint8_t* source, uint8_t* destination, uint32_t width,
                              const LabRowFactors& f) {
    const Lanes lanes = LanesOf(f);
    LabRowInGroups<16, 8>(
        source, destination, width,
        [&](const uint8_t* s, uint8_t* d, uint32_t count)
            NELD_AVX512 { return SixteenPixels(s, d, count, lanes); },
        [&](const uint32_t* x, uint32_t count)
            NELD_AVX512 { LabPixelsExactlyAvx512(source, destination, x, count, f); });
}

NELD_AVX512 void LabRowAvx512Channels(const uint8_t* source, float* channels, uint32_t width,
                                      const LabRowFactors& f) {
    const Lanes lanes = LanesOf(f);
    LabChannelsInGroups<16>(
        source, channels, width, [&](const uint8_t* s, float(&out)[3][16]) NELD_AVX512 {
            __m512 v[3];
            Channels(_mm512_maskz_loadu_epi8((uint64_t{1} << 48) - 1, s), lanes, v);
            for (int i = 0; i < 3; ++i) {
                _mm512_store_ps(out[i], v[i]);
            }
        });
}

} // namespace neld

#endif
