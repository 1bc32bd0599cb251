// A progress bar on a terminal: one line, redrawn as images finish, from any thread.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <mutex>

namespace neld::tool {

class Progress {
public:
    Progress(std::ostream& out, std::size_t total, bool shown);
    void Step();
    // Clears the bar so that the lines after it start clean.
    void Finish();

private:
    void Draw();

    std::ostream& out_;
    std::size_t total_;
    std::size_t done_ = 0;
    bool shown_;
    std::mutex mutex_;
};

} // namespace neld::tool
