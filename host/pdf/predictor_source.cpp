/*
 * Undoes row prediction while the data is being read. Read hands out bytes of row_ and calls
 * NextRow whenever that row is used up; NextRow pulls one row from predicted_ and has UndoPng or
 * UndoTiff decode it in place. PNG rows may build on the row above, so UndoPng leaves a copy of
 * its result in previous_, and rows must be decoded strictly in order. Going back is possible only
 * through Rewind, which resets the source and the row state together.
 */
#include "host/pdf/predictor_source.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace neld::host::pdf {
namespace {

// Samples lie high bits first, and 16-bit ones high byte first. Below 8 bits a sample must fit
// within one byte: at 4 bits, sample 1 starts at bit 4, so the shift is 0 and the low half is
// taken.
uint32_t SampleAt(const uint8_t* row, size_t i, uint32_t bits) {
    if (bits == 16) {
        return (uint32_t{row[2 * i]} << 8) | row[2 * i + 1];
    }
    const size_t bit = i * bits;
    const unsigned shift = 8U - bits - static_cast<unsigned>(bit % 8);
    return (row[bit / 8] >> shift) & ((1U << bits) - 1U);
}

void PutSample(uint8_t* row, size_t i, uint32_t bits, uint32_t v) {
    if (bits == 16) {
        row[2 * i] = static_cast<uint8_t>(v >> 8);
        row[2 * i + 1] = static_cast<uint8_t>(v);
        return;
    }
    const size_t bit = i * bits;
    const unsigned shift = 8U - bits - static_cast<unsigned>(bit % 8);
    const auto mask = static_cast<uint8_t>(((1U << bits) - 1U) << shift);
    row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~mask) | ((v << shift) & mask));
}

// Picks the neighbour nearest to left + up - upLeft; ties go to left, then up. For 50, 60 and 40
// the estimate is 70 and the distances are 20, 10 and 30, so up is chosen.
int Paeth(int left, int up, int upLeft) {
    const int p = left + up - upLeft;
    const int pa = std::abs(p - left);
    const int pb = std::abs(p - up);
    const int pc = std::abs(p - upLeft);
    if (pa <= pb && pa <= pc) {
        return left;
    }
    return pb <= pc ? up : upLeft;
}

} // namespace

PredictorSource::PredictorSource(std::unique_ptr<host::PartSource> predicted, Predictor predictor,
                                 size_t limit)
    : predicted_(std::move(predicted)), predictor_(predictor), limit_(limit) {
    const bool png = predictor_.kind >= 10;
    // A PNG row starts with its type byte, which previous_ does not keep.
    row_.resize(predictor_.rowBytes() + (png ? 1 : 0));
    previous_.resize(predictor_.rowBytes());
}

void PredictorSource::Rewind() {
    predicted_->Rewind();
    given_ = 0;
    // The first PNG row is decoded against zeros, so a row left from the earlier pass would
    // corrupt it.
    std::fill(previous_.begin(), previous_.end(), uint8_t{0});
    rowAt_ = 0;
    rowEnd_ = 0;
}

uint64_t PredictorSource::HeldBytes() const {
    return predicted_->HeldBytes() + row_.capacity() + previous_.capacity();
}

void PredictorSource::UndoPng() {
    const size_t n = previous_.size();
    // Bytes back to the matching byte of the pixel on the left, at least 1: three 16-bit colours
    // give 6, one 1-bit colour gives 1.
    const size_t bpp = std::max<size_t>(1, (size_t{predictor_.bits} * predictor_.colors + 7) / 8);
    uint8_t* row = row_.data() + 1;
    const uint8_t* up = previous_.data();
    switch (row_[0]) {
    case 1:
        // Ascending order matters: row[i - bpp] must already be decoded.
        for (size_t i = bpp; i < n; ++i) {
            row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
        }
        break;
    case 2:
        for (size_t i = 0; i < n; ++i) {
            row[i] = static_cast<uint8_t>(row[i] + up[i]);
        }
        break;
    case 3:
        for (size_t i = 0; i < n; ++i) {
            const int left = i >= bpp ? row[i - bpp] : 0;
            // The sum is halved as an int, before it can wrap: 200 and 100 give 150.
            row[i] = static_cast<uint8_t>(row[i] + (left + up[i]) / 2);
        }
        break;
    case 4:
        for (size_t i = 0; i < n; ++i) {
            const int left = i >= bpp ? row[i - bpp] : 0;
            const int upLeft = i >= bpp ? up[i - bpp] : 0;
            row[i] = static_cast<uint8_t>(row[i] + Paeth(left, up[i], upLeft));
        }
        break;
    default:
        // 0 is no prediction; other types are taken as none, as qpdf does.
        break;
    }
    std::memcpy(previous_.data(), row, n);
}

void PredictorSource::UndoTiff() {
    const size_t colors = predictor_.colors;
    uint8_t* row = row_.data();
    if (predictor_.bits == 8) {
        for (size_t i = colors; i < row_.size(); ++i) {
            row[i] = static_cast<uint8_t>(row[i] + row[i - colors]);
        }
        return;
    }
    // Each sample adds the one before it of its colour, modulo its depth; the bits after the
    // last sample of a row come out as zeros.
    const uint32_t bits = predictor_.bits;
    const uint32_t mask = bits == 16 ? 0xFFFFU : (1U << bits) - 1U;
    const size_t samples = size_t{predictor_.columns} * colors;
    for (size_t i = colors; i < samples; ++i) {
        // At 4 bits, 12 + 7 = 19 is masked to 3.
        PutSample(row, i, bits, (SampleAt(row, i, bits) + SampleAt(row, i - colors, bits)) & mask);
    }
    const size_t usedBits = samples * bits;
    if (usedBits % 8 != 0) {
        row[usedBits / 8] &= static_cast<uint8_t>(0xFF << (8 - usedBits % 8));
    }
}

bool PredictorSource::NextRow() {
    size_t filled = 0;
    while (filled < row_.size()) {
        const size_t n = predicted_->Read(row_.data() + filled, row_.size() - filled);
        if (n == 0) {
            break;
        }
        filled += n;
    }
    if (filled == 0) {
        return false;
    }
    // A last row that stops short is completed with zeros, as qpdf completes it.
    std::fill(row_.begin() + static_cast<std::ptrdiff_t>(filled), row_.end(), uint8_t{0});
    if (predictor_.kind >= 10) {
        UndoPng();
        rowAt_ = 1;
    } else {
        // Every kind below 10 is undone as TIFF, so unpredicted data must not come through here.
        UndoTiff();
        rowAt_ = 0;
    }
    rowEnd_ = row_.size();
    return true;
}

size_t PredictorSource::Read(uint8_t* out, size_t size) {
    // given_ never passes limit_, so the subtraction cannot wrap.
    size = std::min(size, limit_ - given_);
    size_t done = 0;
    while (done < size) {
        if (rowAt_ == rowEnd_ && !NextRow()) {
            break;
        }
        const size_t n = std::min(size - done, rowEnd_ - rowAt_);
        std::memcpy(out + done, row_.data() + rowAt_, n);
        rowAt_ += n;
        done += n;
    }
    given_ += done;
    return done;
}

} // namespace neld::host::pdf
