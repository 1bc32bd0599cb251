// A file written under a temporary name in its folder and renamed into place once complete,
// so that a failed or interrupted write never leaves a partial file under the final name, and
// a symlink planted at that name is replaced, never followed.
#pragma once

#include <cstdio>
#include <filesystem>

namespace neld::tool {

class OutputFile {
public:
    // Makes the temporary file. With `replace` false, anything but a regular file at `path` is
    // refused here, and at Commit a file there is kept and refused unless it holds the same
    // bytes. Throws std::runtime_error with the reason.
    OutputFile(std::filesystem::path path, bool replace);
    // Removes the temporary file unless committed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* stream() { return stream_; }
    // Closes the file and renames it into place. Throws std::runtime_error with the reason;
    // the temporary file is then removed.
    void Commit();

private:
    std::filesystem::path path_;
    std::filesystem::path temporary_;
    bool replace_;
    std::FILE* stream_ = nullptr;
    bool committed_ = false;
};

} // namespace neld::tool
