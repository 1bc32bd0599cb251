// Lab and CMYK rows four and eight pixels at a time on processors with AVX2, for the row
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

// What a Lab row's pixels share: the parameters worked out for the row, and the a and b
// terms of every byte.
struct LabRowFactors {
    double white[3];
    double response[3];  // the matrix applied to the white point
    const double* aTerm; // 256 entries
    const double* bTerm;
};

// Whether LabRowAvx2 gives the exact bytes for these factors: every product stays finite and
// normal where it decides a byte. Rows that fail take the SSE2 path.
bool LabRowAvx2Applies(const LabRowFactors& factors);

// `width` Lab pixels of 3 bytes to RGB triples, as LabToRgb.
void LabRowAvx2(const uint8_t* source, uint8_t* destination, uint32_t width,
                const LabRowFactors& factors);

// `width` CMYK pixels of 4 bytes at max 255 to RGB triples, as CmykToRgb.
void CmykRowAvx2(const uint8_t* source, uint8_t* destination, uint32_t width);
#endif

} // namespace neld
