/*
 * Unpacks image samples, reads their Decode and carries them to the output stream. SampleData
 * holds either finished bytes or a source still to be decoded; handing over a source keeps
 * decoding lazy, while Whole forces it and stores the result. Sample is the common unpacking step
 * of the row converters, which apply their mapping to each value it returns. Those converters may
 * run long after they were built, so they own copies of what they need.
 */
#include "host/pdf/samples.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

namespace neld::host::pdf {

// Dropping the source makes later calls return the stored bytes instead of decoding again.
std::vector<uint8_t>& SampleData::Whole() {
    if (source_) {
        bytes_ = host::ReadWhole(*source_);
        source_.reset();
    }
    return bytes_;
}

// Gives the samples away, so this must be the last use of them.
void SampleData::HandTo(host::MemoryStream& stream, uint32_t selector) {
    if (source_) {
        stream.SetPart(selector, std::move(source_));
    } else {
        stream.SetPart(selector, std::move(bytes_));
    }
}

void SampleData::HandConverted(host::MemoryStream& stream, uint32_t selector, const Samples& s,
                               size_t outRowBytes, ConvertedRows::Convert convert) {
    // s.rows() must not be called on this path: it asks for the data size, which would decode the
    // whole image into memory.
    if (source_) {
        stream.SetPart(selector,
                       std::make_unique<ConvertedRows>(std::move(source_), s.rowBytes(), s.height,
                                                       outRowBytes, std::move(convert)));
        return;
    }
    // Only complete rows are converted: 950 bytes at 100 per row give 9 rows, even if the height
    // is 10.
    std::vector<uint8_t> out(static_cast<size_t>(s.rows()) * outRowBytes);
    for (uint32_t y = 0; y < s.rows(); ++y) {
        convert(s.row(y), out.data() + y * outRowBytes);
    }
    stream.SetPart(selector, std::move(out));
}

uint32_t Sample(const uint8_t* row, size_t i, int bits) {
    switch (bits) {
    case 8:
        return row[i];
    case 16:
        return (uint32_t{row[2 * i]} << 8) | row[2 * i + 1];
    default: {
        // At 2 bits, sample 5 starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4.
        size_t bit = i * static_cast<size_t>(bits);
        unsigned shift = 8U - static_cast<unsigned>(bits) - static_cast<unsigned>(bit % 8);
        return (row[bit / 8] >> shift) & ((1U << bits) - 1U);
    }
    }
}

// 16-bit samples keep their high byte, as readers commonly reduce them.
uint32_t Reduced(uint32_t v, int bits) {
    return bits == 16 ? v >> 8 : v;
}
double ReducedMax(int bits) {
    return bits == 16 ? 255.0 : std::ldexp(1.0, bits) - 1;
}

uint8_t Byte(double v) {
    // Written as a negation so that NaN also gives 0; both range checks come before lround, whose
    // result then fits a byte.
    if (!(v > 0)) {
        return 0;
    }
    return v >= 255 ? 255 : static_cast<uint8_t>(std::lround(v));
}

// What an image of samples reads of its data: its rows at its depth. One whose geometry is
// unusable reads none; it fails on that once its filters have been checked.
size_t SamplesBytes(uint32_t width, uint32_t height, int bits, int components) {
    if (!GeometryFault(width, height, bits, components).empty()) {
        return 0;
    }
    return Samples{width, height, bits, components}.rowBytes() * height;
}

DecodePairs ReadDecode(QPDFObjectHandle dict, const ColourSpace* cs, int components, int bits,
                       bool& isDefault) {
    DecodePairs pairs;
    // Defaults go in first, so a pair that is not two finite numbers keeps its default below.
    for (int i = 0; i < components; ++i) {
        pairs.push_back(cs != nullptr ? cs->DefaultDecode(i, bits) : std::pair{0.0, 1.0});
    }
    isDefault = true;
    auto decode = dict.getKey("/Decode");
    if (!decode.isArray()) {
        decode = dict.getKey("/D");
    }
    // An array too short for all components is ignored as a whole; extra entries are not read.
    if (decode.isArray() && decode.getArrayNItems() >= 2 * components) {
        for (int i = 0; i < components; ++i) {
            double lo = 0, hi = 0;
            if (decode.getArrayItem(2 * i).getValueAsNumber(lo) &&
                decode.getArrayItem(2 * i + 1).getValueAsNumber(hi) && std::isfinite(lo) &&
                std::isfinite(hi)) {
                auto k = static_cast<size_t>(i);
                // Values are compared, so a Decode that spells out the default still counts as
                // default and the samples can pass unchanged.
                if (lo != pairs[k].first || hi != pairs[k].second) {
                    isDefault = false;
                }
                pairs[k] = {lo, hi};
            }
        }
    }
    return pairs;
}

std::array<uint8_t, 3> LabBytes(double l, double a, double b) {
    return {Byte(l * 2.55), Byte(a + 128), Byte(b + 128)};
}

namespace {

// What converting rows to RGB keeps from one row to the next: the colours met so far.
struct RgbRows {
    ColourSpace cs;
    DecodePairs decode;
    uint32_t width;
    int bits;
    size_t components;
    std::unordered_map<uint64_t, std::array<uint8_t, 3>> cache;
    std::vector<double> values;

    void Row(const uint8_t* in, uint8_t* out) {
        const size_t n = components;
        // The key packs the raw samples side by side, so they must fit 64 bits: four 16-bit
        // components do, five do not and are converted every time.
        const bool cacheable = n * static_cast<size_t>(bits) <= 64;
        const double max = std::ldexp(1.0, bits) - 1;
        for (uint32_t x = 0; x < width; ++x) {
            uint64_t key = 0;
            for (size_t c = 0; c < n; ++c) {
                uint32_t v = Sample(in, x * n + c, bits);
                key = (key << bits) | v;
                values[c] = decode[c].first + v * (decode[c].second - decode[c].first) / max;
            }
            std::array<uint8_t, 3> rgb{};
            auto hit = cacheable ? cache.find(key) : cache.end();
            if (hit != cache.end()) {
                rgb = hit->second;
            } else {
                cs.ToRgb(values, rgb.data());
                // Caps the cache at 1,048,576 colours; later ones are still converted, just not
                // remembered.
                if (cacheable && cache.size() < (1U << 20)) {
                    cache.emplace(key, rgb);
                }
            }
            std::copy(rgb.begin(), rgb.end(), out);
            out += 3;
        }
    }
};

} // namespace

ConvertedRows::Convert RgbMap(const Samples& s, const ColourSpace& cs, const DecodePairs& d) {
    const auto n = static_cast<size_t>(s.components);
    // Copies of the returned callable share one cache and one scratch vector, so they must not run
    // at the same time.
    auto rows =
        std::make_shared<RgbRows>(RgbRows{cs, d, s.width, s.bits, n, {}, std::vector<double>(n)});
    return [rows](const uint8_t* in, uint8_t* out) { rows->Row(in, out); };
}

} // namespace neld::host::pdf
