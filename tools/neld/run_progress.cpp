#include "tools/neld/run_progress.h"

#include <cstdio>
#include <ostream>
#include <string>

namespace neld::tool {

RunProgress::RunProgress(std::ostream& out, std::size_t documents, bool shown)
    : out_(out), documents_(documents), shown_(shown && documents > 0) {}

void RunProgress::ImageDone(bool failed) {
    std::lock_guard lock(mutex_);
    ++imagesDone_;
    imagesFailed_ += failed ? 1 : 0;
    Draw(false);
}

void RunProgress::DocumentDone() {
    std::lock_guard lock(mutex_);
    ++documentsDone_;
    Draw(documentsDone_ == documents_);
}

void RunProgress::Draw(bool now) {
    if (!shown_) {
        return;
    }
    auto time = std::chrono::steady_clock::now();
    if (!now && time - drawn_ < std::chrono::milliseconds(100)) {
        return;
    }
    drawn_ = time;
    double seconds = std::chrono::duration<double>(time - start_).count();
    double rate = seconds > 0 ? static_cast<double>(documentsDone_) / seconds : 0;
    double imageRate = seconds > 0 ? static_cast<double>(imagesDone_) / seconds : 0;
    char line[160];
    int n = std::snprintf(line, sizeof line,
                          "\r%zu/%zu documents, %zu images (%zu failed), %.1f documents/s, "
                          "%.1f images/s",
                          documentsDone_, documents_, imagesDone_, imagesFailed_, rate, imageRate);
    std::string text(line, static_cast<std::size_t>(n > 0 ? n : 0));
    std::size_t width = text.size();
    if (width < width_) {
        text.append(width_ - width, ' ');
    }
    width_ = width;
    out_ << text << std::flush;
}

void RunProgress::Finish() {
    std::lock_guard lock(mutex_);
    if (shown_ && width_ != 0) {
        out_ << "\r" << std::string(width_, ' ') << "\r" << std::flush;
    }
}

} // namespace neld::tool
