// Rows of T.4 and T.6 coded data, one at a time: one-dimensional rows of modified Huffman runs
// and two-dimensional rows coded against the row above. The framing around the rows (EOLs,
// tag bits, fill, the end of the block) is the caller's: MMR here, CCITT data in the PDF host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace neld::host::t88 {

class FaxLineDecoder {
public:
    FaxLineDecoder(std::span<const uint8_t> data, uint32_t width);

    // Decode one row into `row` ((width + 7) / 8 bytes, zero on entry), which becomes the
    // reference of the next. Throw DecodeError for a code that is none, a vertical position
    // off the row or data that ends inside the row; the reference is then unchanged.
    void DecodeTwoDimensional(uint8_t* row);
    void DecodeOneDimensional(uint8_t* row);
    // The next row is coded against a white one.
    void ResetReference();

    // The next n bits, n at most 24, zeros past the end.
    uint32_t Peek(int n) const;
    // Throws DecodeError past the end.
    void Skip(int n);
    std::size_t Position() const { return bit_; }
    void Seek(std::size_t bit) { bit_ = bit; }
    std::size_t Bits() const { return data_.size() * 8; }

private:
    uint32_t DecodeRun(int colour);
    // Paints the coded row's black runs and makes it the reference.
    void Finish(uint8_t* row);

    std::span<const uint8_t> data_;
    uint32_t width_;
    std::size_t bit_ = 0;
    std::vector<uint32_t> reference_; // changing elements of the row above, then sentinels
    std::vector<uint32_t> coding_;
};

} // namespace neld::host::t88
