// Row converters: the per-pixel steps with their row invariants hoisted. Per-sample results
// that depend on one byte are kept in tables of 256, filled by the very steps the per-pixel
// converters use, once the row is long enough to repay the filling.
#include "colour/row_converters.h"

#include <emmintrin.h>

#include <bit>
#include <cstring>

#include "colour/colour_steps.h"
#include "colour/converters.h"
#include "colour/vector_rows.h"

namespace neld {

using namespace steps;

namespace {

// Below this many pixels a row converts pixel by pixel: 256 table entries would cost more.
constexpr uint32_t kTableWidth = 256;

// The CIE families' row loop: 3 source bytes to XYZ by toXyz, then to RGB bytes at 255. A
// pixel equal to the one before it takes that pixel's result, which depends on the samples
// alone: flat areas cost a comparison a pixel.
template <typename ToXyz>
void StoreEach(const uint8_t* source, uint8_t* destination, uint32_t width, const double* response,
               ToXyz toXyz) {
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* s = source + 3 * x;
        if (x != 0 && s[0] == s[-3] && s[1] == s[-2] && s[2] == s[-1]) {
            uint8_t* d = destination + 3 * x;
            d[0] = d[-3];
            d[1] = d[-2];
            d[2] = d[-1];
            continue;
        }
        double xyz[3];
        toXyz(source + 3 * x, xyz);
        StoreXyzAsRgb(xyz, response, 255.0, destination + 3 * x);
    }
}

#if defined(__SSE2__)
// Two pixels' XYZ, one pixel per lane.
struct XyzPair {
    __m128d x, y, z;
};

// Where the mask is set, a; elsewhere b.
inline __m128d Select(__m128d mask, __m128d a, __m128d b) {
    return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}

// MatrixRow, Clamp and TruncateToByte on two pixels at once: the same operations in the same
// order, so the bytes are those of StoreXyzAsRgb at 255.
inline void StoreXyzPairAsRgb(const XyzPair& xyz, const double* response, uint8_t* destination) {
    const __m128d top = _mm_set1_pd(255.0);
    const __m128d zero = _mm_setzero_pd();
    int32_t bytes[3][4];
    for (int i = 0; i < 3; ++i) {
        const double* m = NeldInit + 3 * i;
        const __m128d row = _mm_add_pd(
            _mm_add_pd(_mm_mul_pd(_mm_set1_pd(m[0]), xyz.x), _mm_mul_pd(_mm_set1_pd(m[1]), xyz.y)),
            _mm_mul_pd(_mm_set1_pd(m[2]), xyz.z));
        __m128d v = _mm_mul_pd(_mm_div_pd(row, _mm_set1_pd(response[i])), top);
        // Below 0 becomes 0, otherwise above 255 becomes 255; NaN stays, and gives 0 below.
        v = Select(_mm_cmplt_pd(v, zero), zero, Select(_mm_cmpgt_pd(v, top), top, v));
        // The conversion gives lanes 0 and 1; the 64-bit mask lanes are narrowed to match.
        const __m128i valid =
            _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpge_pd(v, zero)), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes[i]),
                         _mm_and_si128(_mm_cvttpd_epi32(v), valid));
    }
    for (int pixel = 0; pixel < 2; ++pixel) {
        for (int i = 0; i < 3; ++i) {
            destination[3 * pixel + i] = static_cast<uint8_t>(bytes[i][pixel]);
        }
    }
}

// StoreEach two pixels at a time, toXyzPair giving both pixels' XYZ from their 6 source bytes;
// a pair repeating the pixel before it is copied, so that flat areas stay cheap.
template <typename ToXyzPair, typename ToXyz>
void StorePairs(const uint8_t* source, uint8_t* destination, uint32_t width, const double* response,
                ToXyzPair toXyzPair, ToXyz toXyz) {
    uint32_t x = 0;
    for (; x + 2 <= width; x += 2) {
        const uint8_t* s = source + std::size_t{3} * x;
        uint8_t* d = destination + std::size_t{3} * x;
        if (x != 0 && std::memcmp(s, s - 3, 3) == 0 && std::memcmp(s + 3, s - 3, 3) == 0) {
            std::memcpy(d, d - 3, 3);
            std::memcpy(d + 3, d - 3, 3);
            continue;
        }
        StoreXyzPairAsRgb(toXyzPair(s), response, d);
    }
    if (x < width) {
        double xyz[3];
        toXyz(source + std::size_t{3} * x, xyz);
        StoreXyzAsRgb(xyz, response, 255.0, destination + std::size_t{3} * x);
    }
}

inline __m128d Pair(const double* table, uint8_t first, uint8_t second) {
    return _mm_set_pd(table[second], table[first]);
}

