// Lab and CMYK rows eight pixels at a time on processors with AVX2, for the row
// converters, which check for it once and keep the SSE2 paths for the rest. The bytes are the
// per-pixel converters' for every input (the row tests compare every pixel on both paths).
#pragma once

#include <cstdint>

#include "colour/colour_steps.h"

namespace neld {

// Whether this processor runs the kernels below.
bool HaveAvx2();

#if defined(__x86_64__)
#define NELD_HAVE_AVX2_ROWS 1

// What a Lab row's pixels share on the single-precision path: each channel is
// k[i][0] g(fx) + k[i][1] g(fy) + k[i][2] g(fz) in units of the output byte, and the exact value
// lies within margin[i] of it; the range's bounds as a and b bytes (a* + 128); and what the
// exact conversion of a pixel needs.
struct LabRowAvx2Factors {
    float k[3][3];
    float margin[3];
    float aLow, aHigh, bLow, bHigh;
    double white[3];
    double response[3]; // the matrix applied to the white point
    const NeldF64* range;
};

// Works out the factors and their margins for a row; false where the single-precision path
// does not apply (a range that is NaN or upside down, or magnitudes so large that the margins
// would be of no use), and such rows take the SSE2 path.
bool PrepareLabRowAvx2(const double* white, const double* response, const NeldF64* range,
                       LabRowAvx2Factors& factors);

// `width` Lab pixels of 3 bytes to RGB triples, as LabToRgb.
void LabRowAvx2(const uint8_t* source, uint8_t* destination, uint32_t width,
                const LabRowAvx2Factors& factors);

// The float channels (R, G, B for each pixel, before truncation) that LabRowAvx2 decides
// from, for the first width / 8 groups of eight pixels: the tests hold them to the margins.
void LabRowAvx2Channels(const uint8_t* source, float* channels, uint32_t width,
                        const LabRowAvx2Factors& factors);

// `width` CMYK pixels of 4 bytes at max 255 to RGB triples, as CmykToRgb.
void CmykRowAvx2(const uint8_t* source, uint8_t* destination, uint32_t width);
#endif

} // namespace neld
