#include "host/pdf/inflating_source.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/image/errors.h"

namespace neld::host::pdf {
namespace {

// zlib counts in 32 bits; longer reads go in pieces.
constexpr size_t kMostPerCall = size_t{1} << 30;

// The compressed bytes are read this much at a time.
constexpr size_t kInputPiece = size_t{1} << 16;

// The memory zlib holds for inflating: its window and its state.
constexpr uint64_t kInflateState = (uint64_t{1} << 15) + 8192;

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

InflatingSource::InflatingSource(std::unique_ptr<host::PartSource> compressed, Predictor predictor,
                                 size_t limit, bool keepBeforeDamage,
                                 std::shared_ptr<InflateReport> report)
    : compressed_(std::move(compressed)), input_(kInputPiece), predictor_(predictor), limit_(limit),
      keepBeforeDamage_(keepBeforeDamage), report_(std::move(report)) {
    if (inflateInit(&z_) != Z_OK) {
        throw std::bad_alloc();
    }
    if (predictor_.kind != 1) {
        const bool png = predictor_.kind >= 10;
        row_.resize(predictor_.rowBytes() + (png ? 1 : 0));
        previous_.resize(predictor_.rowBytes());
    }
    Rewind();
}

InflatingSource::~InflatingSource() {
    inflateEnd(&z_);
}

void InflatingSource::Rewind() {
    inflateReset(&z_);
    compressed_->Rewind();
    z_.next_in = input_.data();
    z_.avail_in = 0;
    ended_ = false;
    inflated_ = 0;
    given_ = 0;
    std::fill(previous_.begin(), previous_.end(), uint8_t{0});
    filled_ = 0;
    rowAt_ = 0;
    rowEnd_ = 0;
}

uint64_t InflatingSource::HeldBytes() const {
    return compressed_->HeldBytes() + input_.capacity() + row_.capacity() + previous_.capacity() +
           kInflateState;
}

void InflatingSource::Damaged(const std::string& why) {
    ended_ = true;
    // The words qpdf gives for the same damage, so that a message reads alike either way.
    const std::string reason = "stream inflate: inflate: data: " + why;
    if (keepBeforeDamage_ && inflated_ != 0) {
        report_->note = "its Flate data is damaged after " + std::to_string(inflated_) +
                        " decoded bytes (" + reason + "); those are used";
        return;
    }
    report_->failure = "its data cannot be decoded: " + reason;
    throw ImageError(report_->failure);
}

size_t InflatingSource::Inflate(uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size && !ended_) {
        if (z_.avail_in == 0) {
            // At the end of the compressed bytes, zlib finds that the data stops short.
            z_.next_in = input_.data();
            z_.avail_in = static_cast<uInt>(compressed_->Read(input_.data(), input_.size()));
        }
        z_.next_out = out + done;
        z_.avail_out = static_cast<uInt>(std::min(size - done, kMostPerCall));
        const uInt room = z_.avail_out;
        const int status = inflate(&z_, Z_NO_FLUSH);
        const size_t got = room - z_.avail_out;
        done += got;
        inflated_ += got;
        if (status == Z_OK) {
            continue;
        }
        if (status == Z_MEM_ERROR) {
            throw std::bad_alloc();
        }
        // The end of the stream; data that stops short (nothing more can come); and a wrong
        // checksum after data that inflated whole, which readers commonly pass over.
        const bool ends = status == Z_STREAM_END || status == Z_BUF_ERROR ||
                          (status == Z_DATA_ERROR && z_.msg != nullptr &&
                           std::strcmp(z_.msg, "incorrect data check") == 0);
        if (ends) {
            ended_ = true;
        } else {
            Damaged(z_.msg != nullptr ? z_.msg : "zlib error " + std::to_string(status));
        }
    }
    return done;
}

void InflatingSource::UndoPng() {
    const size_t n = previous_.size();
    const size_t bpp = std::max<size_t>(1, (size_t{predictor_.bits} * predictor_.colors + 7) / 8);
    uint8_t* row = row_.data() + 1;
    const uint8_t* up = previous_.data();
    switch (row_[0]) {
    case 1:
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

void InflatingSource::UndoTiff() {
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
        PutSample(row, i, bits, (SampleAt(row, i, bits) + SampleAt(row, i - colors, bits)) & mask);
    }
    const size_t usedBits = samples * bits;
    if (usedBits % 8 != 0) {
        row[usedBits / 8] &= static_cast<uint8_t>(0xFF << (8 - usedBits % 8));
    }
}

bool InflatingSource::NextRow() {
    filled_ += Inflate(row_.data() + filled_, row_.size() - filled_);
    if (filled_ == 0) {
        return false;
    }
    // A last row that stops short is completed with zeros, as qpdf completes it.
    std::fill(row_.begin() + static_cast<std::ptrdiff_t>(filled_), row_.end(), uint8_t{0});
    filled_ = 0;
    if (predictor_.kind >= 10) {
        UndoPng();
        rowAt_ = 1;
    } else {
        UndoTiff();
        rowAt_ = 0;
    }
    rowEnd_ = row_.size();
    return true;
}

size_t InflatingSource::Read(uint8_t* out, size_t size) {
    size = std::min(size, limit_ - given_);
    if (predictor_.kind == 1) {
        const size_t n = Inflate(out, size);
        given_ += n;
        return n;
    }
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
