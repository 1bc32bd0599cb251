#include "host/t88/bitmap.h"

#include <algorithm>

namespace neld::host::t88 {

Bitmap::Bitmap(uint32_t width, uint32_t height, bool black)
    : width_(width), height_(height), stride_(RowBytes(width)) {
    if (uint64_t{width} * height > kMaxBitmapPixels) {
        throw DecodeError("bitmap too large");
    }
    data_.assign(std::size_t{stride_} * height_, black ? 0xFF : 0);
    // Bits past the width stay clear in black bitmaps too.
    if (black && (width_ & 7) != 0) {
        const auto keep = static_cast<uint8_t>(0xFF00u >> (width_ & 7));
        for (uint32_t y = 0; y < height_; ++y) {
            Row(y)[stride_ - 1] = keep;
        }
    }
}

namespace {

// Eight pixels of a row from pixel `at` on, the first in the high bit; pixels past the row's
// bytes are 0.
uint8_t EightPixels(const uint8_t* row, std::size_t rowBytes, int64_t at) {
    const auto byte = static_cast<std::size_t>(at >> 3);
    if (byte >= rowBytes) {
        return 0;
    }
    const int shift = static_cast<int>(at & 7);
    uint32_t pair = uint32_t{row[byte]} << 8;
    if (shift != 0 && byte + 1 < rowBytes) {
        pair |= row[byte + 1];
    }
    return static_cast<uint8_t>(pair >> (8 - shift));
}

// Pixels x0 to x1 of a page row from the source row placed at x, a byte of the page at a time:
// the source's pixels are gathered for each page byte and combined with it whole; in the bytes
// at either end only the bits inside the source's place change.
template <typename Combine>
void ComposeRow(uint8_t* dst, const uint8_t* src, std::size_t sourceBytes, int64_t x, int64_t x0,
                int64_t x1, Combine combine) {
    auto part = [&](int64_t px, int64_t count) {
        const int offset = static_cast<int>(px & 7);
        const auto keep = static_cast<uint8_t>(((0xFF00u >> count) & 0xFFu) >> offset);
        const auto value = static_cast<uint8_t>(EightPixels(src, sourceBytes, px - x) >> offset);
        uint8_t& d = dst[px >> 3];
        d = static_cast<uint8_t>((combine(d, value) & keep) | (d & ~keep));
    };
    int64_t px = x0;
    if ((px & 7) != 0) {
        const int64_t count = std::min<int64_t>(8 - (px & 7), x1 - px);
        part(px, count);
        px += count;
    }
    const int64_t whole = (x1 - px) / 8;
    uint8_t* d = dst + (px >> 3);
    const int64_t sx = px - x;
    if ((sx & 7) == 0) {
        const uint8_t* s = src + (sx >> 3);
        for (int64_t i = 0; i < whole; ++i) {
            d[i] = combine(d[i], s[i]);
        }
    } else {
        for (int64_t i = 0; i < whole; ++i) {
            d[i] = combine(d[i], EightPixels(src, sourceBytes, sx + 8 * i));
        }
    }
    px += whole * 8;
    if (px < x1) {
        part(px, x1 - px);
    }
}

} // namespace

void Bitmap::Compose(const BitmapView& source, int64_t x, int64_t y, ComposeOp op) {
    const int64_t x0 = std::max<int64_t>(x, 0);
    const int64_t y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(x + source.width, width_);
    const int64_t y1 = std::min<int64_t>(y + source.height, height_);
    if (x0 >= x1) {
        return; // beside the page: nothing of any row lands on it
    }
    const std::size_t sourceBytes = RowBytes(source.width);
    auto rows = [&](auto combine) {
        for (int64_t py = y0; py < y1; ++py) {
            ComposeRow(Row(static_cast<uint32_t>(py)), source.Row(static_cast<uint32_t>(py - y)),
                       sourceBytes, x, x0, x1, combine);
        }
    };
    switch (op) {
    case ComposeOp::Or:
        return rows([](uint8_t d, uint8_t s) { return static_cast<uint8_t>(d | s); });
    case ComposeOp::And:
        return rows([](uint8_t d, uint8_t s) { return static_cast<uint8_t>(d & s); });
    case ComposeOp::Xor:
        return rows([](uint8_t d, uint8_t s) { return static_cast<uint8_t>(d ^ s); });
    case ComposeOp::Xnor:
        return rows([](uint8_t d, uint8_t s) { return static_cast<uint8_t>(~(d ^ s)); });
    case ComposeOp::Replace:
        return rows([](uint8_t, uint8_t s) { return s; });
    }
}

Bitmap Bitmap::Columns(uint32_t x, uint32_t width) const {
    Bitmap out(width, height_);
    const uint32_t outBytes = out.stride_;
    // Columns past this bitmap's width come out white without a pass of their own: its bits past
    // the width are clear and EightPixels reads 0 past its rows. Bits past the new width stay
    // clear, as in every bitmap.
    const auto keep = static_cast<uint8_t>(0xFF00u >> (((width - 1) & 7) + 1));
    for (uint32_t y = 0; y < height_ && outBytes != 0; ++y) {
        const uint8_t* src = Row(y);
        uint8_t* dst = out.Row(y);
        for (uint32_t i = 0; i < outBytes; ++i) {
            dst[i] = EightPixels(src, stride_, int64_t{x} + 8 * int64_t{i});
        }
        dst[outBytes - 1] &= keep;
    }
    return out;
}

} // namespace neld::host::t88
