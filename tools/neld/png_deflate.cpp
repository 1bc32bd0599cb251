#include "tools/neld/png_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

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

} // namespace

struct PngDataWriter::Band {
    // The row above the band's first (zero for the image's first row), then its rows.
    std::vector<uint8_t> rows;
    std::size_t count = 0;
    bool last = false;

    // Filled when compressed.
    std::vector<uint8_t> deflated;
    uint32_t adler = 0;
    std::size_t filteredBytes = 0;
    const char* error = nullptr; // why it failed
    bool compressed = false;
};

namespace {

// Filters and deflates a band on a stream of its own: a sync flush ends it on a byte boundary,
// so that the next band's stream can follow it, and the last band ends the deflate data.
const char* Compress(const PngDataLayout& layout, const uint8_t* rows, std::size_t count, bool last,
                     std::vector<uint8_t>& deflated, uint32_t& adler, std::size_t& filteredBytes) {
    const std::size_t rowBytes = layout.rowBytes;
    std::vector<uint8_t> filtered(count * (rowBytes + 1));
    std::vector<uint8_t> scratch(layout.filter == RowFilter::Adaptive ? rowBytes : 0);
    for (std::size_t i = 0; i < count; ++i) {
        FilterInto(layout.filter, rows + (i + 1) * rowBytes, rows + i * rowBytes, rowBytes,
                   layout.bytesPerPixel, filtered.data() + i * (rowBytes + 1), scratch.data());
    }
    filteredBytes = filtered.size();
    adler = static_cast<uint32_t>(
        adler32_z(adler32_z(0, nullptr, 0), filtered.data(), filtered.size()));

    z_stream z{};
    // As libpng: filtered rows deflate best with the filtered strategy, unfiltered ones without.
    const int strategy = layout.filter == RowFilter::None ? Z_DEFAULT_STRATEGY : Z_FILTERED;
    if (deflateInit2(&z, layout.level, Z_DEFLATED, -15, 8, strategy) != Z_OK) {
        return "zlib cannot start";
    }
    // Ended on every way out: the buffers below may run out of memory.
    struct Ender {
        z_stream& z;
        ~Ender() { deflateEnd(&z); }
    } ender{z};
    deflated.resize(deflateBound(&z, static_cast<uLong>(filtered.size())) + 16);
    z.next_out = deflated.data();
    // zlib counts in 32 bits; a row of gigabytes goes in and out in pieces.
    constexpr std::size_t piece = std::size_t{1} << 30;
    std::size_t in = 0;
    const char* error = nullptr;
    for (;;) {
        if (z.avail_in == 0 && in < filtered.size()) {
            z.next_in = filtered.data() + in;
            z.avail_in = static_cast<uInt>(std::min(piece, filtered.size() - in));
            in += z.avail_in;
        }
        if (z.avail_out == 0) {
            const auto out = static_cast<std::size_t>(z.next_out - deflated.data());
            if (out == deflated.size()) {
                deflated.resize(deflated.size() * 2);
            }
            z.next_out = deflated.data() + out;
            z.avail_out = static_cast<uInt>(std::min(piece, deflated.size() - out));
        }
        const bool allIn = in == filtered.size() && z.avail_in == 0;
        const int status = deflate(&z, allIn ? (last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH);
        // A sync flush is complete when deflate stops with room to spare.
        if (allIn && (last ? status == Z_STREAM_END : status == Z_OK && z.avail_out != 0)) {
            break;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            error = "zlib failed";
            break;
        }
    }
    deflated.resize(static_cast<std::size_t>(z.next_out - deflated.data()));
    deflated.shrink_to_fit();
    return error;
}

} // namespace

PngDataWriter::PngDataWriter(const PngDataLayout& layout, unsigned threads, Write write,
                             Allowance allowance)
    : layout_(layout), threads_(std::max(1U, threads)), write_(std::move(write)),
      allowance_(std::move(allowance)),
      bandRows_(std::max<std::size_t>(1, kBandBytes / (layout.rowBytes + 1))),
      adler_(static_cast<uint32_t>(adler32_z(0, nullptr, 0))) {
    filling_ = std::make_unique<Band>();
    filling_->rows.assign(layout_.rowBytes, 0);
}

PngDataWriter::~PngDataWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

uint64_t PngDataWriter::MostHeld(uint64_t rowBytes, uint64_t rows, unsigned threads) {
    const uint64_t bandRows = std::max<uint64_t>(1, kBandBytes / (rowBytes + 1));
    const uint64_t bands = std::max<uint64_t>(1, (rows + bandRows - 1) / bandRows);
    const uint64_t band = (std::min(bandRows, rows) + 1) * (rowBytes + 1);
    const uint64_t busy = std::min<uint64_t>(std::max(1U, threads), bands);
    // The band being filled; at most two a thread in order, as rows or as their deflated bytes;
    // on each busy thread a filtered copy, a deflated one and zlib's state.
    constexpr uint64_t kZlibState = uint64_t{256} << 10;
    return band * (1 + std::min(bands, 2 * busy + 1) + 2 * busy) + busy * kZlibState;
}

void PngDataWriter::Row(const uint8_t* row) {
    filling_->rows.insert(filling_->rows.end(), row, row + layout_.rowBytes);
    if (++filling_->count == bandRows_) {
        Submit(false);
    }
}

void PngDataWriter::Finish() {
    Submit(true);
    while (!inOrder_.empty()) {
        WriteDone(true);
    }
}

void PngDataWriter::Submit(bool last) {
    if (allowance_) {
        threads_ = std::max(threads_, allowance_(threads_));
    }
    auto band = std::move(filling_);
    band->last = last;
    if (!last) {
        filling_ = std::make_unique<Band>();
        filling_->rows.reserve((bandRows_ + 1) * layout_.rowBytes);
        filling_->rows.assign(band->rows.end() - static_cast<std::ptrdiff_t>(layout_.rowBytes),
                              band->rows.end());
    }
    // An image of one band is deflated on this thread, which would only wait for it: starting a
    // thread costs more than a small page takes. (The band is then the one busy thread that
    // MostHeld counts.)
    if (threads_ == 1 || (last && workers_.empty())) {
        band->error = Compress(layout_, band->rows.data(), band->count, last, band->deflated,
                               band->adler, band->filteredBytes);
        band->compressed = true;
        {
            std::lock_guard lock(mutex_);
            inOrder_.push_back(std::move(band));
        }
        WriteDone(false);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(band.get());
        inOrder_.push_back(std::move(band));
    }
    // Threads start as bands come, so that an image of a few bands starts only a few.
    if (workers_.size() < threads_ && workers_.size() < inOrder_.size()) {
        workers_.emplace_back([this] { Work(); });
    }
    work_.notify_one();
    // Bands held at once stay bounded: past two a thread, the oldest is waited for.
    WriteDone(inOrder_.size() > 2 * static_cast<std::size_t>(threads_));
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
        if (band->error != nullptr) {
            throw std::runtime_error(band->error);
        }
        adler_ = static_cast<uint32_t>(
            adler32_combine(adler_, band->adler, static_cast<z_off_t>(band->filteredBytes)));
        std::vector<uint8_t>& bytes = band->deflated;
        if (!headerWritten_) {
            // Deflate with a 32 KiB window; the level's class in the flags, and their check bits.
            const int level = layout_.level;
            const unsigned levelClass = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
            const unsigned cmf = 0x78;
            unsigned flags = levelClass << 6;
            if ((cmf * 256 + flags) % 31 != 0) {
                flags += 31 - (cmf * 256 + flags) % 31;
            }
            bytes.insert(bytes.begin(), {static_cast<uint8_t>(cmf), static_cast<uint8_t>(flags)});
            headerWritten_ = true;
        }
        if (band->last) {
            for (int shift = 24; shift >= 0; shift -= 8) {
                bytes.push_back(static_cast<uint8_t>(adler_ >> shift));
            }
        }
        if (!bytes.empty()) {
            write_(bytes);
        }
    }
}

void PngDataWriter::Work() {
    for (;;) {
        Band* band = nullptr;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
            if (waiting_.empty()) {
                return;
            }
            band = waiting_.front();
            waiting_.pop_front();
        }
        std::vector<uint8_t> deflated;
        uint32_t adler = 0;
        std::size_t filteredBytes = 0;
        const char* error = nullptr;
        try {
            error = Compress(layout_, band->rows.data(), band->count, band->last, deflated, adler,
                             filteredBytes);
        } catch (const std::bad_alloc&) {
            error = "out of memory while compressing";
        }
        // Only the compressed bytes wait for their turn.
        std::vector<uint8_t>().swap(band->rows);
        {
            std::lock_guard lock(mutex_);
            band->deflated = std::move(deflated);
            band->adler = adler;
            band->filteredBytes = filteredBytes;
            band->error = error;
            band->compressed = true;
        }
        done_.notify_all();
    }
}

} // namespace neld::tool
