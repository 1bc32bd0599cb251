#include "tools/neld/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/neld/temporary_file.h"

namespace neld::tool {
namespace {

std::runtime_error Refused(const std::filesystem::path& path) {
    return std::runtime_error(path.string() + " exists; --force replaces it");
}

std::runtime_error SystemError(const std::string& what, const std::filesystem::path& path) {
    return std::runtime_error("cannot " + what + " " + path.string() + ": " + std::strerror(errno));
}

// Something other than a regular file: a symlink, a folder, a device.
bool SomethingElseIsThere(const std::filesystem::path& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// Whether two regular files hold the same bytes.
bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    if (std::filesystem::is_symlink(b, ec) ||
        std::filesystem::file_size(a, ec) != std::filesystem::file_size(b, ec) || ec) {
        return false;
    }
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> bx(1 << 16), by(1 << 16);
    while (x && y) {
        x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
        y.read(by.data(), static_cast<std::streamsize>(by.size()));
        if (x.gcount() != y.gcount() ||
            !std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin())) {
            return false;
        }
    }
    return x.eof() && y.eof();
}

// Renames without replacing anything at `to`; fails with EEXIST if something is there.
int RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
    // A file system without that rename: a hard link is made only where no name is.
    if (link(from.c_str(), to.c_str()) != 0) {
        return -1;
    }
    unlink(from.c_str());
    return 0;
}

} // namespace

OutputFile::OutputFile(std::filesystem::path path, bool replace)
    : path_(std::move(path)), replace_(replace) {
    if (!replace_ && SomethingElseIsThere(path_)) {
        throw Refused(path_);
    }
    // A hidden name beside the final one, opened with O_EXCL: never a file or a symlink that
    // is already there. The mode is the usual one, less the umask.
    for (int attempt = 0;; ++attempt) {
        temporary_ = TemporaryNameFor(path_);
        int fd = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            stream_ = fdopen(fd, "wb");
            if (stream_ == nullptr) {
                close(fd);
                unlink(temporary_.c_str());
                throw SystemError("write", path_);
            }
            return;
        }
        if (errno != EEXIST || attempt == 16) {
            throw SystemError("write", path_);
        }
    }
}

OutputFile::~OutputFile() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
    }
    if (!committed_) {
        unlink(temporary_.c_str());
    }
}

void OutputFile::Commit() {
    const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!flushed || !closed) {
        throw SystemError("write", path_);
    }
    if (replace_) {
        // rename replaces whatever is at the final name, a symlink included, following nothing.
        CommitTemporary(temporary_, path_);
        committed_ = true;
        return;
    }
    if (RenameNoReplace(temporary_, path_) != 0) {
        if (errno != EEXIST) {
            throw SystemError("write", path_);
        }
        // The same file made again (a run resumed after it was stopped) loses nothing.
        if (!SameBytes(temporary_, path_)) {
            throw Refused(path_);
        }
        unlink(temporary_.c_str());
    }
    committed_ = true;
}

} // namespace neld::tool
