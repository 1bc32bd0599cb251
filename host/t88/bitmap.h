// One-bit bitmaps as the decoding procedures use them: rows of (width + 7) / 8 bytes, most
// significant bit leftmost, top to bottom, a set bit being a black pixel. Bits past the width
// in a row's last byte stay 0, which the row-context decoders rely on.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace neld::host::t88 {

// Data that cannot be decoded; the stream layer turns it into a failure status.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The most pixels one bitmap may have (128 MiB of rows). Declared sizes above it are refused
// before anything is allocated.
inline constexpr uint64_t kMaxBitmapPixels = uint64_t{1} << 30;

inline uint32_t RowBytes(uint32_t width) {
    return static_cast<uint32_t>((uint64_t{width} + 7) / 8);
}

// A bitmap that someone else owns (a symbol of the filter's dictionaries, say).
struct BitmapView {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    const uint8_t* data = nullptr;

    // Pixels outside the bitmap are 0.
    int Get(int64_t x, int64_t y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) {
            return 0;
        }
        return (data[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x >> 3)] >>
                (7 - (x & 7))) &
               1;
    }
    const uint8_t* Row(uint32_t y) const { return data + std::size_t{y} * stride; }
};

// Combination operators of T.88 (OR, AND, XOR, XNOR, REPLACE).
enum class ComposeOp : uint8_t { Or = 0, And = 1, Xor = 2, Xnor = 3, Replace = 4 };

class Bitmap {
public:
    Bitmap() = default;
    // Refuses sizes above kMaxBitmapPixels with DecodeError.
    Bitmap(uint32_t width, uint32_t height, bool black = false);

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint32_t stride() const { return stride_; }
    bool empty() const { return width_ == 0 || height_ == 0; }

    uint8_t* Row(uint32_t y) { return data_.data() + std::size_t{y} * stride_; }
    const uint8_t* Row(uint32_t y) const { return data_.data() + std::size_t{y} * stride_; }
    std::span<const uint8_t> bytes() const { return data_; }
    std::span<uint8_t> bytes() { return data_; }
    // The rows, stride() bytes apart, taken out of the bitmap (which is left empty), so that a
    // reader of a region's rows need not copy them.
    std::vector<uint8_t> TakeBytes() && {
        width_ = height_ = stride_ = 0;
        return std::move(data_);
    }

    int Get(int64_t x, int64_t y) const { return view().Get(x, y); }
    void Set(uint32_t x, uint32_t y, int value) {
        uint8_t& byte = data_[std::size_t{y} * stride_ + (x >> 3)];
        const auto bit = static_cast<uint8_t>(0x80u >> (x & 7));
        byte = static_cast<uint8_t>(value ? (byte | bit) : (byte & ~bit));
    }

    BitmapView view() const { return {width_, height_, stride_, data_.data()}; }

    // Draws `source` with its top-left pixel at (x, y), clipped to this bitmap.
    void Compose(const BitmapView& source, int64_t x, int64_t y, ComposeOp op);
    // The columns [x, x + width) of this bitmap as a bitmap of their own.
    Bitmap Columns(uint32_t x, uint32_t width) const;

    bool operator==(const Bitmap& other) const = default;

private:
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t stride_ = 0;
    std::vector<uint8_t> data_;
};

} // namespace neld::host::t88
