/*
 * Gives random access over a forward-only source by tracking two places: at_, where the caller
 * wants to read, and forwardAt_, where the source stands. The constructor reads everything once
 * for the size, which leaves the source at its end. Read then brings the two places together
 * before it takes any bytes.
 */
#include "host/pdf/replayed_source.h"

#include <vector>

namespace neld::host::pdf {
namespace {

// Reads and drops up to count bytes; the number dropped.
uint64_t Skip(host::PartSource& source, uint64_t count) {
    std::vector<uint8_t> scratch(size_t{1} << 16);
    uint64_t skipped = 0;
    while (skipped < count) {
        const size_t n =
            source.Read(scratch.data(),
                        static_cast<size_t>(std::min<uint64_t>(count - skipped, scratch.size())));
        if (n == 0) {
            break;
        }
        skipped += n;
    }
    return skipped;
}

} // namespace

ReplayedSource::ReplayedSource(std::unique_ptr<host::PartSource> forward)
    : forward_(std::move(forward)) {
    size_ = Skip(*forward_, UINT64_MAX);
    forwardAt_ = size_;
}

size_t ReplayedSource::Read(uint8_t* out, size_t size) {
    if (at_ >= size_ || size == 0) {
        return 0;
    }
    // With at_ at 100 and forwardAt_ at 5000, the source restarts and 100 bytes are dropped;
    // sequential reads skip nothing.
    if (at_ < forwardAt_) {
        forward_->Rewind();
        forwardAt_ = 0;
    }
    forwardAt_ += Skip(*forward_, at_ - forwardAt_);
    if (forwardAt_ != at_) {
        return 0; // the data ends sooner than it did when counted
    }
    const size_t n =
        forward_->Read(out, static_cast<size_t>(std::min<uint64_t>(size, size_ - at_)));
    forwardAt_ += n;
    at_ += n;
    return n;
}

} // namespace neld::host::pdf
