// Each colour converter over a row of pixels, in pixels per second, against a copy of the same
// source bytes: the per-pixel converters called once a pixel, and the row converters the row
// conversion uses (on the best kernels this processor has).
#include <cstdint>
#include <cstring>
#include <vector>

#include "colour/converters.h"
#include "colour/row_converters.h"
#include "support/baseline.h"
#include "support/samples.h"

namespace {

using neld::bench::Samples;

// Times colour conversions of one 4096-pixel row to three bytes a pixel and sets each beside
// CopyRow's rate for the same source size. A benchmark makes its ColourParams, where the converter
// takes them, before timing starts and wraps the converter in a lambda; ConvertRow calls that once
// a pixel, WholeRow once with the pixel count. Both go through RunRows, which owns the buffers,
// the timed loop and the item count. The baseline is named by a string, so the number after its
// slash must equal the bytesPerPixel passed beside it and be registered on CopyRow.
constexpr std::size_t kPixels = 4096;

ColourParams Params() {
    ColourParams p;
    // Fields not set below then read as zero instead of holding indeterminate values.
    std::memset(&p, 0, sizeof p);
    const double white[3] = {0.9505, 1.0, 1.089};
    // Three values per component, so entries 0, 3 and 6 add up to 0.4124 + 0.3576 + 0.1805 =
    // 0.9505, the first white point value; the other two sums give 1.0 and 1.089 in the same way.
    const double matrix[9] = {0.4124, 0.2126, 0.0193, 0.3576, 0.7152,
                              0.1192, 0.1805, 0.0722, 0.9505};
    for (int i = 0; i < 3; ++i) {
        p.whitePoint[i] = white[i];
        p.u.cal.gamma[i] = 2.2;
    }
    for (int i = 0; i < 9; ++i) {
        p.u.cal.matrix[i] = matrix[i];
    }
    return p;
}

// The widest range, where no a* or b* is clamped, or PDF's default [-100 100 -100 100].
ColourParams LabParams(bool defaultRange = false) {
    ColourParams p = Params();
    // Low and high for a*, then low and high for b*; both pairs are the same.
    const double range[4] = {defaultRange ? -100.0 : -128.0, defaultRange ? 100.0 : 127.0,
                             defaultRange ? -100.0 : -128.0, defaultRange ? 100.0 : 127.0};
    for (int i = 0; i < 4; ++i) {
        p.u.lab.range[i] = range[i];
    }
    return p;
}

void CopyRow(benchmark::State& state) {
    // Also the number in the benchmark's name: 3 runs as CopyRow/3 and copies 12288 bytes a round.
    const auto bytesPerPixel = static_cast<std::size_t>(state.range(0));
    const std::vector<uint8_t> source = Samples(kPixels * bytesPerPixel);
    std::vector<uint8_t> out(source.size() + 64);
    for (auto _ : state) {
        std::memcpy(out.data(), source.data(), source.size());
        // These two calls make the compiler treat the output as read; without them it could drop
        // the copy as dead work.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Items are pixels, not bytes, so the rate compares directly with a converter's whatever the
    // pixel size.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPixels));
}
BENCHMARK(CopyRow)->Arg(1)->Arg(3)->Arg(4);

// Times body(source, out) on a row of kPixels pixels, compared with the named baseline.
template <typename Body>
void RunRows(benchmark::State& state, std::size_t bytesPerPixel, const char* baseline, Body body) {
    const std::vector<uint8_t> source = Samples(kPixels * bytesPerPixel);
    // Output is three bytes a pixel whatever the source holds, so a gray row of 4096 bytes grows
    // to 12288.
    std::vector<uint8_t> out(kPixels * 3);
    for (auto _ : state) {
        body(source.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPixels));
    neld::bench::CompareWith(state, baseline);
}

// A per-pixel converter called once per pixel, as the row conversion calls it.
template <typename Convert>
void ConvertRow(benchmark::State& state, std::size_t bytesPerPixel, const char* baseline,
                Convert convert) {
    RunRows(state, bytesPerPixel, baseline, [&](const uint8_t* source, uint8_t* out) {
        for (std::size_t i = 0; i < kPixels; ++i) {
            // With four source bytes a pixel, pixel 10 is read at byte 40 and written at byte 30.
            convert(source + i * bytesPerPixel, out + i * 3);
        }
    });
}

void Cmyk(benchmark::State& state) {
    ConvertRow(state, 4, "CopyRow/4",
               [](const uint8_t* s, uint8_t* d) { neld::CmykToRgb(s, d, 255, nullptr); });
}
BENCHMARK(Cmyk);

void Lab(benchmark::State& state) {
    const ColourParams params = LabParams();
    ConvertRow(state, 3, "CopyRow/3",
               [&](const uint8_t* s, uint8_t* d) { neld::LabToRgb(s, d, &params, 255, nullptr); });
}
BENCHMARK(Lab);

void CalRgb(benchmark::State& state) {
    const ColourParams params = Params();
    ConvertRow(state, 3, "CopyRow/3", [&](const uint8_t* s, uint8_t* d) {
        neld::CalRgbToRgb(s, d, &params, 255, nullptr);
    });
}
BENCHMARK(CalRgb);

void CalGray(benchmark::State& state) {
    const ColourParams params = Params();
    ConvertRow(state, 1, "CopyRow/1", [&](const uint8_t* s, uint8_t* d) {
        neld::CalGrayToRgb(s, d, &params, 255, nullptr);
    });
}
BENCHMARK(CalGray);

// A row converter called once for the row.
template <typename Convert>
void WholeRow(benchmark::State& state, std::size_t bytesPerPixel, const char* baseline,
              Convert convert) {
    RunRows(state, bytesPerPixel, baseline, [&](const uint8_t* source, uint8_t* out) {
        convert(source, out, static_cast<uint32_t>(kPixels));
    });
}

void CmykRow(benchmark::State& state) {
    WholeRow(state, 4, "CopyRow/4",
             [](const uint8_t* s, uint8_t* d, uint32_t width) { neld::CmykRowToRgb(s, d, width); });
}
BENCHMARK(CmykRow);

void LabRow(benchmark::State& state) {
    const ColourParams params = LabParams();
    WholeRow(state, 3, "CopyRow/3", [&](const uint8_t* s, uint8_t* d, uint32_t width) {
        neld::LabRowToRgb(s, d, width, &params);
    });
}
BENCHMARK(LabRow);

// Differs from LabRow only in the range, so the pair shows what clamping a* and b* costs.
void LabRowDefaultRange(benchmark::State& state) {
    const ColourParams params = LabParams(true);
    WholeRow(state, 3, "CopyRow/3", [&](const uint8_t* s, uint8_t* d, uint32_t width) {
        neld::LabRowToRgb(s, d, width, &params);
    });
}
BENCHMARK(LabRowDefaultRange);

void CalRgbRow(benchmark::State& state) {
    const ColourParams params = Params();
    WholeRow(state, 3, "CopyRow/3", [&](const uint8_t* s, uint8_t* d, uint32_t width) {
        neld::CalRgbRowToRgb(s, d, width, &params);
    });
}
BENCHMARK(CalRgbRow);

void CalGrayRow(benchmark::State& state) {
    const ColourParams params = Params();
    WholeRow(state, 1, "CopyRow/1", [&](const uint8_t* s, uint8_t* d, uint32_t width) {
        neld::CalGrayRowToRgb(s, d, width, &params, 8);
    });
}
BENCHMARK(CalGrayRow);

} // namespace
