// The memory one run of neld may give to the images it decodes at once. Each image reserves
// what its decode may hold before it starts; workers wait for one another rather than
// overcommit, and an image that needs more than the whole budget fails before any decoding.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "neld/descriptor.h"

namespace neld::tool {

// What decoding an image may hold at most: its samples at their own depth (raw data the PDF
// host holds decoded whole; a JBIG2 page is held as its 1-bit page; JPEG 2000 as OpenJPEG's
// 32-bit samples) and its mask likewise, plus the rows in flight. Samples the host inflates as
// they are read count what it holds for them, `sourcedImageBytes`, in place of their size.
struct DecodeNeed {
    uint64_t pixels = 0;
    uint64_t bytes = 0;
};
DecodeNeed NeedOf(const DescriptorA& descriptor,
                  std::optional<uint64_t> sourcedImageBytes = std::nullopt);

class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t total) : total_(total) {}
    uint64_t total() const { return total_; }

    // Held while an image decodes; its bytes go back to the budget when it ends.
    class Reservation {
    public:
        Reservation(Reservation&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
            other.budget_ = nullptr;
        }
        Reservation& operator=(Reservation&&) = delete;
        ~Reservation();

    private:
        friend class MemoryBudget;
        Reservation(MemoryBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        MemoryBudget* budget_;
        uint64_t bytes_;
    };

    // Why an image of this need cannot be decoded within the budget at all, or nothing.
    std::optional<std::string> Refusal(const DecodeNeed& need) const;
    // Waits until `need` fits beside what others hold. Throws std::runtime_error with
    // Refusal()'s reason when it never can.
    Reservation Reserve(const DecodeNeed& need);

private:
    void Release(uint64_t bytes);

    uint64_t total_;
    uint64_t held_ = 0;
    std::mutex mutex_;
    std::condition_variable released_;
};

// "1.5 GiB", "300 MiB", "12 KiB", "512 bytes".
std::string ByteCount(uint64_t bytes);

} // namespace neld::tool
