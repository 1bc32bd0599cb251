#include "host/jasper/band_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace neld::host::jasper_detail {

BandPages::BandPages(std::size_t bytes) : size_(bytes) {
    if (bytes == 0) {
        return;
    }
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages != MAP_FAILED) {
        data_ = static_cast<uint8_t*>(pages);
    }
}

BandPages::~BandPages() {
    if (data_) {
        munmap(data_, size_);
    }
}

BandPages::BandPages(BandPages&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

BandPages& BandPages::operator=(BandPages&& other) noexcept {
    if (this != &other) {
        if (data_) {
            munmap(data_, size_);
        }
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

std::size_t BandPages::GiveBack(std::size_t from, std::size_t to) {
    static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t begin = (from + page - 1) / page * page;
    const std::size_t end = std::min(to, size_) / page * page;
    if (!data_ || end <= begin) {
        return from;
    }
    // Private anonymous pages read as zeros after this; the mapping itself stays.
    madvise(data_ + begin, end - begin, MADV_DONTNEED);
    return end;
}

} // namespace neld::host::jasper_detail
