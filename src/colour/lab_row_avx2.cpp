// Lab rows eight pixels at a time in single precision on processors with AVX2. Each channel is
// worked out in float together with a margin that the exact double-precision value is proven
// to lie within (lab_row_margins.cpp); a pixel whose channel bytes could differ anywhere inside
// that margin is converted again exactly, so every byte is the exact conversion's.
//
// Every function carries its own target attribute, so that nothing of this file (nor an inline
// function it instantiates) runs on a processor without AVX2 unless HaveAvx2() said yes.
#include <cstring>

#include "colour/vector_rows.h"

#if defined(NELD_HAVE_AVX2_ROWS)
#include <immintrin.h>

namespace neld {

using namespace lab_float;

namespace {

// The row's constants, each in every lane.
struct Lanes {
    __m256 k[3][3];
    __m256 margin[3];
    __m256 aLow, aHigh, bLow, bHigh;
};

__attribute__((target("avx2,fma"))) Lanes LanesOf(const LabRowFactors& f) {
    Lanes lanes{};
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
        _mm256_fmadd_ps(t, _mm256_set1_ps(kLinearSlope), _mm256_set1_ps(kLinearAt));
    return _mm256_blendv_ps(linear, cube, _mm256_cmp_ps(t, _mm256_set1_ps(kCubeFrom), _CMP_GE_OQ));
}

// A term from its bytes: clamped to the range's bounds, then scaled and shifted.
__attribute__((target("avx2,fma"))) inline __m256 Term(__m256 bytes, __m256 low, __m256 high,
                                                       float per, float at) {
    return _mm256_fmadd_ps(_mm256_min_ps(_mm256_max_ps(bytes, low), high), _mm256_set1_ps(per),
                           _mm256_set1_ps(at));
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
__attribute__((target("avx2,fma"))) inline void Channels(const uint8_t* s, const Lanes& lanes,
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
    const __m256 fy = _mm256_fmadd_ps(l, _mm256_set1_ps(kFyPerByte), _mm256_set1_ps(kFyAtZero));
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

// Eight pixels: the bytes of both ends of each channel's margin, the high ends stored. Where
// the ends agree, the exact value has the same bytes; returns the pixels (bit p for pixel p)
// where they do not.
__attribute__((target("avx2,fma"))) inline uint32_t EightPixels(const uint8_t* s, uint8_t* d,
                                                                const Lanes& lanes) {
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
    // Bit p of each half's R, G, B quarters stands for its pixel p.
    const uint32_t pixels = (differ | differ >> 4 | differ >> 8) & 0x000F000Fu;
    return (pixels | pixels >> 12) & 0xFFu;
}

// Up to eight pixels: a group of fewer goes through a group of eight made black beyond them.
__attribute__((target("avx2,fma"))) inline uint32_t
UpToEightPixels(const uint8_t* s, uint8_t* d, uint32_t count, const Lanes& lanes) {
    if (count == 8) {
        return EightPixels(s, d, lanes);
    }
    uint8_t in[24] = {};
    uint8_t out[24];
    std::memcpy(in, s, std::size_t{3} * count);
    const uint32_t undecided = EightPixels(in, out, lanes);
    std::memcpy(d, out, std::size_t{3} * count);
    return undecided;
}

} // namespace

__attribute__((target("avx2,fma"))) void LabRowAvx2(const uint8_t* source, uint8_t* destination,
                                                    uint32_t width, const LabRowFactors& f) {
    const Lanes lanes = LanesOf(f);
    LabRowInGroups<8, 1>(
        source, destination, width,
        [&](const uint8_t* s, uint8_t* d, uint32_t count)
            __attribute__((target("avx2,fma"))) { return UpToEightPixels(s, d, count, lanes); },
        [&](const uint32_t* x, uint32_t) __attribute__((target("avx2,fma"))) {
            const std::size_t at = std::size_t{3} * x[0];
            LabPixelExactly(source + at, destination + at, f);
        });
}

__attribute__((target("avx2,fma"))) void
LabRowAvx2Channels(const uint8_t* source, float* channels, uint32_t width, const LabRowFactors& f) {
    const Lanes lanes = LanesOf(f);
    LabChannelsInGroups<8>(
        source, channels,
        width, [&](const uint8_t* s, float(&out)[3][8]) __attribute__((target("avx2,fma"))) {
            __m256 v[3];
            Channels(s, lanes, v);
            for (int i = 0; i < 3; ++i) {
                _mm256_store_ps(out[i], v[i]);
            }
        });
}

} // namespace neld

#endif
