#include "tools/neld/processor_share.h"

#include <algorithm>

namespace neld::tool {

ProcessorShare::Seat ProcessorShare::Take() {
    seated_.fetch_add(1, std::memory_order_relaxed);
    return Seat(this);
}

ProcessorShare::Seat::~Seat() {
    if (share_ != nullptr) {
        share_->seated_.fetch_sub(1, std::memory_order_relaxed);
    }
}

unsigned ProcessorShare::Seat::Threads() const {
    const unsigned seated = std::max(1U, share_->seated_.load(std::memory_order_relaxed));
    return (share_->processors_ + seated - 1) / seated;
}

} // namespace neld::tool
