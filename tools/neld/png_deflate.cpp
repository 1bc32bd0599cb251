#include "tools/neld/png_deflate.h"

#include "tools/neld/deflate_pool.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace neld::tool {
namespace {

// About this many filtered bytes a band: large enough that a band's fresh dictionary costs
// little, small enough that a large image makes many bands for the threads to share.
constexpr std::size_t kBandBytes = std::size_t{256} << 10;

enum FilterType : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

uint8_t Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : (pb <= pc ? b : c));
}

// One row through one filter into out (rowBytes bytes); above is the row before it.
void FilterRow(FilterType type, const uint8_t* row, const uint8_t* above, std::size_t rowBytes,
               std::size_t bpp, uint8_t* out) {
    switch (type) {
    case kNone:
        std::memcpy(out, row, rowBytes);
        return;
    case kSub:
        for (std::size_t i = 0; i < rowBytes; ++i) {
            out[i] = static_cast<uint8_t>(row[i] - (i >= bpp ? row[i - bpp] : 0));
        }
        return;
    case kUp:
        for (std::size_t i = 0; i < rowBytes; ++i) {
            out[i] = static_cast<uint8_t>(row[i] - above[i]);
        }
        return;
    case kAverage:
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const unsigned left = i >= bpp ? row[i - bpp] : 0;
            out[i] = static_cast<uint8_t>(row[i] - ((left + above[i]) >> 1));
        }
        return;
    case kPaeth:
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const int left = i >= bpp ? row[i - bpp] : 0;
            const int corner = i >= bpp ? above[i - bpp] : 0;
            out[i] = static_cast<uint8_t>(row[i] - Paeth(left, above[i], corner));
        }
        return;
    }
}

// The sum of the bytes as signed values' magnitudes: small for rows that deflate well.
uint64_t Cost(const uint8_t* bytes, std::size_t count) {
    uint64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += bytes[i] < 128 ? bytes[i] : 256u - bytes[i];
    }
    return sum;
}

// Filters the row into out: the filter byte, then the filtered bytes. scratch holds rowBytes.
void FilterInto(RowFilter filter, const uint8_t* row, const uint8_t* above, std::size_t rowBytes,
                std::size_t bpp, uint8_t* out, uint8_t* scratch) {
    switch (filter) {
    case RowFilter::None:
        out[0] = kNone;
        FilterRow(kNone, row, above, rowBytes, bpp, out + 1);
        return;
    case RowFilter::Up:
        out[0] = kUp;
        FilterRow(kUp, row, above, rowBytes, bpp, out + 1);
        return;
    case RowFilter::Adaptive: {
        // The first filter of the smallest cost wins, None before the others.
        out[0] = kNone;
        FilterRow(kNone, row, above, rowBytes, bpp, out + 1);
        uint64_t best = Cost(out + 1, rowBytes);
        for (FilterType type : {kSub, kUp, kAverage, kPaeth}) {
            FilterRow(type, row, above, rowBytes, bpp, scratch);
            const uint64_t cost = Cost(scratch, rowBytes);
            if (cost < best) {
                best = cost;
                out[0] = type;
                std::memcpy(out + 1, scratch, rowBytes);
            }
        }
        return;
    }
    }
}

// What zlib writes at a time before it joins the band's bytes: enough that a band of photograph
// takes few copies, little beside zlib's own state.
constexpr std::size_t kOutBytes = std::size_t{32} << 10;

// Unfiltered rows up to this level stay on the calling thread while their bands deflate to at
// most 1/kCheapRatio of their bytes: zlib then runs at several hundred MB/s (600 on a 600 dpi
// page of text, against 100 on a scan that compresses 6-fold), so threads would save little
// time for a band copy and a zlib stream each. Past this level threads pay on any rows.
constexpr int kTryAloneLevel = 3;
constexpr uint64_t kCheapRatio = 16;

// zlib's state at the window and memory level used here: a window of 2 x 32 KiB, its chains
// and hash heads (64 KiB each) and the pending symbols (64 KiB), with the structure itself.
constexpr uint64_t kZlibState = uint64_t{264} << 10;

std::size_t BandRows(std::size_t rowBytes) {
    return std::max<std::size_t>(1, kBandBytes / (rowBytes + 1));
}

// The threads worth starting for `bands`: no more than finish them in as few rounds as all of
// `threads` would, since each holds a band and a zlib stream.
uint64_t BusyThreads(uint64_t bands, unsigned threads) {
    const uint64_t all = std::max(1U, threads);
    const uint64_t rounds = (std::max<uint64_t>(1, bands) + all - 1) / all;
    return (std::max<uint64_t>(1, bands) + rounds - 1) / rounds;
}

} // namespace

