#include "tools/neld/progress.h"

#include <ostream>
#include <string>

namespace neld::tool {

Progress::Progress(std::ostream& out, std::size_t total, bool shown)
    : out_(out), total_(total), shown_(shown && total > 0) {
    if (shown_) {
        Draw();
    }
}

void Progress::Step() {
    std::lock_guard lock(mutex_);
    ++done_;
    if (shown_) {
        Draw();
    }
}

void Progress::Draw() {
    constexpr std::size_t kWidth = 40;
    std::size_t filled = total_ == 0 ? kWidth : done_ * kWidth / total_;
    out_ << "\r[" << std::string(filled, '#') << std::string(kWidth - filled, '.') << "] " << done_
         << "/" << total_ << " images" << std::flush;
}

void Progress::Finish() {
    std::lock_guard lock(mutex_);
    if (shown_) {
        out_ << "\r" << std::string(60, ' ') << "\r" << std::flush;
    }
}

} // namespace neld::tool
