// Per-pixel converters from the device and CIE-based colour spaces to one RGB triple of bytes.
// The row conversion calls them once per pixel, the palette set-up once per entry. Each returns
// 0, or NeldErrArgument when a pointer it needs is missing (then it writes nothing); callers may
// ignore the status. The order of the arithmetic is part of the contract: it decides the bytes.
#pragma once

#include <cstdint>

#include "neld/descriptor.h"
#include "neld/types.h"

struct FilterProc;

namespace neld {

// Four bytes C, M, Y, K in 0..max (max > 0) to R, G, B, in integer arithmetic.
NeldStatus CmykToRgb(const uint8_t* source, uint8_t* destination, uint8_t max, FilterProc* proc);

// Three bytes L (L* x 2.55), a (a* + 128), b (b* + 128); always works at 255, max is unused.
NeldStatus LabToRgb(const uint8_t* source, uint8_t* destination, const ColourParams* params,
                    uint8_t max, FilterProc* proc);

// Three bytes A, B, C in 0..max, through the gammas and the matrix of params.
NeldStatus CalRgbToRgb(const uint8_t* source, uint8_t* destination, const ColourParams* params,
                       uint8_t max, FilterProc* proc);

// One byte A in 0..max; the output is scaled to 255 by the white point's X whatever max is.
NeldStatus CalGrayToRgb(const uint8_t* source, uint8_t* destination, const ColourParams* params,
                        uint8_t max, FilterProc* proc);

// CIE XYZ to linear RGB in 0..max, normalised so that the white point of params maps to
// (max, max, max); components are clamped, and a NaN (0/0) component stays NaN.
void XyzToRgb(const double* xyz, double* rgb, const ColourParams* params, uint8_t max);

// x to the whole power trunc(g + 0.49) (as a signed 16-bit count); the reciprocal when g < 0.
double GammaPower(double x, double g);

} // namespace neld