BandDeflater::BandDeflater(const PngDataLayout& layout)
    : layout_(layout), line_(layout.rowBytes + 1),
      scratch_(layout.filter == RowFilter::Adaptive ? layout.rowBytes : 0), out_(kOutBytes) {
    // As libpng: filtered rows deflate best with the filtered strategy, unfiltered ones without.
    const int strategy = layout.filter == RowFilter::None ? Z_DEFAULT_STRATEGY : Z_FILTERED;
    if (deflateInit2(&z_, layout.level, Z_DEFLATED, -15, 8, strategy) != Z_OK) {
        throw std::bad_alloc();
    }
}

BandDeflater::~BandDeflater() {
    deflateEnd(&z_);
}

void BandDeflater::Row(const uint8_t* row, const uint8_t* above) {
    FilterInto(layout_.filter, row, above, layout_.rowBytes, layout_.bytesPerPixel, line_.data(),
               scratch_.data());
    band_.adler = static_cast<uint32_t>(adler32_z(band_.adler, line_.data(), line_.size()));
    band_.filteredBytes += line_.size();
    if (band_.error == nullptr) {
        band_.error = Deflate(line_.data(), line_.size(), Z_NO_FLUSH);
    }
}

std::pair<uint64_t, uint64_t> BandDeflater::EndBlock() {
    if (band_.error == nullptr) {
        band_.error = Deflate(nullptr, 0, Z_BLOCK);
    }
    return {band_.filteredBytes, band_.bytes.size()};
}

BandDeflater::Band BandDeflater::End(bool last) {
    if (band_.error == nullptr) {
        band_.error = Deflate(nullptr, 0, last ? Z_FINISH : Z_SYNC_FLUSH);
    }
    if (deflateReset(&z_) != Z_OK && band_.error == nullptr) {
        band_.error = "zlib failed";
    }
    return std::exchange(band_, Band{});
}

const char* BandDeflater::Deflate(const uint8_t* in, std::size_t size, int flush) {
    // zlib counts in 32 bits; a row of gigabytes goes in in pieces.
    constexpr std::size_t piece = std::size_t{1} << 30;
    std::size_t given = 0;
    for (;;) {
        if (z_.avail_in == 0 && given < size) {
            z_.next_in = const_cast<uint8_t*>(in + given);
            z_.avail_in = static_cast<uInt>(std::min(piece, size - given));
            given += z_.avail_in;
        }
        z_.next_out = out_.data();
        z_.avail_out = static_cast<uInt>(out_.size());
        const bool allIn = given == size && z_.avail_in == 0;
        const int status = deflate(&z_, allIn ? flush : Z_NO_FLUSH);
        band_.bytes.insert(band_.bytes.end(), out_.data(), z_.next_out);
        if (status != Z_OK && status != Z_BUF_ERROR && status != Z_STREAM_END) {
            return "zlib failed";
        }
        // Done when all is in and deflate stops with room to spare; a finish, when it ends.
        if (allIn && (flush == Z_FINISH ? status == Z_STREAM_END : z_.avail_out != 0)) {
            return nullptr;
        }
    }
}

struct PngDataWriter::Band {
    // The row above the band's first (zero for the image's first row), then its rows.
    std::vector<uint8_t> rows;
    std::size_t count = 0;
    bool last = false;

    // Set for a band begun on the calling thread: its deflater, holding the rows before these.
    std::unique_ptr<BandDeflater> begun;

    BandDeflater::Band deflated; // when compressed
    bool compressed = false;
};

namespace {

// Filters and deflates a band's rows, which follow the row above its first.
BandDeflater::Band Compress(BandDeflater& deflater, const PngDataLayout& layout,
                            const uint8_t* rows, std::size_t count, bool last) {
    for (std::size_t i = 0; i < count; ++i) {
        deflater.Row(rows + (i + 1) * layout.rowBytes, rows + i * layout.rowBytes);
    }
    return deflater.End(last);
}

} // namespace

PngDataWriter::PngDataWriter(const PngDataLayout& layout, unsigned threads, Write write,
                             Allowance allowance, DeflatePool* pool)
    : layout_(layout), threads_(std::max(1U, threads)), write_(std::move(write)),
      allowance_(std::move(allowance)), pool_(pool), bandRows_(BandRows(layout.rowBytes)),
      adler_(static_cast<uint32_t>(adler32_z(0, nullptr, 0))), above_(layout.rowBytes, 0) {
    if (layout_.rows != 0) {
        bands_ = (layout_.rows + bandRows_ - 1) / bandRows_;
        threads_ = static_cast<unsigned>(BusyThreads(bands_, threads_));
    }
    if (layout_.filter == RowFilter::None && layout_.level <= kTryAloneLevel) {
        alone_ = true;
        probing_ = true;
        probeRows_ = std::max<std::size_t>(1, bandRows_ / 8);
    }
    StartBand();
}

