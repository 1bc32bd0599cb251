// Row converters: the per-pixel steps with their row invariants hoisted. Per-sample results
// that depend on one byte are kept in tables of 256, filled by the very steps the per-pixel
// converters use, once the row is long enough to repay the filling.
#include "colour/row_converters.h"

#include "colour/colour_steps.h"
#include "colour/converters.h"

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

} // namespace

NeldStatus CmykRowToRgb(const uint8_t* source, uint8_t* destination, uint32_t width) {
    if (source == nullptr || destination == nullptr) {
        return NeldErrArgument;
    }
    for (uint32_t x = 0; x < width; ++x) {
        CmykAt255(source + 4 * x, destination + 3 * x);
    }
    return NeldOk;
}

NeldStatus LabRowToRgb(const uint8_t* source, uint8_t* destination, uint32_t width,
                       const ColourParams* params) {
    if (source == nullptr || destination == nullptr || params == nullptr) {
        return NeldErrArgument;
    }
    double white[3];
    WhitePoint(params, white);
    double response[3];
    WhiteResponse(params, response);
    const NeldF64* range = params->u.lab.range;
    if (width < kTableWidth) {
        StoreEach(source, destination, width, response, [&](const uint8_t* s, double* xyz) {
            LabToXyz(LabLightnessOf(s[0]), LabATerm(s[1], range), LabBTerm(s[2], range), white,
                     xyz);
        });
        return NeldOk;
    }
    LabLightness lightness[256];
    double aTerm[256];
    double bTerm[256];
    for (uint32_t v = 0; v < 256; ++v) {
        const auto byte = static_cast<uint8_t>(v);
        lightness[v] = LabLightnessOf(byte);
        aTerm[v] = LabATerm(byte, range);
        bTerm[v] = LabBTerm(byte, range);
    }
    StoreEach(source, destination, width, response, [&](const uint8_t* s, double* xyz) {
        LabToXyz(lightness[s[0]], aTerm[s[1]], bTerm[s[2]], white, xyz);
    });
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
