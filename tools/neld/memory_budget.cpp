#include "tools/neld/memory_budget.h"

#include "host/image/jpx_header.h"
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
// OpenJPEG holds every sample it decodes in 32 bits.
constexpr uint64_t kDecoderSampleBytes = 4;
uint64_t PackedBytes(uint64_t width, uint64_t bitsPerPixel, uint64_t rows) {
    return (width * bitsPerPixel + 7) / 8 * rows;
}

uint64_t AlignedTo4(uint64_t bytes) {
    return (bytes + 3) / 4 * 4;
}

std::string SizeOf(uint64_t width, uint64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// Whether the JPEG 2000 layer decodes the data a row of tiles at a time, as far as its header
// tells: tiles in more than one row, no component subsampled, no palette for OpenJPEG to apply
// and no profile in its colour box (which only a raw codestream or an enumerated space lacks).
bool DecodedInBands(const host::JpxHeader& h) {
    const bool profiled = !h.codestreamOnly && h.enumeratedSpace == 0;
    return h.tilesDown >= 2 && !h.subsampled && h.bits <= 16 && !h.palette && !h.overruledHeader &&
           !profiled;
}

// What OpenJPEG holds for the data of `h`, beside the filter's picture.
void AddJpxDecoder(ImageHolding& holding, const host::JpxHeader& h, const std::string& what) {
    const uint64_t pixels = std::max<uint64_t>(1, uint64_t{h.width} * h.height);
    const uint64_t samples = std::max<uint64_t>(h.samples, pixels);
    if (DecodedInBands(h)) {
        // A band of tiles at the samples' own width, one tile's 32-bit samples with its copy at
        // that width as it is decoded, and the compressed data of a row of tiles.
        const uint64_t sampleBytes = h.bits > 8 ? 2 : 1;
        const uint64_t components = (samples + pixels - 1) / pixels;
        const uint64_t band = components * h.width * h.tileHeight * sampleBytes;
        const uint64_t tile =
            components * h.tileWidth * h.tileHeight * (kDecoderSampleBytes + sampleBytes);
        holding.Add(band + tile + h.codedBytes / h.tilesDown,
                    what + " " + SizeOf(h.width, h.height) +
                        " JPEG 2000 image decoded a row of tiles at a time");
        return;
    }
    // Decoded whole: OpenJPEG's samples of the whole image (a colour conversion reads them a row
    // at a time), the 32-bit samples of a tile beside them while it decodes more than one, and
    // the compressed data of the tiles, which OpenJPEG keeps until they are decoded.
    const uint64_t tiles = h.tileWidth == 0 ? 1
                                            : uint64_t{(h.width + h.tileWidth - 1) / h.tileWidth} *
                                                  std::max(h.tilesDown, 1U);
    const uint64_t tile = tiles > 1 ? samples / tiles + 1 : 0;
    holding.Add((samples + tile) * kDecoderSampleBytes + h.codedBytes,
                what + " " + SizeOf(h.width, h.height) + " JPEG 2000 image decoded whole");
}

void AddRowsAndPng(ImageHolding& holding, const DescriptorA& d) {
    holding.pixels = uint64_t{d.width} * d.height;
    holding.rows = d.height;
    const bool blackAndWhite = d.imageEncoding == EncodingJbig2 && d.maskWidth == 0;
    holding.pngRowBytes =
        blackAndWhite ? (uint64_t{d.width} + 7) / 8 : kPngBytesPerPixel * uint64_t{d.width};
    holding.Add(kRowsInFlight * kBytesPerPixelInFlight * std::max(d.width, d.maskWidth),
                "its rows in flight");
}

uint64_t SamplesBytes(const DescriptorA& d) {
    return PackedBytes(d.width, uint64_t{d.componentCount} * d.bitsPerComponent, d.height);
}

// OpenJPEG's samples of a whole image, when no header tells more than the dictionary.
uint64_t JpxDecodedWholeBytes(const DescriptorA& d) {
    return uint64_t{d.width} * d.height * std::max<uint16_t>(d.componentCount, 1) *
           kDecoderSampleBytes;
}

// The filter's 1-bit page, and a region of up to its size that the host decodes into it.
uint64_t Jbig2PageBytes(const DescriptorA& d) {
    return 2 * PackedBytes(d.width, 1, d.height);
}

// The filter's picture of a JPEG 2000 image: its delivered channels (CMYK at 32 bits, gray of
// more than 8 bits at 16) and its opacity beside them.
uint64_t JpxPictureBytes(const DescriptorA& d, int alphaChannels) {
    const uint64_t bits = uint64_t{std::max<uint16_t>(d.componentCount, 1)} *
                          std::max<uint16_t>(d.bitsPerComponent, 8);
    return AlignedTo4(PackedBytes(d.width, bits, 1)) * d.height +
           AlignedTo4(PackedBytes(d.width, 8 * uint64_t(std::max(alphaChannels, 0)), 1)) * d.height;
}

// The filter's whole mask at its own depth, and what decoding its data holds.
void AddMask(ImageHolding& holding, const DescriptorA& d, uint64_t held,
             const host::JpxHeader* jpx) {
    if (d.maskWidth == 0 || d.maskHeight == 0) {
        return;
    }
    const uint64_t bits = uint64_t{std::max<uint8_t>(d.maskBitsPerComponent, 1)} *
                          std::max<uint8_t>(d.maskComponentCount, 1);
    uint64_t bytes = AlignedTo4(PackedBytes(d.maskWidth, bits, 1)) * d.maskHeight + held;
    if (d.maskEncoding == EncodingJbig2) {
        bytes += PackedBytes(d.maskWidth, 1, d.maskHeight); // a region of up to its page
    }
    const std::string what = "its " + SizeOf(d.maskWidth, d.maskHeight) + " mask";
    if (d.maskEncoding == EncodingJpx) {
        bytes += AlignedTo4(d.maskWidth) * d.maskHeight; // the filter decodes it whole first
        if (jpx != nullptr) {
            AddJpxDecoder(holding, *jpx, "its mask's");
        } else {
            bytes += uint64_t{d.maskWidth} * d.maskHeight * kDecoderSampleBytes;
        }
    }
    holding.Add(bytes, what);
}

} // namespace

