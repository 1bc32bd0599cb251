/*
 * Opens a regular file, notes its size and reads ranges of it with pread, which leaves the shared
 * file position alone, so concurrent reads do not disturb each other. The destructor closes the
 * descriptor.
 */
#include "host/platform/read_only_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace neld::host {

std::shared_ptr<const ReadOnlyFile> ReadOnlyFile::Open(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return nullptr;
    }
    struct stat status {};
    // A directory also opens with O_RDONLY, so the type is checked here.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return nullptr;
    }
    return std::shared_ptr<const ReadOnlyFile>(
        new ReadOnlyFile(descriptor, static_cast<uint64_t>(status.st_size)));
}

ReadOnlyFile::~ReadOnlyFile() {
    ::close(descriptor_);
}

ReadOnlyFile::Read ReadOnlyFile::ReadAt(uint64_t offset, void* out, size_t count) const {
    Read read;
    auto* bytes = static_cast<unsigned char*>(out);
    while (read.bytes < count) {
        const ssize_t n = ::pread(descriptor_, bytes + read.bytes, count - read.bytes,
                                  static_cast<off_t>(offset + read.bytes));
        // A signal came before any data; the same range is asked for again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            read.error = errno;
            break;
        }
        // End of file: a short count with error still 0.
        if (n == 0) {
            break;
        }
        read.bytes += static_cast<size_t>(n);
    }
    return read;
}

} // namespace neld::host
