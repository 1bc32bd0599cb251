// Lab and CMYK rows many pixels at a time on processors with AVX2 or AVX-512, for the row
// converters, which check for them once and keep the SSE2 paths for the rest. The bytes are
// the per-pixel converters' for every input (the row tests compare every pixel on every path).
#pragma once

#include <cstdint>

#include "colour/colour_steps.h"

namespace neld {

// Whether this processor runs the AVX2 kernels below (AVX2 and FMA), and the AVX-512 ones
// (AVX-512 F, BW and VBMI besides).
bool HaveAvx2();
bool HaveAvx512();

#if defined(__x86_64__)
#define NELD_HAVE_AVX2_ROWS 1

// What a Lab row's pixels share on the single-precision kernels: each channel is
// k[i][0] g(fx) + k[i][1] g(fy) + k[i][2] g(fz) in units of the output byte, and the exact value
// lies within margin[i] of it; the range's bounds as a and b bytes (a* + 128); and what the
// exact conversion of a pixel needs.
struct LabRowFactors {
    float k[3][3];
    float margin[3];
    float aLow, aHigh, bLow, bHigh;
    double white[3];
    double response[3]; // the matrix applied to the white point
    const NeldF64* range;
};

// The single-precision kernels' constants. Both kernels make every channel with the same
// float operations in the same order, lane by lane, so the one set of margins holds for both:
//   fy = L kFyPerByte + kFyAtZero (fused), black where L < 2.5;
//   a term = clamp(a, aLow, aHigh) kATermPer + kATermAt (fused), b likewise;
//   g(t) = t t t from kCubeFrom, else t kLinearSlope + kLinearAt (fused);
//   channel i = k0 gx + (k1 gy + (k2 gz)) (two fused steps), with fx = fy + a term and
//   fz = fy - b term, and each g 0 for black pixels.
namespace lab_float {
inline constexpr float kFyPerByte = static_cast<float>(1.0 / 2.55 / 116.0);
inline constexpr float kFyAtZero = static_cast<float>(16.0 / 116.0);
inline constexpr float kATermPer = static_cast<float>(1.0 / 500.0);
inline constexpr float kATermAt = static_cast<float>(-128.0 / 500.0);
inline constexpr float kBTermPer = static_cast<float>(1.0 / 200.0);
inline constexpr float kBTermAt = static_cast<float>(-128.0 / 200.0);
inline constexpr float kCubeFrom = static_cast<float>(steps::kLabCubeFrom);
inline constexpr float kLinearSlope = static_cast<float>(steps::kLabLinearSlope);
inline constexpr float kLinearAt =
    static_cast<float>(-steps::kLabLinearOffset * steps::kLabLinearSlope);
} // namespace lab_float

// Works out the factors and their margins for a row; false where the single-precision kernels
// do not apply (a range that is NaN or upside down, or magnitudes so large that the margins
// would be of no use), and such rows take the SSE2 path.
bool PrepareLabRow(const double* white, const double* response, const NeldF64* range,
                   LabRowFactors& factors);

// `width` Lab pixels of 3 bytes to RGB triples, as LabToRgb, 8 or 16 pixels at a time.
void LabRowAvx2(const uint8_t* source, uint8_t* destination, uint32_t width,
                const LabRowFactors& factors);
void LabRowAvx512(const uint8_t* source, uint8_t* destination, uint32_t width,
                  const LabRowFactors& factors);

// The float channels (R, G, B for each pixel, before truncation) that the kernels decide
// from, for every whole group of eight (AVX2) or sixteen (AVX-512) pixels: the tests hold them
// to the margins.
void LabRowAvx2Channels(const uint8_t* source, float* channels, uint32_t width,
                        const LabRowFactors& factors);
void LabRowAvx512Channels(const uint8_t* source, float* channels, uint32_t width,
                          const LabRowFactors& factors);

// The exact conversion of one pixel, for the pixels the margins leave undecided.
inline void LabPixelExactly(const uint8_t* source, uint8_t* destination, const LabRowFactors& f) {
    double xyz[3];
    steps::LabToXyz(steps::kLabLightness[source[0]], steps::LabATerm(source[1], f.range),
                    steps::LabBTerm(source[2], f.range), f.white, xyz);
    steps::StoreXyzAsRgb(xyz, f.response, 255.0, destination);
}

// The pixels (by index) at x[0..count) of a row converted exactly, at most eight, a pixel per
// lane of doubles with the per-pixel steps' operations in their order: the same bytes.
void LabPixelsExactlyAvx512(const uint8_t* source, uint8_t* destination, const uint32_t* x,
                            uint32_t count, const LabRowFactors& factors);

// A Lab row through a single-precision kernel: group(s, d, count) converts the `count` pixels
// (at most kGroup) at s to d and returns those it left undecided (bit p for pixel p), and
// exactly(x, count) converts again exactly the pixels x[0..count), at most kBatch of them.
// A run of groups is decided before its undecided pixels are converted: apart, the exact
// conversions of different pixels overlap instead of waiting in the vector loop, and a
// mispredicted branch there does not throw away a group's work in flight. Undecided pixels
// wait, from run to run, until a whole batch of them can go at once.
template <uint32_t kGroup, uint32_t kBatch, typename Group, typename Exactly>
[[gnu::always_inline]] inline void LabRowInGroups(const uint8_t* source, uint8_t* destination,
                                                  uint32_t width, Group group, Exactly exactly) {
    constexpr uint32_t kGroupsAtOnce = 64;
    uint32_t undecided[kGroupsAtOnce];
    uint32_t waiting[kGroup * kGroupsAtOnce + kBatch];
    uint32_t waitingCount = 0;
    for (uint32_t start = 0; start < width; start += kGroup * kGroupsAtOnce) {
        const uint32_t end =
            width - start < kGroup * kGroupsAtOnce ? width : start + kGroup * kGroupsAtOnce;
        uint32_t groups = 0;
        for (uint32_t x = start; x < end; x += kGroup) {
            undecided[groups++] =
                group(source + std::size_t{3} * x, destination + std::size_t{3} * x,
                      end - x < kGroup ? end - x : kGroup);
        }
        for (uint32_t g = 0; g < groups; ++g) {
            for (uint32_t pixels = undecided[g]; pixels != 0; pixels &= pixels - 1) {
                waiting[waitingCount++] =
                    start + kGroup * g + static_cast<uint32_t>(__builtin_ctz(pixels));
            }
        }
        uint32_t done = 0;
        for (; waitingCount - done >= kBatch; done += kBatch) {
            exactly(waiting + done, kBatch);
        }
        for (uint32_t i = done; i < waitingCount; ++i) {
            waiting[i - done] = waiting[i];
        }
        waitingCount -= done;
    }
    if (waitingCount != 0) {
        exactly(waiting, waitingCount);
    }
}

// The float channels of a row's whole groups, for the tests: channelsOf(s, lanes) gives the
// group at s as lanes[channel][pixel].
template <uint32_t kGroup, typename ChannelsOf>
[[gnu::always_inline]] inline void LabChannelsInGroups(const uint8_t* source, float* channels,
                                                       uint32_t width, ChannelsOf channelsOf) {
    for (uint32_t x = 0; x + kGroup <= width; x += kGroup) {
        alignas(64) float lanes[3][kGroup];
        channelsOf(source + std::size_t{3} * x, lanes);
        for (uint32_t p = 0; p < kGroup; ++p) {
            for (int i = 0; i < 3; ++i) {
                channels[std::size_t{3} * (x + p) + i] = lanes[i][p];
            }
        }
    }
}

// `width` CMYK pixels of 4 bytes at max 255 to RGB triples, as CmykToRgb.
void CmykRowAvx2(const uint8_t* source, uint8_t* destination, uint32_t width);
#endif

} // namespace neld
