#include "host/pdf/converted_rows.h"

#include <algorithm>
#include <cstring>

namespace neld::host::pdf {

ConvertedRows::ConvertedRows(std::unique_ptr<host::PartSource> samples, size_t inRowBytes,
                             uint32_t rows, size_t outRowBytes, Convert convert)
    : samples_(std::move(samples)), rows_(rows), convert_(std::move(convert)), in_(inRowBytes),
      out_(outRowBytes), outAt_(outRowBytes) {}

size_t ConvertedRows::Read(uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        if (outAt_ == out_.size()) {
            if (ended_ || converted_ == rows_ || in_.empty() || out_.empty() ||
                samples_->Read(in_.data(), in_.size()) < in_.size()) {
                ended_ = true; // a part row is no row
                break;
            }
            convert_(in_.data(), out_.data());
            ++converted_;
            outAt_ = 0;
        }
        const size_t n = std::min(size - done, out_.size() - outAt_);
        std::memcpy(out + done, out_.data() + outAt_, n);
        outAt_ += n;
        done += n;
    }
    return done;
}

void ConvertedRows::Rewind() {
    samples_->Rewind();
    outAt_ = out_.size();
    converted_ = 0;
    ended_ = false;
}

uint64_t ConvertedRows::HeldBytes() const {
    return samples_->HeldBytes() + in_.size() + out_.size();
}

} // namespace neld::host::pdf
