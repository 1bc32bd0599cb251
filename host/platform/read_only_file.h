// A file opened once for reading at any offset, from any thread: the PDF host's parser, its
// workers and the JPEG 2000 decoder read the same descriptor, each at its own place (pread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace neld::host {

class ReadOnlyFile {
public:
    // Null when the path cannot be opened or is not a regular file; the caller then reads it
    // some other way or says why it cannot.
    static std::shared_ptr<const ReadOnlyFile> Open(const std::string& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // The size when the file was opened.
    uint64_t size() const { return size_; }

    struct Read {
        size_t bytes = 0; // delivered, fewer than asked only at the end of the file or on error
        int error = 0;    // errno of a read that failed, 0 for none
    };
    // Up to `count` bytes at `offset` into `out`.
    Read ReadAt(uint64_t offset, void* out, size_t count) const;

private:
    ReadOnlyFile(int descriptor, uint64_t size) : descriptor_(descriptor), size_(size) {}
    int descriptor_;
    uint64_t size_;
};

} // namespace neld::host
