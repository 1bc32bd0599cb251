#include "tools/neld/memory_budget.h"

#include "tools/neld/png_deflate.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace neld::tool {
namespace {

// A row's bytes are bounded by what the rows in flight take: a few rows of the widest form the
// filter delivers (32-bit pixels and a mask byte) through conversion and compression.
constexpr uint64_t kRowsInFlight = 8;
constexpr uint64_t kBytesPerPixelInFlight = 5;
// The widest PNG pixel written: RGBA, or gray and alpha of 16 bits.
constexpr uint64_t kPngBytesPerPixel = 4;

uint64_t SamplesBytes(uint64_t width, uint64_t height, uint64_t bits, uint64_t components,
                      uint16_t encoding) {
    if (encoding == EncodingJpx) {
        return width * height * (components == 0 ? 1 : components) * 4;
    }
    if (encoding == EncodingJbig2) {
        return (width + 7) / 8 * height;
    }
    return (width * components * bits + 7) / 8 * height;
}

} // namespace

DecodeNeed NeedOf(const DescriptorA& d, unsigned pngThreads,
                  std::optional<uint64_t> sourcedImageBytes) {
    DecodeNeed need;
    need.pixels = uint64_t{d.width} * d.height;
    need.bytes =
        sourcedImageBytes.value_or(SamplesBytes(d.width, d.height, d.bitsPerComponent,
                                                d.componentCount, d.imageEncoding)) +
        kRowsInFlight * kBytesPerPixelInFlight * d.width +
        PngDataWriter::MostHeld(kPngBytesPerPixel * uint64_t{d.width}, d.height, pngThreads);
    if (d.maskWidth != 0 && d.maskHeight != 0) {
        need.bytes += SamplesBytes(d.maskWidth, d.maskHeight, d.maskBitsPerComponent,
                                   d.maskComponentCount, d.maskEncoding);
    }
    return need;
}

DecodePlan PlanOf(const DescriptorA& d, unsigned threads, uint64_t total,
                  std::optional<uint64_t> sourcedImageBytes) {
    DecodePlan plan;
    for (plan.pngThreads = std::max(1U, threads);; --plan.pngThreads) {
        plan.need = NeedOf(d, plan.pngThreads, sourcedImageBytes);
        if (plan.pngThreads == 1 || plan.need.bytes <= total) {
            return plan;
        }
    }
}

unsigned GrowPngThreads(MemoryBudget::Reservation& memory, const DescriptorA& d, unsigned threads,
                        unsigned wanted, std::optional<uint64_t> sourcedImageBytes) {
    for (unsigned more = wanted; more > threads; --more) {
        const uint64_t need = NeedOf(d, more, sourcedImageBytes).bytes;
        if (need <= memory.bytes() || memory.Resize(need)) {
            return more;
        }
    }
    return threads;
}

std::optional<std::string> MemoryBudget::Refusal(const DecodeNeed& need) const {
    if (need.bytes <= total_) {
        return std::nullopt;
    }
    return "decoding its " + std::to_string(need.pixels) + " pixels needs " +
           std::to_string(need.bytes) + " bytes (" + ByteCount(need.bytes) +
           "), more than the memory budget of " + ByteCount(total_) + " (--max-memory)";
}

MemoryBudget::Reservation MemoryBudget::Reserve(const DecodeNeed& need) {
    if (auto refusal = Refusal(need)) {
        throw std::runtime_error(*refusal);
    }
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return Fits(need.bytes); });
    held_ += need.bytes;
    return Reservation(this, need.bytes);
}

std::optional<MemoryBudget::Reservation> MemoryBudget::TryReserve(uint64_t bytes) {
    bytes = std::min(bytes, total_);
    std::lock_guard lock(mutex_);
    if (!Fits(bytes)) {
        return std::nullopt;
    }
    held_ += bytes;
    return Reservation(this, bytes);
}

bool MemoryBudget::Reservation::Resize(uint64_t bytes) {
    if (bytes <= bytes_) {
        budget_->Release(bytes_ - bytes);
        bytes_ = bytes;
        return true;
    }
    std::lock_guard lock(budget_->mutex_);
    if (!budget_->Fits(bytes - bytes_)) {
        return false;
    }
    budget_->held_ += bytes - bytes_;
    bytes_ = bytes;
    return true;
}

void MemoryBudget::Release(uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
    }
    released_.notify_all();
}

MemoryBudget::Reservation& MemoryBudget::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        if (budget_ != nullptr) {
            budget_->Release(bytes_);
        }
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = other.bytes_;
    }
    return *this;
}

MemoryBudget::Reservation::~Reservation() {
    if (budget_ != nullptr) {
        budget_->Release(bytes_);
    }
}

std::string ByteCount(uint64_t bytes) {
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) {
        return std::to_string(bytes) + " bytes";
    }
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

} // namespace neld::tool
