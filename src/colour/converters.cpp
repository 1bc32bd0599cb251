// Colour-space converters. Everything is computed in double precision in the order written,
// and results are truncated toward zero: hosts see the bytes, so the order is not ours to change.
#include "colour/converters.h"

#include "colour/colour_steps.h"

namespace neld {

using namespace steps;

double GammaPower(double x, double g) {
    // The count is a signed 16-bit number, as stored files were converted with it; a gamma so
    // large that it does not fit 32 bits (or NaN) counts as 0, the x86 conversion's low bits.
    const double whole = g + 0.49;
    int32_t wide = 0;
    if (whole > -2147483648.0 && whole < 2147483648.0) {
        wide = static_cast<int32_t>(whole);
    }
    const auto n = static_cast<int16_t>(wide);
    const int32_t count = n < 0 ? -static_cast<int32_t>(n) : n;
    double r = 1.0;
    for (int32_t i = 0; i < count; ++i) {
        r *= x;
    }
    return g < 0.0 ? 1.0 / r : r;
}

void XyzToRgb(const double* xyz, double* rgb, const ColourParams* params, uint8_t max) {
    double response[3];
    WhiteResponse(params, response);
    XyzToRgbAgainst(xyz, response, max, rgb);
}

NeldStatus CmykToRgb(const uint8_t* source, uint8_t* destination, uint8_t max,
                     FilterProc* /*proc*/) {
    if (source == nullptr || destination == nullptr) {
        return NeldErrArgument;
    }
    if (max == 255) {
        CmykAt255(source, destination);
        return NeldOk;
    }
    // No caller passes 0; every sample in 0..0 then stands for no ink and no light.
    const int32_t top = max;
    destination[0] = top == 0 ? 0 : CmykChannel(source[0], source[3], top);
    destination[1] = top == 0 ? 0 : CmykChannel(source[1], source[3], top);
    destination[2] = top == 0 ? 0 : CmykChannel(source[2], source[3], top);
    return NeldOk;
}

NeldStatus LabToRgb(const uint8_t* source, uint8_t* destination, const ColourParams* params,
                    uint8_t /*max*/, FilterProc* /*proc*/) {
    if (source == nullptr || destination == nullptr || params == nullptr) {
        return NeldErrArgument;
    }
    double white[3];
    WhitePoint(params, white);
    double xyz[3];
    LabToXyz(LabLightnessOf(source[0]), LabATerm(source[1], params->u.lab.range),
             LabBTerm(source[2], params->u.lab.range), white, xyz);
    double response[3];
    WhiteResponse(params, response);
    StoreXyzAsRgb(xyz, response, 255.0, destination);
    return NeldOk;
}

NeldStatus CalRgbToRgb(const uint8_t* source, uint8_t* destination, const ColourParams* params,
                       uint8_t max, FilterProc* /*proc*/) {
    if (source == nullptr || destination == nullptr || params == nullptr) {
        return NeldErrArgument;
    }
    double p[3];
    for (int i = 0; i < 3; ++i) {
        p[i] = CalRgbComponent(source[i], max, params->u.cal.gamma[i]);
    }
    double xyz[3];
    CalRgbToXyz(params->u.cal.matrix, p, xyz);
    double response[3];
    WhiteResponse(params, response);
    StoreXyzAsRgb(xyz, response, max, destination);
    return NeldOk;
}

NeldStatus CalGrayToRgb(const uint8_t* source, uint8_t* destination, const ColourParams* params,
                        uint8_t max, FilterProc* /*proc*/) {
    if (source == nullptr || destination == nullptr || params == nullptr) {
        return NeldErrArgument;
    }
    // The white point's X scales the result, and the output is at 255 whatever max is.
    const double v = GammaPower(source[0] / static_cast<double>(max), params->u.cal.gamma[0]) *
                     params->whitePoint[0] * 255.0;
    const uint8_t byte = TruncateToByte(Clamp(v, 0.0, 255.0));
    destination[0] = destination[1] = destination[2] = byte;
    return NeldOk;
}

} // namespace neld
