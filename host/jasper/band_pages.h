// Memory for a band of samples in pages of its own, so that the rows a reader has passed can be
// handed back to the system while the band is still in use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace neld::host::jasper_detail {

class BandPages {
public:
    BandPages() = default;
    // bytes of zeros; Allocated() says whether the system gave them.
    explicit BandPages(std::size_t bytes);
    ~BandPages();
    BandPages(BandPages&& other) noexcept;
    BandPages& operator=(BandPages&& other) noexcept;
    BandPages(const BandPages&) = delete;
    BandPages& operator=(const BandPages&) = delete;

    bool Allocated() const { return data_ != nullptr; }
    uint8_t* data() const { return data_; }

    // Hands back the whole pages within [from, to), which then read as zeros, and returns where
    // the pages handed back end (from when there were none), for the next call to start there.
    std::size_t GiveBack(std::size_t from, std::size_t to);

private:
    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace neld::host::jasper_detail
