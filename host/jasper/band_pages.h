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

    // Hands back the whole pages before offset once they come to at least `least` bytes, so
    // that the band's size is not paid again in calls to the system; reading them then gives
    // zeros.
    void GiveBackBefore(std::size_t offset, std::size_t least);

    // Before the band is filled again: its pages come back as they are written.
    void Refill() { givenBack_ = 0; }

private:
    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t givenBack_ = 0; // bytes from the start already handed back
};

} // namespace neld::host::jasper_detail
