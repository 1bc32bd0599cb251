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

} // namespace

InflatingSource::InflatingSource(std::unique_ptr<host::PartSource> compressed, size_t limit,
                                 bool keepBeforeDamage, std::shared_ptr<InflateReport> report)
    : compressed_(std::move(compressed)), input_(kInputPiece), limit_(limit),
      keepBeforeDamage_(keepBeforeDamage), report_(std::move(report)) {
    if (inflateInit(&z_) != Z_OK) {
        throw std::bad_alloc();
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
}

uint64_t InflatingSource::HeldBytes() const {
    return compressed_->HeldBytes() + input_.capacity() + kInflateState;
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

size_t InflatingSource::Read(uint8_t* out, size_t size) {
    size = std::min(size, limit_ - inflated_);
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

} // namespace neld::host::pdf
