// The processor checks and the AVX2 CMYK rows. Each function carries its own target attribute,
// so that nothing of this file (nor an inline function it instantiates) runs on a processor
// without AVX2 unless HaveAvx2() said yes.
#include "colour/vector_rows.h"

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

bool HaveAvx512() {
#if defined(CPU_FEATURE_ACTIVE)
    return HaveAvx2() && CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&
           CPU_FEATURE_ACTIVE(AVX512_VBMI);
#else
    return HaveAvx2() && __builtin_cpu_supports("avx512f") != 0 &&
           __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vbmi") != 0;
#endif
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
        steps::CmykAt255(source + std::size_t{4} * x, destination + std::size_t{3} * x);
    }
}

#else

bool HaveAvx2() {
    return false;
}

bool HaveAvx512() {
    return false;
}

#endif

} // namespace neld
