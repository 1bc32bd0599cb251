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

int Combine(int old, int value, ComposeOp op) {
    switch (op) {
    case ComposeOp::Or:
        return old | value;
    case ComposeOp::And:
        return old & value;
    case ComposeOp::Xor:
        return old ^ value;
    case ComposeOp::Xnor:
        return (old ^ value) ^ 1;
    case ComposeOp::Replace:
        return value;
    }
    return old;
}

} // namespace

void Bitmap::Compose(const BitmapView& source, int64_t x, int64_t y, ComposeOp op) {
    const int64_t x0 = std::max<int64_t>(x, 0);
    const int64_t y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(x + source.width, width_);
    const int64_t y1 = std::min<int64_t>(y + source.height, height_);
    for (int64_t py = y0; py < y1; ++py) {
        const uint8_t* src = source.Row(static_cast<uint32_t>(py - y));
        uint8_t* dst = Row(static_cast<uint32_t>(py));
        // OR of byte-aligned sources is the common case: symbols on a page.
        if (op == ComposeOp::Or && x0 == x && ((x & 7) == 0)) {
            const int64_t n = (x1 - x0) / 8;
            for (int64_t i = 0; i < n; ++i) {
                dst[(x0 >> 3) + i] |= src[i];
            }
            for (int64_t px = x0 + n * 8; px < x1; ++px) {
                const int64_t sx = px - x;
                if ((src[sx >> 3] >> (7 - (sx & 7))) & 1) {
                    dst[px >> 3] = static_cast<uint8_t>(dst[px >> 3] | (0x80u >> (px & 7)));
                }
            }
            continue;
        }
        for (int64_t px = x0; px < x1; ++px) {
            const int64_t sx = px - x;
            const int value = (src[sx >> 3] >> (7 - (sx & 7))) & 1;
            const int old = (dst[px >> 3] >> (7 - (px & 7))) & 1;
            Set(static_cast<uint32_t>(px), static_cast<uint32_t>(py), Combine(old, value, op));
        }
    }
}

Bitmap Bitmap::Columns(uint32_t x, uint32_t width) const {
    Bitmap out(width, height_);
    for (uint32_t y = 0; y < height_; ++y) {
        for (uint32_t c = 0; c < width; ++c) {
            if (Get(int64_t{x} + c, y)) {
                out.Set(c, y, 1);
            }
        }
    }
    return out;
}

} // namespace neld::host::t88
