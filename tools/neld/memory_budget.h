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

#include "host/image/prepared_image.h"
#include "neld/descriptor.h"

namespace neld::tool {

// What decoding one image holds at once, path by path, apart from the PNG writer's bands:
// - the filter's rows in flight, and the rows converted for the PNG;
// - samples the host holds decoded (small images) at their own depth, or what its decoder holds
//   while it decodes them as the filter reads them (an inflate window, libjpeg's rows or, for
//   progressive data, every coefficient);
// - a JBIG2 page as the filter's 1-bit page and a region of up to its size, beside its data;
// - JPEG 2000 as the filter's whole picture at its delivered depth, beside OpenJPEG's samples:
//   a band of tiles and one tile's work where the codestream is tiled in rows, or the whole
//   image of 32-bit samples and the decode's copies of it where it is decoded whole;
// - a separate mask as the filter's whole mask at its own depth, beside what its data holds.
struct ImageHolding {
    uint64_t pixels = 0;
    uint64_t bytes = 0;
    // What the largest part of `bytes` is, for a refusal ("its 707x6131 JPEG 2000 image decoded
    // whole"), and its bytes.
    std::string largest;
    uint64_t largestBytes = 0;
    // The rows of the PNG it is written as.
    uint64_t pngRowBytes = 0;
    uint64_t rows = 0;

    void Add(uint64_t partBytes, std::string what);
};
// From the prepared image: what the host holds and the JPEG 2000 headers it read.
ImageHolding HoldingOf(const host::PreparedImage& image);
// From the descriptor alone (an image's dictionary, before it is prepared).
ImageHolding HoldingOf(const DescriptorA& descriptor);

// What decoding an image into a PNG may hold at most: what the image holds, and what the PNG
// writer holds on `pngThreads` threads.
struct DecodeNeed {
    uint64_t pixels = 0;
    uint64_t bytes = 0;
    std::string largest; // see ImageHolding
};
DecodeNeed NeedOf(const ImageHolding& holding, unsigned pngThreads);

// How an image is written within a budget of `total` bytes: on as many of `threads` PNG threads
// as let its need fit the whole budget (at least one: compressing bands at once holds a copy or
// two of each), and its need with them.
struct DecodePlan {
    DecodeNeed need;
    unsigned pngThreads = 1;
};
DecodePlan PlanOf(const ImageHolding& holding, unsigned threads, uint64_t total);

class MemoryBudget {
public:
    // `whole`, when more than `total`, is the budget asked for, of which `total` is this part.
    explicit MemoryBudget(uint64_t total, uint64_t whole = 0) : total_(total), whole_(whole) {}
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
    uint64_t whole_;
    uint64_t held_ = 0;
    std::mutex mutex_;
    std::condition_variable released_;
};

// The most PNG threads, from `threads` up to `wanted`, that an image already reserved for
// `threads` can be written on with `memory` grown to their need now, without waiting (so that a
// thread that holds memory never waits for more); `threads` when no more fit.
unsigned GrowPngThreads(MemoryBudget::Reservation& memory, const ImageHolding& holding,
                        unsigned threads, unsigned wanted);

// The part of a run's budget kept for the documents' readings; the images have the rest. A
// fixed part, so that no image ever waits for what readings hold (its own document's among them),
// and readings never wait: a document is opened, or read on one more thread, only when its
// reading fits the part now.
uint64_t ReadingsShare(uint64_t total);
// What one reading of a PDF file of `fileBytes` may hold: its block cache, and the objects qpdf
// parses from the file (up to about six bytes for each byte of it in the largest readings
// measured).
uint64_t ReadingHolding(uint64_t fileBytes);

// "1.5 GiB", "300 MiB", "12 KiB", "512 bytes".
std::string ByteCount(uint64_t bytes);

} // namespace neld::tool
