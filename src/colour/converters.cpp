// Colour-space converters. Everything is computed in double precision in the order written,
// and results are truncated toward zero: hosts see the bytes, so the order is not ours to change.
#include "colour/converters.h"

#include <array>
#include <cstddef>

#include "neld/maths.h"

namespace neld {

namespace {

// The XYZ-to-RGB matrix, rows R, G, B, as the constants table holds it.
constexpr const double* kXyzToRgb = NeldInit;

// A clamped component (0..255, or NaN) as a byte; NaN, which the clamping lets through, gives 0.
inline uint8_t TruncateToByte(double v) {
    if (!(v >= 0.0)) {
        return 0;
    }
    return static_cast<uint8_t>(static_cast<int32_t>(v));
}

// Lab's inverse companding: t^3 above 6/29, the linear segment below.
inline double LabInverse(double t) {
    if (t >= 0.20689655172413793) {
        return t * t * t;
    }
    return (t - 0.13793103448275862) * 0.12841854934601665;
}

// Below lo becomes lo, otherwise above hi becomes hi; NaN passes through untouched.
inline double Clamp(double v, double lo, double hi) {
    if (v < lo) {
        return lo;
    }
    return v > hi ? hi : v;
}

// The CIE converters' last step: XYZ to RGB at max, each component truncated to a byte.
inline void StoreXyzAsRgb(const double* xyz, const ColourParams* params, uint8_t max,
                          uint8_t* destination) {
    double rgb[3];
    XyzToRgb(xyz, rgb, params, max);
    destination[0] = TruncateToByte(rgb[0]);
    destination[1] = TruncateToByte(rgb[1]);
    destination[2] = TruncateToByte(rgb[2]);
}

// One channel of CMYK to RGB: (max - K) - ink x (max - K) / max, truncating, as a byte.
constexpr uint8_t CmykChannel(int32_t ink, int32_t black, int32_t max) {
    const int32_t white = max - black;
    return static_cast<uint8_t>(white - ink * white / max);
}

// Every channel at max 255, indexed by 256 x K + ink: callers always pass 255, and a lookup
// costs less than the division it replaces while giving the same bytes.
constexpr std::array<uint8_t, 65536> MakeCmykTable() {
    std::array<uint8_t, 65536> table{};
    for (int32_t black = 0; black < 256; ++black) {
        for (int32_t ink = 0; ink < 256; ++ink) {
            table[static_cast<std::size_t>(256 * black + ink)] = CmykChannel(ink, black, 255);
        }
    }
    return table;
}

constexpr std::array<uint8_t, 65536> kCmykAt255 = MakeCmykTable();

} // namespace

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
    const double whiteX = params->whitePoint[0];
    const double whiteY = params->whitePoint[1];
    const double whiteZ = params->whitePoint[2];
    const double top = max;
    for (int i = 0; i < 3; ++i) {
        const double* row = kXyzToRgb + 3 * i;
        const double c = row[0] * xyz[0] + row[1] * xyz[1] + row[2] * xyz[2];
        const double w = row[0] * whiteX + row[1] * whiteY + row[2] * whiteZ;
        rgb[i] = Clamp(c / w * top, 0.0, top);
    }
}

NeldStatus CmykToRgb(const uint8_t* source, uint8_t* destination, uint8_t max,
                     FilterProc* /*proc*/) {
    if (source == nullptr || destination == nullptr) {
        return NeldErrArgument;
    }
    if (max == 255) {
        const uint8_t* byInk = kCmykAt255.data() + 256 * source[3];
        const uint8_t r = byInk[source[0]];
        const uint8_t g = byInk[source[1]];
        const uint8_t b = byInk[source[2]];
        destination[0] = r;
        destination[1] = g;
        destination[2] = b;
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
    const double lightness = source[0] / 2.55;
    double xyz[3] = {0.0, 0.0, 0.0};
    // L bytes 0 to 2 have no whole part: black, whatever a and b say.
    if (static_cast<int32_t>(lightness) != 0) {
        const NeldF64* range = params->u.lab.range;
        const double a = Clamp(source[1] - 128.0, range[0], range[1]);
        const double b = Clamp(source[2] - 128.0, range[2], range[3]);
        const double fy = lightness > 100.0 ? 1.0 : (lightness + 16.0) / 116.0;
        const double fx = fy + a / 500.0;
        const double fz = fy - b / 200.0;
        xyz[0] = params->whitePoint[0] * LabInverse(fx);
        xyz[1] = params->whitePoint[1] * LabInverse(fy);
        xyz[2] = params->whitePoint[2] * LabInverse(fz);
    }
    StoreXyzAsRgb(xyz, params, 255, destination);
    return NeldOk;
}

NeldStatus CalRgbToRgb(const uint8_t* source, uint8_t* destination, const ColourParams* params,
                       uint8_t max, FilterProc* /*proc*/) {
    if (source == nullptr || destination == nullptr || params == nullptr) {
        return NeldErrArgument;
    }
    double p[3];
    for (int i = 0; i < 3; ++i) {
        const double v = Clamp(source[i] / static_cast<double>(max), 0.0, 1.0);
        p[i] = GammaPower(v, params->u.cal.gamma[i]);
    }
    // Matrix order XA YA ZA, XB YB ZB, XC YC ZC: column k holds the response to component k.
    const NeldF64* m = params->u.cal.matrix;
    const double xyz[3] = {
        m[0] * p[0] + m[3] * p[1] + m[6] * p[2],
        m[1] * p[0] + m[4] * p[1] + m[7] * p[2],
        m[2] * p[0] + m[5] * p[1] + m[8] * p[2],
    };
    StoreXyzAsRgb(xyz, params, max, destination);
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