void ImageHolding::Add(uint64_t partBytes, std::string what) {
    bytes += partBytes;
    if (partBytes > largestBytes) {
        largestBytes = partBytes;
        largest = std::move(what);
    }
}

ImageHolding HoldingOf(const host::PreparedImage& image) {
    const DescriptorA& d = image.descriptor();
    ImageHolding holding;
    AddRowsAndPng(holding, d);
    const uint64_t held = image.heldBytes(SelectImage);
    const std::string size = SizeOf(d.width, d.height);
    if (d.imageEncoding == EncodingJpx) {
        const host::JpxHeader* jpx = image.jpxHeader(SelectImage);
        holding.Add(JpxPictureBytes(d, jpx != nullptr ? jpx->alphaChannels : 1) + held,
                    "its " + size + " JPEG 2000 picture");
        if (jpx != nullptr) {
            AddJpxDecoder(holding, *jpx, "its");
        } else {
            holding.Add(JpxDecodedWholeBytes(d), "its " + size + " JPEG 2000 image decoded whole");
        }
    } else if (d.imageEncoding == EncodingJbig2) {
        holding.Add(Jbig2PageBytes(d) + held, "its " + size + " JBIG2 page");
    } else if (image.sourcedImageBytes()) {
        const std::string what = image.heldWhat(SelectImage);
        holding.Add(held,
                    what.empty() ? "what decoding its data holds as its rows are read" : what);
    } else {
        // Held decoded whole, as long as the dictionary says even where the data ends early.
        holding.Add(std::max(held, SamplesBytes(d)), "its " + size + " samples held decoded");
    }
    AddMask(holding, d, image.heldBytes(SelectMask), image.jpxHeader(SelectMask));
    return holding;
}

ImageHolding HoldingOf(const DescriptorA& d) {
    ImageHolding holding;
    AddRowsAndPng(holding, d);
    const std::string size = SizeOf(d.width, d.height);
    if (d.imageEncoding == EncodingJpx) {
        holding.Add(JpxPictureBytes(d, 0) + JpxDecodedWholeBytes(d),
                    "its " + size + " JPEG 2000 image");
    } else if (d.imageEncoding == EncodingJbig2) {
        holding.Add(Jbig2PageBytes(d), "its " + size + " JBIG2 page");
    } else {
        holding.Add(SamplesBytes(d), "its " + size + " samples held decoded");
    }
    AddMask(holding, d, 0, nullptr);
    return holding;
}

DecodeNeed NeedOf(const ImageHolding& holding, unsigned pngThreads) {
    DecodeNeed need;
    need.pixels = holding.pixels;
    need.largest = holding.largest;
    need.bytes =
        holding.bytes + PngDataWriter::MostHeld(holding.pngRowBytes, holding.rows, pngThreads);
    return need;
}

DecodePlan PlanOf(const ImageHolding& holding, unsigned threads, uint64_t total) {
    DecodePlan plan;
    for (plan.pngThreads = std::max(1U, threads);; --plan.pngThreads) {
        plan.need = NeedOf(holding, plan.pngThreads);
        if (plan.pngThreads == 1 || plan.need.bytes <= total) {
            return plan;
        }
    }
}

unsigned GrowPngThreads(MemoryBudget::Reservation& memory, const ImageHolding& holding,
                        unsigned threads, unsigned wanted) {
    for (unsigned more = wanted; more > threads; --more) {
        const uint64_t need = NeedOf(holding, more).bytes;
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
    std::string counted = ByteCount(need.bytes);
    if (!need.largest.empty()) {
        counted += ", most of it for " + need.largest;
    }
    std::string budget = "more than the memory budget of ";
    if (whole_ > total_) {
        budget += ByteCount(whole_) + " (--max-memory) leaves to images: " + ByteCount(total_) +
                  ", the rest being kept for reading the documents";
    } else {
        budget += ByteCount(total_) + " (--max-memory)";
    }
    return "decoding it needs " + std::to_string(need.bytes) + " bytes (" + counted + "), " +
           budget;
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

uint64_t ReadingsShare(uint64_t total) {
    return total / 8;
}

uint64_t ReadingHolding(uint64_t fileBytes) {
    // The host's block cache: sixteen blocks of 64 KiB, as many of them as the file fills.
    constexpr uint64_t kBlock = 64 * 1024;
    const uint64_t cache = std::min<uint64_t>(16, (fileBytes + kBlock - 1) / kBlock) * kBlock;
    const uint64_t objects = fileBytes > UINT64_MAX / 8 ? UINT64_MAX / 2 : 6 * fileBytes;
    return cache + objects;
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
