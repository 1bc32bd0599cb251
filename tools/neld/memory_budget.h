// The memory one run of neld may give to the images it holds at once, prepared and waiting or
// being decoded. Each image reserves what it may hold before it is prepared or decoded; workers
// wait for one another rather than overcommit, and an image that needs more than the whole
// budget fails before any decoding.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "neld/descriptor.h"

namespace neld::tool {

// What decoding an image into a PNG may hold at most: its samples at their own depth (raw
// data the PDF host holds decoded whole; a JBIG2 page is held as its 1-bit page; JPEG 2000 as
// OpenJPEG's 32-bit samples) and its mask likewise, the rows in flight, and what the PNG writer
// holds on `pngThreads` threads. Samples the host inflates as they are read count what it holds
// for them, `sourcedImageBytes`, in place of their size.
struct DecodeNeed {
    uint64_t pixels = 0;
    uint64_t bytes = 0;
};
DecodeNeed NeedOf(const DescriptorA& descriptor, unsigned pngThreads,
                  std::optional<uint64_t> sourcedImageBytes = std::nullopt);

// How an image is written within a budget of `total` bytes: on as many of `threads` PNG threads
// as let its need fit the whole budget (at least one: compressing bands at once holds a copy or
// two of each), and its need with them.
struct DecodePlan {
    DecodeNeed need;
    unsigned pngThreads = 1;
};
DecodePlan PlanOf(const DescriptorA& descriptor, unsigned threads, uint64_t total,
                  std::optional<uint64_t> sourcedImageBytes = std::nullopt);

class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t total) : total_(total) {}
    uint64_t total() const { return total_; }

    // Held while an image is prepared, waits and decodes; its bytes go back to the budget when
    // it ends.
    class Reservation {
    public:
        Reservation(Reservation&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
            other.budget_ = nullptr;
        }
        Reservation& operator=(Reservation&& other) noexcept;
        ~Reservation();

        uint64_t bytes() const { return bytes_; }
        // Makes it hold `bytes`: fewer always, more only when the difference fits now beside
        // what others hold. Never waits; false, holding as before, when it does not fit.
        bool Resize(uint64_t bytes);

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
    // `bytes`, at most the whole budget, when they fit now beside what others hold. Never
    // waits, so a thread that holds memory may ask without the risk of waiting for itself.
    std::optional<Reservation> TryReserve(uint64_t bytes);

private:
    void Release(uint64_t bytes);
    bool Fits(uint64_t bytes) const { return bytes <= total_ - held_; } // with the lock held

    uint64_t total_;
    uint64_t held_ = 0;
    std::mutex mutex_;
    std::condition_variable released_;
};

// The most PNG threads, from `threads` up to `wanted`, that an image already reserved for
// `threads` can be written on with `memory` grown to their need now, without waiting (so that a
// thread that holds memory never waits for more); `threads` when no more fit.
unsigned GrowPngThreads(MemoryBudget::Reservation& memory, const DescriptorA& descriptor,
                        unsigned threads, unsigned wanted,
                        std::optional<uint64_t> sourcedImageBytes = std::nullopt);

// "1.5 GiB", "300 MiB", "12 KiB", "512 bytes".
std::string ByteCount(uint64_t bytes);

} // namespace neld::tool
