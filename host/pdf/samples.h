// The samples of an image as the PDF stores them, and what the host makes of them: their
// geometry checked, their Decode read, and every sample brought to one byte or to RGB.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "host/image/geometry.h"
#include "host/pdf/colour_space.h"
#include "host/pdf/converted_rows.h"
#include "host/stream/memory_stream.h"

namespace neld::host::pdf {

// Sample i of a row of `bits`-bit samples.
uint32_t Sample(const uint8_t* row, size_t i, int bits);
// 16-bit samples keep their high byte, as readers commonly reduce them.
uint32_t Reduced(uint32_t v, int bits);
double ReducedMax(int bits);
// Rounded and clamped to 0..255.
uint8_t Byte(double v);

struct Samples;

// The samples of an image: held whole, or still to be decoded as they are read. Whole() has
// them decoded there and then; HandTo() passes them on to the stream as they are, and
// HandConverted() converted, so that a part that is decoded as it is read stays so.
class SampleData {
public:
    explicit SampleData(std::vector<uint8_t>& bytes,
                        std::unique_ptr<host::PartSource> source = nullptr)
        : bytes_(bytes), source_(std::move(source)) {}

    // Throws what decoding throws (ImageError for data that cannot be decoded).
    std::vector<uint8_t>& Whole();
    size_t size() { return Whole().size(); }
    const uint8_t* data() { return Whole().data(); }
    void HandTo(host::MemoryStream& stream, uint32_t selector);
    // The whole rows of `s` (these samples), each made a row of `outRowBytes` by `convert`.
    void HandConverted(host::MemoryStream& stream, uint32_t selector, const Samples& s,
                       size_t outRowBytes, ConvertedRows::Convert convert);

private:
    std::vector<uint8_t>& bytes_;
    std::unique_ptr<host::PartSource> source_;
};

// Samples of one image as the PDF stores them.
struct Samples {
    uint32_t width = 0;
    uint32_t height = 0;
    int bits = 8;
    int components = 1;
    // Handed over to the stream (moved, not copied) when the filter reads it as it is.
    SampleData* data = nullptr;

    size_t rowBytes() const {
        return (static_cast<size_t>(width) * static_cast<size_t>(components) *
                    static_cast<size_t>(bits) +
                7) /
               8;
    }
    // Whole rows present; a truncated stream has fewer than `height`.
    uint32_t rows() const {
        size_t rb = rowBytes();
        return rb == 0 ? 0 : static_cast<uint32_t>(std::min<size_t>(height, data->size() / rb));
    }
    double max() const { return std::ldexp(1.0, bits) - 1; }
    const uint8_t* row(uint32_t y) const { return data->data() + y * rowBytes(); }
};

// What an image of samples reads of its data: its rows at its depth. One whose geometry is
// unusable reads none; it fails on that once its filters have been checked.
size_t SamplesBytes(uint32_t width, uint32_t height, int bits, int components);

using DecodePairs = std::vector<std::pair<double, double>>;

// The Decode (or /D) of `dict`, the space's default where it has none; `isDefault` tells which.
DecodePairs ReadDecode(QPDFObjectHandle dict, const ColourSpace* cs, int components, int bits,
                       bool& isDefault);

// A row of the samples of `s`, each to one byte through `map(component, sample)`; it holds a
// copy of `map`.
template <typename Map>
ConvertedRows::Convert ByteMap(const Samples& s, Map map) {
    const size_t n = static_cast<size_t>(s.components);
    const size_t count = size_t{s.width} * n;
    const int bits = s.bits;
    return [=](const uint8_t* in, uint8_t* out) {
        for (size_t i = 0; i < count; ++i) {
            out[i] = map(i % n, Sample(in, i, bits));
        }
    };
}

// Every sample to one byte through `map(component, sample)`, the image whole.
template <typename Map>
std::vector<uint8_t> ToBytes(const Samples& s, Map map) {
    const size_t rowBytes = size_t{s.width} * static_cast<size_t>(s.components);
    std::vector<uint8_t> out(static_cast<size_t>(s.rows()) * rowBytes);
    const ConvertedRows::Convert convert = ByteMap(s, std::move(map));
    for (uint32_t y = 0; y < s.rows(); ++y) {
        convert(s.row(y), out.data() + y * rowBytes);
    }
    return out;
}

// L*, a*, b* to the filter's bytes: L* x 2.55, a* + 128, b* + 128.
std::array<uint8_t, 3> LabBytes(double l, double a, double b);

// A row of the samples of `s` to the pixel values it would show, one RGB triple each; used
// where the host converts. It holds copies of `cs` and `d`.
ConvertedRows::Convert RgbMap(const Samples& s, const ColourSpace& cs, const DecodePairs& d);

} // namespace neld::host::pdf