// LabInverse on both lanes, both segments worked out and the right one selected.
inline __m128d LabInversePair(__m128d t) {
    const __m128d cube = _mm_mul_pd(_mm_mul_pd(t, t), t);
    const __m128d linear =
        _mm_mul_pd(_mm_sub_pd(t, _mm_set1_pd(kLabLinearOffset)), _mm_set1_pd(kLabLinearSlope));
    return Select(_mm_cmpge_pd(t, _mm_set1_pd(kLabCubeFrom)), cube, linear);
}
#endif

#if defined(__SSE2__)
// Four CMYK pixels at max 255 to RGB, the fourth byte of each pixel left over (garbage). Per
// channel, white = 255 - K and white - ink x white / 255 in 16-bit lanes, where the product is
// at most 65025 and (p + 1 + (p >> 8)) >> 8 is p / 255 for every such p.
inline __m128i CmykQuadToRgbx(__m128i pixels) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i max = _mm_set1_epi16(255);
    const __m128i one = _mm_set1_epi16(1);
    const auto convert = [&](__m128i ink) {
        __m128i black = _mm_shufflelo_epi16(ink, _MM_SHUFFLE(3, 3, 3, 3));
        black = _mm_shufflehi_epi16(black, _MM_SHUFFLE(3, 3, 3, 3));
        const __m128i white = _mm_sub_epi16(max, black);
        const __m128i product = _mm_mullo_epi16(ink, white);
        const __m128i quotient = _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(product, one), _mm_srli_epi16(product, 8)), 8);
        return _mm_sub_epi16(white, quotient);
    };
    const __m128i low = convert(_mm_unpacklo_epi8(pixels, zero));
    const __m128i high = convert(_mm_unpackhi_epi8(pixels, zero));
    return _mm_packus_epi16(low, high);
}
#endif

} // namespace

RowKernels BestRowKernels() {
    if (HaveAvx512()) {
        return RowKernels::Avx512;
    }
    return HaveAvx2() ? RowKernels::Avx2 : RowKernels::Sse2;
}

NeldStatus CmykRowToRgb(const uint8_t* source, uint8_t* destination, uint32_t width) {
    return CmykRowToRgbOn(source, destination, width, BestRowKernels());
}

NeldStatus CmykRowToRgbOn(const uint8_t* source, uint8_t* destination, uint32_t width,
                          RowKernels kernels) {
    if (source == nullptr || destination == nullptr) {
        return NeldErrArgument;
    }
#if defined(NELD_HAVE_AVX2_ROWS)
    if (kernels != RowKernels::Sse2) {
        CmykRowAvx2(source, destination, width);
        return NeldOk;
    }
#endif
    uint32_t x = 0;
#if defined(__SSE2__)
    // Each pixel's four bytes are stored 3 bytes apart, the stray fourth byte landing on the
    // next pixel's first, which that store then overwrites: a pixel must follow the quad.
    for (; x + 4 < width; x += 4) {
        const __m128i pixels =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + std::size_t{4} * x));
        alignas(16) uint8_t rgbx[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(rgbx), CmykQuadToRgbx(pixels));
        uint8_t* d = destination + std::size_t{3} * x;
        for (int i = 0; i < 4; ++i) {
            std::memcpy(d + 3 * i, rgbx + 4 * i, 4);
        }
    }
#endif
    for (; x < width; ++x) {
        CmykAt255(source + std::size_t{4} * x, destination + std::size_t{3} * x);
    }
    return NeldOk;
}

NeldStatus LabRowToRgb(const uint8_t* source, uint8_t* destination, uint32_t width,
                       const ColourParams* params) {
    return LabRowToRgbOn(source, destination, width, params, BestRowKernels());
}

