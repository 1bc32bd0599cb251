// The data of the region and dictionary segments a PDF's JBIG2 stream carries (T.88 7.4):
// their fields read, their procedures run. The region decoder stream and the whole-page
// decoding both build on these. Each spends from the `budget` of its page; without one, from
// a budget of its own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/t88/bitmap.h"
#include "host/t88/generic_region.h"
#include "host/t88/symbol_dictionary.h"
#include "host/t88/text_region.h"

namespace neld::host::t88 {

// Reads big-endian fields of segment data; throws DecodeError past the end.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}
    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    int8_t S8() { return static_cast<int8_t>(U8()); }
    void Skip(std::size_t count);
    std::size_t position() const { return pos_; }
    std::span<const uint8_t> Rest() const { return data_.subspan(pos_); }

private:
    std::span<const uint8_t> data_;
    std::size_t pos_ = 0;
};

// Region segment information (T.88 7.4.1).
struct RegionInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint8_t flags = 0;
    ComposeOp combination() const { return static_cast<ComposeOp>(flags & 7); }
};

RegionInfo ReadRegionInfo(ByteReader& reader);

// `count` adaptive template pixels, each an x byte then a y byte, into the first entries.
template <typename Coordinate, std::size_t N>
void ReadAdaptivePixels(ByteReader& reader, std::size_t count, std::array<Coordinate, N>& x,
                        std::array<Coordinate, N>& y) {
    for (std::size_t i = 0; i < count; ++i) {
        x[i] = reader.S8();
        y[i] = reader.S8();
    }
}

struct GenericRegionSegment {
    RegionInfo info;
    Bitmap bitmap;
};

// Immediate generic region segments (types 36, 38, 39), the region information included.
GenericRegionSegment DecodeGenericRegionSegment(std::span<const uint8_t> data,
                                                DecisionBudget* budget = nullptr);

// The same segment a row at a time, each row decoded when it is asked for. `data` and
// `budget` must outlive it. Throws DecodeError for fields that cannot be read or a region
// that cannot be decoded at all; the rows throw it for data that fails on the way.
class GenericRegionSegmentRows {
public:
    GenericRegionSegmentRows(std::span<const uint8_t> data, DecisionBudget& budget);
    const RegionInfo& info() const { return info_; }
    GenericRegionRows& rows() { return *rows_; }

private:
    RegionInfo info_;
    std::optional<ArithDecoder> arith_;
    Contexts contexts_;
    std::optional<GenericRegionRows> rows_;
};

// A symbol dictionary segment (type 0) over the symbols of the dictionaries it refers to;
// `userTables` are the tables of its referred-to table segments, in order; `retained`, the
// result of the dictionary whose coding contexts it uses (bitmap coding context used).
SymbolDictionaryResult DecodeSymbolDictionarySegment(
    std::span<const uint8_t> data, std::span<const BitmapView> inputSymbols,
    std::span<const HuffmanTable* const> userTables = {},
    const SymbolDictionaryResult* retained = nullptr, DecisionBudget* budget = nullptr);

struct TextRegionSegment {
    RegionInfo info;
    uint16_t flags = 0;
    TextRegionResult result;
};

// A text region segment (types 4, 6, 7) over the symbols of its dictionaries.
TextRegionSegment DecodeTextRegionSegment(std::span<const uint8_t> data,
                                          std::span<const BitmapView> symbols, bool composeRegion,
                                          std::span<const HuffmanTable* const> userTables = {},
                                          DecisionBudget* budget = nullptr);

} // namespace neld::host::t88
