// The steps the colour converters are made of, shared by the per-pixel converters and the row
// converters so that both compute every byte with the same operations in the same order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "colour/converters.h"
#include "neld/descriptor.h"
#include "neld/maths.h"

namespace neld::steps {

// A clamped component (0..255, or NaN) as a byte; NaN, which the clamping lets through, gives 0.
inline uint8_t TruncateToByte(double v) {
    if (!(v >= 0.0)) {
        return 0;
    }
    return static_cast<uint8_t>(static_cast<int32_t>(v));
}

// Below lo becomes lo, otherwise above hi becomes hi; NaN passes through untouched.
inline double Clamp(double v, double lo, double hi) {
    if (v < lo) {
        return lo;
    }
    return v > hi ? hi : v;
}

// One channel of CMYK to RGB: (max - K) - ink x (max - K) / max, truncating, as a byte.
constexpr uint8_t CmykChannel(int32_t ink, int32_t black, int32_t max) {
    const int32_t white = max - black;
    return static_cast<uint8_t>(white - ink * white / max);
}

constexpr std::array<uint8_t, 65536> MakeCmykTable() {
    std::array<uint8_t, 65536> table{};
    for (int32_t black = 0; black < 256; ++black) {
        for (int32_t ink = 0; ink < 256; ++ink) {
            table[static_cast<std::size_t>(256 * black + ink)] = CmykChannel(ink, black, 255);
        }
    }
    return table;
}

// Every channel at max 255, indexed by 256 x K + ink: callers always pass 255, and a lookup
// costs less than the division it replaces while giving the same bytes.
inline constexpr std::array<uint8_t, 65536> kCmykAt255 = MakeCmykTable();

inline void CmykAt255(const uint8_t* source, uint8_t* destination) {
    const uint8_t* byInk = kCmykAt255.data() + 256 * source[3];
    const uint8_t r = byInk[source[0]];
    const uint8_t g = byInk[source[1]];
    const uint8_t b = byInk[source[2]];
    destination[0] = r;
    destination[1] = g;
    destination[2] = b;
}

// One row of the XYZ-to-RGB matrix (the constants table's first nine entries) applied to v.
inline double MatrixRow(int row, const double* v) {
    const double* m = NeldInit + 3 * row;
    return m[0] * v[0] + m[1] * v[1] + m[2] * v[2];
}

// The white point as plain doubles (the descriptor's are only 4-byte aligned).
inline void WhitePoint(const ColourParams* params, double* white) {
    white[0] = params->whitePoint[0];
    white[1] = params->whitePoint[1];
    white[2] = params->whitePoint[2];
}

// The matrix applied to the white point: what the XYZ step divides by, the same for a row.
inline void WhiteResponse(const ColourParams* params, double* response) {
    double white[3];
    WhitePoint(params, white);
    for (int i = 0; i < 3; ++i) {
        response[i] = MatrixRow(i, white);
    }
}

// XYZ to linear RGB in 0..top against a white response; a NaN component (0/0) stays NaN.
inline void XyzToRgbAgainst(const double* xyz, const double* response, double top, double* rgb) {
    for (int i = 0; i < 3; ++i) {
        rgb[i] = Clamp(MatrixRow(i, xyz) / response[i] * top, 0.0, top);
    }
}

// The CIE converters' last step: XYZ to RGB at top, each component truncated to a byte.
inline void StoreXyzAsRgb(const double* xyz, const double* response, double top,
                          uint8_t* destination) {
    double rgb[3];
    XyzToRgbAgainst(xyz, response, top, rgb);
    destination[0] = TruncateToByte(rgb[0]);
    destination[1] = TruncateToByte(rgb[1]);
    destination[2] = TruncateToByte(rgb[2]);
}

// Lab's inverse companding: t^3 from 6/29 up, the linear segment (t - 4/29) x 3 (6/29)^2 below.
inline constexpr double kLabCubeFrom = 0.20689655172413793;
inline constexpr double kLabLinearOffset = 0.13793103448275862;
inline constexpr double kLabLinearSlope = 0.12841854934601665;

constexpr double LabInverse(double t) {
    // Both segments are cheap: selecting one costs less than a mispredicted branch.
    const double cube = t * t * t;
    const double linear = (t - kLabLinearOffset) * kLabLinearSlope;
    return t >= kLabCubeFrom ? cube : linear;
}

// What a Lab pixel's L byte decides: whether it is black outright (no whole part of L*), fy
// and the Y factor g(fy).
struct LabLightness {
    double fy;
    double gy;
    bool black;
};

constexpr LabLightness LabLightnessOf(uint8_t l) {
    const double lightness = l / 2.55;
    LabLightness out{};
    out.black = static_cast<int32_t>(lightness) == 0;
    out.fy = lightness > 100.0 ? 1.0 : (lightness + 16.0) / 116.0;
    out.gy = LabInverse(out.fy);
    return out;
}

// a* / 500 and b* / 200 after clamping to the range (amin, amax, bmin, bmax).
inline double LabATerm(uint8_t a, const NeldF64* range) {
    return Clamp(a - 128.0, range[0], range[1]) / 500.0;
}

inline double LabBTerm(uint8_t b, const NeldF64* range) {
    return Clamp(b - 128.0, range[2], range[3]) / 200.0;
}

constexpr std::array<LabLightness, 256> MakeLabLightnessTable() {
    std::array<LabLightness, 256> table{};
    for (int l = 0; l < 256; ++l) {
        table[static_cast<std::size_t>(l)] = LabLightnessOf(static_cast<uint8_t>(l));
    }
    return table;
}

// Every L byte's lightness, the same for every image (the compiler's IEEE arithmetic gives the
// run-time bytes: the row tests compare every pixel).
inline constexpr std::array<LabLightness, 256> kLabLightness = MakeLabLightnessTable();

inline void LabToXyz(const LabLightness& l, double aTerm, double bTerm, const double* white,
                     double* xyz) {
    if (l.black) {
        xyz[0] = xyz[1] = xyz[2] = 0.0;
        return;
    }
    xyz[0] = white[0] * LabInverse(l.fy + aTerm);
    xyz[1] = white[1] * l.gy;
    xyz[2] = white[2] * LabInverse(l.fy - bTerm);
}

// A calibrated RGB pixel's component, normalised to 0..1 and raised to its whole gamma.
inline double CalRgbComponent(uint8_t sample, double max, double gamma) {
    return GammaPower(Clamp(sample / max, 0.0, 1.0), gamma);
}

// The calibrated matrix (XA YA ZA, XB YB ZB, XC YC ZC: column k answers component k) applied.
inline void CalRgbToXyz(const NeldF64* m, const double* p, double* xyz) {
    xyz[0] = m[0] * p[0] + m[3] * p[1] + m[6] * p[2];
    xyz[1] = m[1] * p[0] + m[4] * p[1] + m[7] * p[2];
    xyz[2] = m[2] * p[0] + m[5] * p[1] + m[8] * p[2];
}

} // namespace neld::steps