PngDataWriter::~PngDataWriter() {
    if (!streaming_) {
        Pool().GiveBack(); // the band being filled never went
    }
    // The pool's threads hold this writer's bands until they are compressed.
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return uncompressed_ == 0; });
}

DeflatePool& PngDataWriter::Pool() {
    if (pool_ == nullptr) {
        pool_ = &DeflatePool::ForProcess();
    }
    return *pool_;
}

uint64_t PngDataWriter::MostHeld(uint64_t rowBytes, uint64_t rows, unsigned threads) {
    const uint64_t bandRows = BandRows(rowBytes);
    const uint64_t bands = std::max<uint64_t>(1, (rows + bandRows - 1) / bandRows);
    const uint64_t band = (std::min(bandRows, rows) + 1) * (rowBytes + 1);
    // A thread's deflater: zlib, its output and a row or three.
    const uint64_t deflater = kZlibState + kOutBytes + 3 * (rowBytes + 1);
    const uint64_t busy = BusyThreads(bands, threads);
    // The rows of a band for each thread but the calling one, which deflates the rows it is
    // given as they come; the compressed bytes of at most two bands a thread in order (a band's
    // are about its size at worst), and the row above.
    return band * (busy - 1 + std::min(bands, 2 * busy)) + busy * deflater + rowBytes;
}

void PngDataWriter::Row(const uint8_t* row) {
    if (streaming_) {
        serial_->Row(row, above_.data());
    } else {
        filling_->rows.insert(filling_->rows.end(), row, row + layout_.rowBytes);
        ++filling_->count;
    }
    std::memcpy(above_.data(), row, layout_.rowBytes);
    if (++rowsInBand_ == bandRows_) {
        rowsInBand_ = 0;
        EndBand(false);
        StartBand();
    } else if (probing_ && rowsInBand_ % probeRows_ == 0) {
        Probe();
    }
}

void PngDataWriter::Probe() {
    const auto [in, out] = serial_->EndBlock();
    const bool cheap = (out - probed_.second) * kCheapRatio <= in - probed_.first;
    probed_ = {in, out};
    if (cheap) {
        return;
    }
    // No more blocks are ended here, whoever deflates the rest, so the bytes stay the same.
    probing_ = false;
    alone_ = false;
    Grow();
    if (threads_ == 1 || !Pool().TryClaim()) {
        return;
    }
    try {
        filling_ = std::make_unique<Band>();
        filling_->rows.reserve((bandRows_ - rowsInBand_ + 1) * layout_.rowBytes);
        filling_->rows.assign(above_.begin(), above_.end());
    } catch (...) {
        filling_.reset();
        Pool().GiveBack();
        throw;
    }
    filling_->begun = std::move(serial_);
    streaming_ = false;
}

void PngDataWriter::Finish() {
    EndBand(true);
    while (!inOrder_.empty()) {
        WriteDone(true);
    }
}

void PngDataWriter::Grow() {
    if (allowance_) {
        const unsigned allowed = std::max(threads_, allowance_(threads_));
        threads_ = std::max(
            threads_, static_cast<unsigned>(bands_ != 0 ? BusyThreads(bands_, allowed) : allowed));
    }
}

void PngDataWriter::StartBand() {
    Grow();
    // A band goes to a pool thread only while one is free; otherwise the calling thread
    // deflates it itself as its rows come, which bounds the copies of bands to one a thread and
    // keeps the calling thread at work rather than waiting.
    bool threadFree = false;
    if (threads_ > 1 && !alone_) {
        std::lock_guard lock(mutex_);
        threadFree = uncompressed_ < threads_ - 1;
    }
    streaming_ = !(threadFree && Pool().TryClaim());
    if (streaming_) {
        if (!serial_) {
            serial_ = std::make_unique<BandDeflater>(layout_);
        }
        return;
    }
    try {
        filling_ = std::make_unique<Band>();
        filling_->rows.reserve((bandRows_ + 1) * layout_.rowBytes);
        filling_->rows.assign(above_.begin(), above_.end());
    } catch (...) {
        streaming_ = true;
        Pool().GiveBack();
        throw;
    }
}

void PngDataWriter::EndBand(bool last) {
    probing_ = false;
    if (!streaming_) {
        Submit(last);
        return;
    }
    auto band = std::make_unique<Band>();
    band->last = last;
    band->deflated = serial_->End(last);
    band->compressed = true;
    alone_ = alone_ && band->deflated.bytes.size() * kCheapRatio <= band->deflated.filteredBytes;
    {
        std::lock_guard lock(mutex_);
        inOrder_.push_back(std::move(band));
    }
    WriteDone(inOrder_.size() > 2 * static_cast<std::size_t>(threads_));
}

