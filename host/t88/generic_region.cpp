#include "host/t88/generic_region.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/t88/mmr.h"

namespace neld::host::t88 {
namespace {

// Where the pixels of a template sit in the context. Each line is a window of pixels, the
// rightmost in the lowest bit, so moving one pixel on is a shift; the nominal adaptive
// pixels are part of the windows.
struct TemplateShape {
    int line0Bits; // x-line0Bits .. x-1 on the current row
    int line1Left; // x-line1Left .. x+line1Right on row y-1
    int line1Right;
    int line1Shift;
    int line2Left; // x-line2Left .. x+line2Right on row y-2 (line2Left < 0: none)
    int line2Right;
    int line2Shift;
    int atCount;
    std::array<int8_t, 4> atX;
    std::array<int8_t, 4> atY;
    std::array<int, 4> atBit;
    uint32_t sltpContext; // the context of the typical-prediction bit
};

constexpr TemplateShape kShapes[4] = {
    {4, 3, 3, 4, 2, 2, 11, 4, {3, -3, 2, -2}, {-1, -1, -2, -2}, {4, 10, 11, 15}, 0x9B25},
    {3, 2, 3, 3, 1, 2, 9, 1, {3, 0, 0, 0}, {-1, 0, 0, 0}, {3, 0, 0, 0}, 0x0795},
    {2, 2, 2, 2, 1, 1, 7, 1, {2, 0, 0, 0}, {-1, 0, 0, 0}, {2, 0, 0, 0}, 0x00E5},
    {4, 3, 2, 4, -1, 0, 0, 1, {2, 0, 0, 0}, {-1, 0, 0, 0}, {4, 0, 0, 0}, 0x0195},
};

inline uint32_t ByteOr0(const uint8_t* row, int64_t i, uint32_t stride) {
    return row != nullptr && i >= 0 && i < stride ? row[i] : 0u;
}

// The template's pixels on rows y-1 and y-2 for pixel i (0 to 8: 8 is the first pixel of the
// next byte) of a byte. w1 and w2 hold, high to low, the bytes before, at and after this one
// and the one after that of rows y-1 and y-2. The nominal adaptive pixels are part of the
// windows; the pixels of the current row (line0) are the low bits of a context, left clear.
template <int kTemplate>
[[gnu::always_inline]] inline uint32_t WindowContext(uint32_t w1, uint32_t w2, uint32_t i) {
    constexpr TemplateShape shape = kShapes[kTemplate];
    constexpr uint32_t mask1 = (1u << (shape.line1Left + shape.line1Right + 1)) - 1;
    constexpr uint32_t mask2 =
        shape.line2Left < 0 ? 0 : (1u << (shape.line2Left + shape.line2Right + 1)) - 1;
    uint32_t context = ((w1 >> (23 - i - static_cast<uint32_t>(shape.line1Right))) & mask1)
                       << shape.line1Shift;
    if constexpr (mask2 != 0) {
        context |= ((w2 >> (23 - i - static_cast<uint32_t>(shape.line2Right))) & mask2)
                   << shape.line2Shift;
    }
    return context;
}

// The states of the two contexts that a pixel may have, as the pixel before it turns out white
// or black: the contexts differ only there, in the lowest bit. They are read a pixel ahead,
// before that pixel is decoded, so that a decision does not wait for a load of the context
// that it selects: the chain from one pixel to the next is a choice between two bytes.
struct StatePair {
    uint8_t white;
    uint8_t black;

