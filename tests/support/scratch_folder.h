// A test's scratch folder: made empty under the test temporary folder, named after the test
// process so that parallel test binaries never share one, and removed when the process that
// made it ends, so that test runs do not fill the disk. NELD_KEEP_TEST_FILES=1 keeps them for
// a look after a failure.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace neld::test {

class ScratchFolders {
public:
    ScratchFolders(const ScratchFolders&) = delete;
    ScratchFolders& operator=(const ScratchFolders&) = delete;

    static ScratchFolders& Instance() {
        static ScratchFolders folders;
        return folders;
    }

    void Add(const std::filesystem::path& dir) {
        std::lock_guard lock(mutex_);
        dirs_.push_back(dir);
    }

private:
    ScratchFolders() = default;

    // A forked child that exits normally must not remove what its parent still uses.
    ~ScratchFolders() {
        const char* keep = std::getenv("NELD_KEEP_TEST_FILES");
        if (getpid() != owner_ || (keep != nullptr && *keep != '\0' && *keep != '0'))
            return;
        for (const auto& dir : dirs_) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }

    const pid_t owner_ = getpid();
    std::mutex mutex_;
    std::vector<std::filesystem::path> dirs_;
};

inline std::filesystem::path ScratchFolder(const std::string& name) {
    auto dir = std::filesystem::path(::testing::TempDir()) /
               ("neld-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ScratchFolders::Instance().Add(dir);
    return dir;
}

} // namespace neld::test