void PngDataWriter::Submit(bool last) {
    Band* band = filling_.get();
    band->last = last;
    {
        std::lock_guard lock(mutex_);
        // Room for each deflater the pool's threads may give back, so that giving one back
        // cannot fail.
        spare_.reserve(uncompressed_ + 1 + spare_.size());
        inOrder_.push_back(std::move(filling_));
        ++uncompressed_;
    }
    streaming_ = true; // the claim goes with the band
    try {
        Pool().Run([this, band] { CompressInPool(band); });
    } catch (...) {
        // No thread could take it: the calling thread compresses it.
        {
            std::lock_guard lock(mutex_);
            --uncompressed_;
        }
        if (!band->begun && !serial_) {
            serial_ = std::make_unique<BandDeflater>(layout_);
        }
        BandDeflater::Band deflated = Compress(band->begun ? *band->begun : *serial_, layout_,
                                               band->rows.data(), band->count, band->last);
        band->begun.reset();
        std::lock_guard lock(mutex_);
        band->deflated = std::move(deflated);
        band->compressed = true;
    }
    // Past two bands a thread in order, the oldest is waited for.
    WriteDone(inOrder_.size() > 2 * static_cast<std::size_t>(threads_));
}

void PngDataWriter::CompressInPool(Band* band) {
    std::unique_ptr<BandDeflater> deflater = std::move(band->begun);
    if (!deflater) {
        std::lock_guard lock(mutex_);
        if (!spare_.empty()) {
            deflater = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    BandDeflater::Band deflated;
    try {
        if (!deflater) {
            deflater = std::make_unique<BandDeflater>(layout_);
        }
        deflated = Compress(*deflater, layout_, band->rows.data(), band->count, band->last);
    } catch (const std::bad_alloc&) {
        deflated.error = "out of memory while compressing";
        deflater.reset(); // its state is unknown; a next band starts a fresh one
    } catch (...) {
        deflated.error = "compressing failed";
        deflater.reset();
    }
    // Only the compressed bytes wait for their turn.
    std::vector<uint8_t>().swap(band->rows);
    std::lock_guard lock(mutex_);
    if (deflater) {
        spare_.push_back(std::move(deflater));
    }
    band->deflated = std::move(deflated);
    band->compressed = true;
    --uncompressed_;
    // Under the lock: the writer may end as soon as it sees the band done.
    done_.notify_all();
}

void PngDataWriter::WriteDone(bool wait) {
    while (!inOrder_.empty()) {
        std::unique_ptr<Band> band;
        {
            std::unique_lock lock(mutex_);
            if (wait) {
                done_.wait(lock, [&] { return inOrder_.front()->compressed; });
                wait = false;
            } else if (!inOrder_.front()->compressed) {
                return;
            }
            band = std::move(inOrder_.front());
            inOrder_.pop_front();
        }
        HandOn(band->deflated, band->last);
    }
}

void PngDataWriter::HandOn(const BandDeflater::Band& band, bool last) {
    if (band.error != nullptr) {
        throw std::runtime_error(band.error);
    }
    adler_ = static_cast<uint32_t>(
        adler32_combine(adler_, band.adler, static_cast<z_off_t>(band.filteredBytes)));
    std::array<uint8_t, 2> header{};
    std::size_t headerBytes = 0;
    if (!headerWritten_) {
        // Deflate with a 32 KiB window; the level's class in the flags, and their check bits.
        const int level = layout_.level;
        const unsigned levelClass = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
        const unsigned cmf = 0x78;
        unsigned flags = levelClass << 6;
        if ((cmf * 256 + flags) % 31 != 0) {
            flags += 31 - (cmf * 256 + flags) % 31;
        }
        header = {static_cast<uint8_t>(cmf), static_cast<uint8_t>(flags)};
        headerBytes = header.size();
        headerWritten_ = true;
    }
    std::array<uint8_t, 4> checksum{};
    std::size_t checksumBytes = 0;
    if (last) {
        for (std::size_t i = 0; i < checksum.size(); ++i) {
            checksum[i] = static_cast<uint8_t>(adler_ >> (24 - 8 * i));
        }
        checksumBytes = checksum.size();
    }
    if (headerBytes + band.bytes.size() + checksumBytes != 0) {
        write_({std::span<const uint8_t>(header.data(), headerBytes), band.bytes,
                std::span<const uint8_t>(checksum.data(), checksumBytes)});
    }
}

} // namespace neld::tool