    // The two bytes as one address and an offset: `even + 1` in 32 bits could wrap, for all
    // the compiler knows, which would cost a sum and a move of its own.
    static StatePair At(const uint8_t* contexts, uint32_t even) {
        const uint8_t* pair = contexts + even;
        return {pair[0], pair[1]};
    }
    uint8_t For(uint32_t lastPixel) const { return lastPixel != 0 ? black : white; }
};

// Up to eight pixels of a row with the template's nominal pixels, shifted into `decoded` (the
// row's pixels so far, the last in the low bit). `ahead` holds the states of the first pixel's
// contexts on entry, and of the next byte's first pixel on return.
template <int kTemplate, bool kWhole>
[[gnu::always_inline]] inline void DecodeNominalByte(ArithDecoder& decoder, uint8_t* contexts,
                                                     uint32_t& decoded, StatePair& ahead,
                                                     uint32_t w1, uint32_t w2, uint32_t count) {
    constexpr TemplateShape shape = kShapes[kTemplate];
    constexpr uint32_t mask0 = (1u << shape.line0Bits) - 1;
    if constexpr (kWhole) {
        // Where the template sees nothing but white for all eight pixels, each is decoded in
        // context 0 as long as it comes out white, the usual MPS of context 0. Blank paper
        // then costs a few instructions a byte, when no decision in it renormalises.
        constexpr auto bits = [](int lowest, int highest) {
            return highest < lowest ? 0u : ((2u << highest) - 1) & ~((1u << lowest) - 1);
        };
        constexpr uint32_t seen1 = bits(16 - shape.line1Right, 23 + shape.line1Left);
        constexpr uint32_t seen2 =
            shape.line2Left < 0 ? 0u : bits(16 - shape.line2Right, 23 + shape.line2Left);
        if (((w1 & seen1) | (w2 & seen2) | (decoded & mask0) | (ahead.white & 1u)) == 0 &&
            decoder.DecodeMpsRun(ahead.white, 8)) {
            decoded <<= 8;
            ahead = StatePair::At(contexts, WindowContext<kTemplate>(w1, w2, 8));
            return;
        }
    }
    // Unrolled, every window shift below is a constant.
#pragma GCC unroll 8
    for (uint32_t i = 0; i < 8; ++i) {
        if (!kWhole && i >= count) {
            break;
        }
        const uint32_t window = WindowContext<kTemplate>(w1, w2, i);
        const uint8_t state = ahead.For(decoded & 1);
        const uint32_t nextEven =
            WindowContext<kTemplate>(w1, w2, i + 1) | ((decoded << 1) & mask0);
        ahead = StatePair::At(contexts, nextEven);
        bool changed;
        const int bit = decoder.Decode(state, contexts[window | (decoded & mask0)], changed);
        if (changed) {
            ahead = StatePair::At(contexts, nextEven); // it may be the context just moved
        }
        decoded = decoded << 1 | static_cast<uint32_t>(bit);
    }
}

// One row with the template's nominal pixels and no USESKIP, into `row`. line1 and line2 are
// rows y-1 and y-2 with a zero byte before them and two after (rows above the region are zero
// rows), so the window of each line moves on by one load a byte and nothing is checked.
// `decoder` is the caller's copy, whose address never escapes, so that the context writes
// cannot alias its registers.
template <int kTemplate>
[[gnu::always_inline]] inline void DecodeNominalRowWith(uint32_t width, uint8_t* row,
                                                        const uint8_t* line1, const uint8_t* line2,
                                                        ArithDecoder& decoder, uint8_t* contexts) {
    const uint32_t whole = width / 8;
    uint32_t decoded = 0;
    uint32_t w1 = uint32_t{line1[-1]} << 16 | uint32_t{line1[0]} << 8 | line1[1];
    uint32_t w2 = uint32_t{line2[-1]} << 16 | uint32_t{line2[0]} << 8 | line2[1];
    StatePair ahead = StatePair::At(contexts, WindowContext<kTemplate>(w1 << 8, w2 << 8, 0));
    for (uint32_t bx = 0; bx < whole; ++bx) {
        w1 = w1 << 8 | line1[bx + 2];
        w2 = w2 << 8 | line2[bx + 2];
        DecodeNominalByte<kTemplate, true>(decoder, contexts, decoded, ahead, w1, w2, 8);
        row[bx] = static_cast<uint8_t>(decoded);
    }
    if (const uint32_t rest = width % 8; rest != 0) {
        w1 = w1 << 8 | line1[whole + 2];
        w2 = w2 << 8 | line2[whole + 2];
        DecodeNominalByte<kTemplate, false>(decoder, contexts, decoded, ahead, w1, w2, rest);
        row[whole] = static_cast<uint8_t>(decoded << (8 - rest));
    }
}

template <int kTemplate>
void DecodeNominalRow(uint32_t width, uint8_t* row, const uint8_t* line1, const uint8_t* line2,
                      ArithDecoder& shared, uint8_t* contexts) {
    ArithDecoder decoder = shared;
    DecodeNominalRowWith<kTemplate>(width, row, line1, line2, decoder, contexts);
    shared = decoder;
}

// A whole region with the template's nominal pixels and no USESKIP, in one call, into `padded`:
// rows `paddedStride` bytes apart below two zero rows, each with a zero byte before it and two
// after. Symbols are a few bytes wide, so a call per row, with the decoder copied to memory and
// back each time, would cost as much as their pixels.
template <int kTemplate>
void DecodeNominalRegion(uint32_t width, uint32_t height, bool tpgdon, uint8_t* padded,
                         std::size_t paddedStride, ArithDecoder& shared, uint8_t* contexts) {
    ArithDecoder decoder = shared;
    const uint32_t stride = RowBytes(width);
    int ltp = 0;
    uint8_t* row = padded + 2 * paddedStride + 1;
    for (uint32_t y = 0; y < height; ++y, row += paddedStride) {
        if (tpgdon) {
            decoder.Spend(1);
            ltp ^= decoder.Decode(contexts[kShapes[kTemplate].sltpContext]);
            if (ltp) {
                std::memcpy(row, row - paddedStride, stride);
                continue;
            }
        }
        DecodeNominalRowWith<kTemplate>(width, row, row - paddedStride, row - 2 * paddedStride,
                                        decoder, contexts);
        decoder.Spend(width);
    }
    shared = decoder;
}

// One row with adaptive pixels away from their nominal places or USESKIP. `row` is zero on
// entry.
template <int kTemplate>
void DecodeGeneralRow(const GenericRegionParams& params, const Bitmap& bitmap, uint32_t y,
                      uint8_t* row, const uint8_t* line1, const uint8_t* line2,
                      ArithDecoder& shared, uint8_t* contexts, uint32_t atMask) {
    // A copy whose address never escapes: the context writes cannot alias its registers.
    ArithDecoder decoder = shared;
    // The shape is a constant of each instance, so that every shift below is one too.
    constexpr TemplateShape shape = kShapes[kTemplate];
    const uint32_t width = params.width;
    const uint32_t stride = bitmap.stride();
    constexpr uint32_t mask0 = (1u << shape.line0Bits) - 1;
    uint32_t line0 = 0;
    constexpr int atCount = shape.atCount;
    for (uint32_t bx = 0; bx < stride; ++bx) {
        // The windows of the nominal rows, whose byte after next is never looked at here.
        const uint32_t w1 = ByteOr0(line1, int64_t{bx} - 1, stride) << 24 |
                            ByteOr0(line1, bx, stride) << 16 |
                            ByteOr0(line1, int64_t{bx} + 1, stride) << 8;
        const uint32_t w2 = ByteOr0(line2, int64_t{bx} - 1, stride) << 24 |
                            ByteOr0(line2, bx, stride) << 16 |
                            ByteOr0(line2, int64_t{bx} + 1, stride) << 8;
        const uint32_t last = std::min<uint32_t>(8, width - bx * 8);
        for (uint32_t i = 0; i < last; ++i) {
            uint32_t context = WindowContext<kTemplate>(w1, w2, i) | line0;
            const uint32_t x = bx * 8 + i;
            if (params.skip != nullptr && params.skip->Get(x, y)) {
                line0 = (line0 << 1) & mask0;
                continue;
            }
            context &= ~atMask;
            for (int a = 0; a < atCount; ++a) {
                context |= static_cast<uint32_t>(
                               bitmap.Get(int64_t{x} + params.atX[a], int64_t{y} + params.atY[a]))
                           << shape.atBit[a];
            }
            const int bit = decoder.Decode(contexts[context]);
            if (bit) {
                // Adaptive pixels may look at this row, so it is written as it goes.
                row[bx] = static_cast<uint8_t>(row[bx] | (0x80u >> i));
            }
            line0 = ((line0 << 1) | static_cast<uint32_t>(bit)) & mask0;
        }
    }
    shared = decoder;
}

} // namespace

void GenericRegionParams::SetNominalAt() {
    const TemplateShape& shape = kShapes[gbTemplate & 3];
    std::copy(shape.atX.begin(), shape.atX.end(), atX.begin());
    std::copy(shape.atY.begin(), shape.atY.end(), atY.begin());
}

std::size_t GenericContextCount(uint8_t gbTemplate) {
    static constexpr std::size_t kCounts[4] = {1u << 16, 1u << 13, 1u << 10, 1u << 10};
    return kCounts[gbTemplate & 3];
}

namespace {

enum class RowSource { White, Nominal, General };

// Refuses what no template can decode and sizes the contexts. A region that codes nothing is
// white; the template's nominal pixels and no USESKIP let its rows be decoded holding only the
// last three; any other region is decoded whole, with `atMask` the bits of its adaptive pixels.
RowSource CheckParams(const GenericRegionParams& params, ArithDecoder& decoder, Contexts& contexts,
                      uint32_t& atMask) {
    if (params.gbTemplate > 3) {
        throw DecodeError("unknown generic template");
    }
    const TemplateShape& shape = kShapes[params.gbTemplate];
    if (contexts.size() < GenericContextCount(params.gbTemplate)) {
        contexts.assign(GenericContextCount(params.gbTemplate), 0);
    }
    // Typical prediction can code a row in one decision, and skipped pixels take none;
    // otherwise each pixel takes one. Each row is spent once decoded, a decision a pixel (a
    // skipped pixel is looked at all the same), so that data which cannot code it stops the
    // region within a row.
    const uint64_t decisions = params.tpgdon || params.skip != nullptr
                                   ? params.height
                                   : uint64_t{params.width} * params.height;
    decoder.CheckRegion(decisions);
    if (decisions == 0) {
        return RowSource::White;
    }
    atMask = 0;
    bool nominal = params.skip == nullptr;
    for (int a = 0; a < shape.atCount; ++a) {
        atMask |= 1u << shape.atBit[a];
        nominal = nominal && params.atX[a] == shape.atX[a] && params.atY[a] == shape.atY[a];
        // An adaptive pixel must lie before the pixel it helps to decode.
        if (params.atY[a] > 0 || (params.atY[a] == 0 && params.atX[a] >= 0)) {
            throw DecodeError("adaptive pixel not yet decoded");
        }
    }
    return nominal ? RowSource::Nominal : RowSource::General;
}

// Adaptive pixels away from their nominal places, or USESKIP: every row may look anywhere
// above, so the region is decoded whole into `bitmap`.
void DecodeGeneralRegion(const GenericRegionParams& params, ArithDecoder& decoder,
                         Contexts& contexts, uint32_t atMask, Bitmap& bitmap) {
    using RowDecoder = void (*)(const GenericRegionParams&, const Bitmap&, uint32_t, uint8_t*,
                                const uint8_t*, const uint8_t*, ArithDecoder&, uint8_t*, uint32_t);
    static constexpr RowDecoder kRowDecoders[4] = {DecodeGeneralRow<0>, DecodeGeneralRow<1>,
                                                   DecodeGeneralRow<2>, DecodeGeneralRow<3>};
    const RowDecoder rowDecoder = kRowDecoders[params.gbTemplate];
    const uint32_t sltpContext = kShapes[params.gbTemplate].sltpContext;
    int ltp = 0;
    for (uint32_t y = 0; y < params.height; ++y) {
        uint8_t* row = bitmap.Row(y);
        const uint8_t* line1 = y >= 1 ? bitmap.Row(y - 1) : nullptr;
        const uint8_t* line2 = y >= 2 ? bitmap.Row(y - 2) : nullptr;
        if (params.tpgdon) {
            decoder.Spend(1);
            ltp ^= decoder.Decode(contexts[sltpContext]);
            if (ltp) {
                if (line1 != nullptr) {
                    std::memcpy(row, line1, bitmap.stride());
                }
                continue;
            }
        }
        rowDecoder(params, bitmap, y, row, line1, line2, decoder, contexts.data(), atMask);
        decoder.Spend(params.width);
    }
}

// Each row before the end of block takes at least one bit; small regions pass anyway, so
// that a short block of white rows is still read.
void CheckMmr(const GenericRegionParams& params, std::span<const uint8_t> data) {
    if (uint64_t{params.width} * params.height > (uint64_t{1} << 24) &&
        params.height > (uint64_t{data.size()} + 3) * 8) {
        throw DecodeError("MMR region larger than its data can code");
    }
}

} // namespace

GenericRegionRows::GenericRegionRows(const GenericRegionParams& params, ArithDecoder& decoder,
                                     Contexts& contexts)
    : params_(params), stride_(RowBytes(params.width)), arith_(&decoder) {
    uint32_t atMask = 0;
    switch (CheckParams(params, decoder, contexts, atMask)) {
    case RowSource::White:
        source_ = Source::White;
        rows_.assign(stride_, 0);
        break;
    case RowSource::Nominal:
        source_ = Source::Nominal;
        contexts_ = contexts.data();
        rows_.assign(3 * (std::size_t{stride_} + 3), 0);
        break;
    case RowSource::General:
        source_ = Source::Whole;
        whole_ = Bitmap(params.width, params.height);
        DecodeGeneralRegion(params, decoder, contexts, atMask, whole_);
        break;
    }
}

GenericRegionRows::GenericRegionRows(const GenericRegionParams& params,
                                     std::span<const uint8_t> data)
    : params_(params), stride_(RowBytes(params.width)), source_(Source::Mmr) {
    CheckMmr(params, data);
    mmr_.emplace(data, params.width);
    rows_.assign(stride_, 0);
}

GenericRegionRows::~GenericRegionRows() = default;

uint8_t* GenericRegionRows::Padded(uint32_t y) {
    return rows_.data() + (y % 3) * (std::size_t{stride_} + 3) + 1;
}

const uint8_t* GenericRegionRows::Next() {
    if (y_ >= params_.height) {
        return nullptr;
    }
    const uint32_t y = y_++;
    switch (source_) {
    case Source::White:
        return rows_.data();
    case Source::Whole:
        return whole_.Row(y);
    case Source::Mmr:
        // Past the end of block the rest of the region stays white.
        if (!mmrEnded_) {
            std::fill_n(rows_.data(), stride_, uint8_t{0});
            mmrEnded_ = !mmr_->DecodeRow(rows_.data());
            if (mmrEnded_) {
                std::fill_n(rows_.data(), stride_, uint8_t{0});
            }
        }
        return rows_.data();
    case Source::Nominal:
        break;
    }
    using RowDecoder =
        void (*)(uint32_t, uint8_t*, const uint8_t*, const uint8_t*, ArithDecoder&, uint8_t*);
    static constexpr RowDecoder kRowDecoders[4] = {DecodeNominalRow<0>, DecodeNominalRow<1>,
                                                   DecodeNominalRow<2>, DecodeNominalRow<3>};
    uint8_t* row = Padded(y);
    const uint8_t* line1 = Padded(y + 2);
    if (params_.tpgdon) {
        arith_->Spend(1);
        ltp_ ^= arith_->Decode(contexts_[kShapes[params_.gbTemplate].sltpContext]);
        if (ltp_) {
            // The row repeats the one above; above the region that is a zero row.
            std::memcpy(row, line1, stride_);
            return row;
        }
    }
    kRowDecoders[params_.gbTemplate](params_.width, row, line1, Padded(y + 1), *arith_, contexts_);
    arith_->Spend(params_.width);
    return row;
}

Bitmap GenericRegionRows::TakeAll() {
    if (source_ == Source::Whole && y_ == 0) {
        y_ = params_.height;
        return std::move(whole_);
    }
    Bitmap bitmap(params_.width, params_.height);
    // The rows of a region without pixels, and those past an MMR region's end of block, are
    // white as they are: they are not gone through one by one, which would make a region
    // that declares billions of rows of no width last minutes on a few bytes of data.
    if (source_ == Source::White) {
        y_ = params_.height;
        return bitmap;
    }
    for (uint32_t y = y_; y < params_.height; ++y) {
        const uint8_t* row = Next();
        if (mmrEnded_) {
            y_ = params_.height;
            break;
        }
        if (stride_ != 0) {
            std::memcpy(bitmap.Row(y), row, stride_);
        }
    }
    return bitmap;
}

Bitmap DecodeGenericRegion(const GenericRegionParams& params, ArithDecoder& decoder,
                           Contexts& contexts) {
    // Small regions (symbols, mostly) are decoded in one call through a padded copy; larger
    // ones a row at a time, where the copy would weigh and the calls do not.
    constexpr uint64_t kSmallRegionBytes = 64 * 1024;
    const uint64_t paddedStride = uint64_t{RowBytes(params.width)} + 3;
    if (paddedStride * (uint64_t{params.height} + 2) > kSmallRegionBytes) {
        return GenericRegionRows(params, decoder, contexts).TakeAll();
    }
    uint32_t atMask = 0;
    const RowSource source = CheckParams(params, decoder, contexts, atMask);
    Bitmap bitmap(params.width, params.height);
    if (source == RowSource::General) {
        DecodeGeneralRegion(params, decoder, contexts, atMask, bitmap);
    } else if (source == RowSource::Nominal) {
        using RegionDecoder =
            void (*)(uint32_t, uint32_t, bool, uint8_t*, std::size_t, ArithDecoder&, uint8_t*);
        static constexpr RegionDecoder kRegionDecoders[4] = {
            DecodeNominalRegion<0>, DecodeNominalRegion<1>, DecodeNominalRegion<2>,
            DecodeNominalRegion<3>};
        std::vector<uint8_t> padded(paddedStride * (params.height + 2), 0);
        kRegionDecoders[params.gbTemplate](params.width, params.height, params.tpgdon,
                                           padded.data(), paddedStride, decoder, contexts.data());
        for (uint32_t y = 0; y < params.height; ++y) {
            std::memcpy(bitmap.Row(y), padded.data() + (y + 2) * paddedStride + 1, bitmap.stride());
        }
    }
    return bitmap;
}

Bitmap DecodeGenericMmr(const GenericRegionParams& params, std::span<const uint8_t> data,
                        std::size_t* consumed) {
    GenericRegionRows rows(params, data);
    Bitmap bitmap = rows.TakeAll();
    if (consumed != nullptr) {
        *consumed = rows.MmrBytesConsumed();
    }
    return bitmap;
}

} // namespace neld::host::t88
