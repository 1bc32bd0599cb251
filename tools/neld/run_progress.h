// The progress line of a run over many documents: documents and images done, failures, and
// the rate, redrawn from any thread at most ten times a second.
#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <mutex>

namespace neld::tool {

class RunProgress {
public:
    RunProgress(std::ostream& out, std::size_t documents, bool shown);
    void ImageDone(bool failed);
    void DocumentDone();
    // Clears the line so that the lines after it start clean.
    void Finish();

private:
    void Draw(bool now);

    std::ostream& out_;
    std::size_t documents_;
    std::size_t documentsDone_ = 0;
    std::size_t imagesDone_ = 0;
    std::size_t imagesFailed_ = 0;
    bool shown_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point drawn_{};
    std::size_t width_ = 0; // of the last line drawn
    std::mutex mutex_;
};

} // namespace neld::tool