NeldStatus LabRowToRgbOn(const uint8_t* source, uint8_t* destination, uint32_t width,
                         const ColourParams* params, RowKernels kernels) {
    if (source == nullptr || destination == nullptr || params == nullptr) {
        return NeldErrArgument;
    }
    double white[3];
    WhitePoint(params, white);
    double response[3];
    WhiteResponse(params, response);
    const NeldF64* range = params->u.lab.range;
#if defined(NELD_HAVE_AVX2_ROWS)
    // Its set-up is a few dozen operations, so it pays from one group of eight pixels.
    LabRowFactors factors{};
    if (kernels != RowKernels::Sse2 && width >= 8 &&
        PrepareLabRow(white, response, range, factors)) {
        if (kernels == RowKernels::Avx512) {
            LabRowAvx512(source, destination, width, factors);
        } else {
            LabRowAvx2(source, destination, width, factors);
        }
        return NeldOk;
    }
#else
    (void)kernels;
#endif
    if (width < kTableWidth) {
        StoreEach(source, destination, width, response, [&](const uint8_t* s, double* xyz) {
            LabToXyz(kLabLightness[s[0]], LabATerm(s[1], range), LabBTerm(s[2], range), white, xyz);
        });
        return NeldOk;
    }
    double aTerm[256];
    double bTerm[256];
    for (uint32_t v = 0; v < 256; ++v) {
        const auto byte = static_cast<uint8_t>(v);
        aTerm[v] = LabATerm(byte, range);
        bTerm[v] = LabBTerm(byte, range);
    }
    const auto toXyz = [&](const uint8_t* s, double* xyz) {
        LabToXyz(kLabLightness[s[0]], aTerm[s[1]], bTerm[s[2]], white, xyz);
    };
#if defined(__SSE2__)
    // The lightness table split by field, and black as an all-ones lane mask.
    double fy[256];
    double gy[256];
    double black[256];
    for (uint32_t v = 0; v < 256; ++v) {
        fy[v] = kLabLightness[v].fy;
        gy[v] = kLabLightness[v].gy;
        black[v] = kLabLightness[v].black ? std::bit_cast<double>(~uint64_t{0}) : 0.0;
    }
    const auto toXyzPair = [&](const uint8_t* s) {
        const __m128d l = Pair(fy, s[0], s[3]);
        const __m128d isBlack = Pair(black, s[0], s[3]);
        const __m128d zero = _mm_setzero_pd();
        const __m128d x = _mm_mul_pd(_mm_set1_pd(white[0]),
                                     LabInversePair(_mm_add_pd(l, Pair(aTerm, s[1], s[4]))));
        const __m128d y = _mm_mul_pd(_mm_set1_pd(white[1]), Pair(gy, s[0], s[3]));
        const __m128d z = _mm_mul_pd(_mm_set1_pd(white[2]),
                                     LabInversePair(_mm_sub_pd(l, Pair(bTerm, s[2], s[5]))));
        return XyzPair{Select(isBlack, zero, x), Select(isBlack, zero, y),
                       Select(isBlack, zero, z)};
    };
    StorePairs(source, destination, width, response, toXyzPair, toXyz);
#else
    StoreEach(source, destination, width, response, toXyz);
#endif
    return NeldOk;
}

NeldStatus CalRgbRowToRgb(const uint8_t* source, uint8_t* destination, uint32_t width,
                          const ColourParams* params) {
    if (source == nullptr || destination == nullptr || params == nullptr) {
        return NeldErrArgument;
    }
    double response[3];
    WhiteResponse(params, response);
    const double gamma[3] = {params->u.cal.gamma[0], params->u.cal.gamma[1],
                             params->u.cal.gamma[2]};
    const NeldF64* matrix = params->u.cal.matrix;
    if (width < kTableWidth) {
        StoreEach(source, destination, width, response, [&](const uint8_t* s, double* xyz) {
            const double p[3] = {CalRgbComponent(s[0], 255.0, gamma[0]),
                                 CalRgbComponent(s[1], 255.0, gamma[1]),
                                 CalRgbComponent(s[2], 255.0, gamma[2])};
            CalRgbToXyz(matrix, p, xyz);
        });
        return NeldOk;
    }
    double powered[3][256];
    for (int i = 0; i < 3; ++i) {
        for (uint32_t v = 0; v < 256; ++v) {
            powered[i][v] = CalRgbComponent(static_cast<uint8_t>(v), 255.0, gamma[i]);
        }
    }
    StoreEach(source, destination, width, response, [&](const uint8_t* s, double* xyz) {
        const double p[3] = {powered[0][s[0]], powered[1][s[1]], powered[2][s[2]]};
        CalRgbToXyz(matrix, p, xyz);
    });
    return NeldOk;
}

NeldStatus CalGrayRowToRgb(const uint8_t* source, uint8_t* destination, uint32_t width,
                           const ColourParams* params, uint32_t bitsPerComponent) {
    if (source == nullptr || destination == nullptr || params == nullptr ||
        (bitsPerComponent != 8 && bitsPerComponent != 4)) {
        return NeldErrArgument;
    }
    // The output depends on the sample alone: one conversion per sample value.
    const uint32_t values = bitsPerComponent == 8 ? 256 : 16;
    const auto max = static_cast<uint8_t>(values - 1);
    if (bitsPerComponent == 8 && width < kTableWidth) {
        for (uint32_t x = 0; x < width; ++x) {
            CalGrayToRgb(source + x, destination + 3 * x, params, max, nullptr);
        }
        return NeldOk;
    }
    uint8_t grey[256][3];
    for (uint32_t v = 0; v < values; ++v) {
        const auto sample = static_cast<uint8_t>(v);
        CalGrayToRgb(&sample, grey[v], params, max, nullptr);
    }
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t b = bitsPerComponent == 8 ? source[x]
                          : x % 2 == 0          ? static_cast<uint8_t>(source[x / 2] >> 4)
                                                : static_cast<uint8_t>(source[x / 2] & 0x0F);
        uint8_t* d = destination + 3 * x;
        d[0] = grey[b][0];
        d[1] = grey[b][1];
        d[2] = grey[b][2];
    }
    return NeldOk;
}

} // namespace neld
