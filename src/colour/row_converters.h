// Whole rows through the colour converters, for the row conversion: the bytes are those the
// per-pixel converters give for every input (the tests compare them over whole input domains),
// but what does not change along a row is worked out once per row. None of them allocates;
// the largest keeps about 10 KB of tables on the stack. Source and destination never overlap.
#pragma once

#include <cstdint>

#include "neld/descriptor.h"
#include "neld/types.h"

namespace neld {

// The instruction sets the Lab and CMYK rows can take (SSE2 stands for plain code elsewhere
// than x86; CMYK takes its AVX2 kernel under AVX-512): the best this processor has, unless a
// test asks for another.
enum class RowKernels { Sse2, Avx2, Avx512 };
RowKernels BestRowKernels();

// `width` CMYK pixels of 4 bytes at max 255 to RGB triples; as `CmykToRgb`.
NeldStatus CmykRowToRgb(const uint8_t* source, uint8_t* destination, uint32_t width);
NeldStatus CmykRowToRgbOn(const uint8_t* source, uint8_t* destination, uint32_t width,
                          RowKernels kernels);

// `width` Lab pixels of 3 bytes to RGB triples; as `LabToRgb`.
NeldStatus LabRowToRgb(const uint8_t* source, uint8_t* destination, uint32_t width,
                       const ColourParams* params);
NeldStatus LabRowToRgbOn(const uint8_t* source, uint8_t* destination, uint32_t width,
                         const ColourParams* params, RowKernels kernels);

// `width` calibrated RGB pixels of 3 bytes at 8 bits (max 255) to RGB triples; as `CalRgbToRgb`.
NeldStatus CalRgbRowToRgb(const uint8_t* source, uint8_t* destination, uint32_t width,
                          const ColourParams* params);

// `width` calibrated gray samples at 8 bits (max 255) or 4 bits (max 15, the high half of a
// byte first) to RGB triples; as `CalGrayToRgb` on each sample. Other depths are refused with
// NeldErrArgument and nothing written: 1-bit gray is not converted, and the rest is left alone.
NeldStatus CalGrayRowToRgb(const uint8_t* source, uint8_t* destination, uint32_t width,
                           const ColourParams* params, uint32_t bitsPerComponent);

} // namespace neld
