// The image data of a PNG (the zlib stream its IDAT chunks carry), made from rows as they come:
// rows are filtered and deflated in bands of a fixed number of rows, each band on its own
// deflate stream ended with a sync flush, and the bands are joined in order with their Adler-32
// checksums combined. The band size depends on the row size alone, so the stream's bytes are the
// same whether one thread or many compress it.
#pragma once

#include <zlib.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace neld::tool {

// How each row is filtered before it is deflated.
enum class RowFilter {
    None,     // rows as they are (what suits 1-bit rows)
    Up,       // every row less the row above it
    Adaptive, // per row, the filter whose bytes sum smallest as signed values
};

struct PngDataLayout {
    std::size_t rowBytes = 0;      // bytes of one row, without the filter byte
    std::size_t bytesPerPixel = 1; // how far back the Sub, Average and Paeth filters look
    RowFilter filter = RowFilter::Up;
    int level = 1; // zlib's level, 0 to 9
    // The image's rows, when known: an image of one band gains nothing from more threads.
    uint64_t rows = 0;
};

// One band's deflate stream, made a row at a time: each row is filtered into a row of its own
// and fed to zlib, so that nothing but the compressed bytes grows with the band. Its zlib state
// is reset, not made anew, from one band to the next.
class BandDeflater {
public:
    // Throws std::bad_alloc when zlib cannot start.
    explicit BandDeflater(const PngDataLayout& layout);
    ~BandDeflater();
    BandDeflater(const BandDeflater&) = delete;
    BandDeflater& operator=(const BandDeflater&) = delete;

    struct Band {
        std::vector<uint8_t> bytes; // compressed
        uint32_t adler = 1;         // of the filtered rows
        uint64_t filteredBytes = 0;
        const char* error = nullptr; // why zlib failed, if it did
    };

    // A band's next row; `above` is the row before it (zeros for the image's first).
    void Row(const uint8_t* row, const uint8_t* above);
    // Ends the deflate block so far, without ending the band, so that its compressed size is
    // known: the band's filtered bytes and compressed bytes so far.
    std::pair<uint64_t, uint64_t> EndBlock();
    // Ends the band: the last band ends the deflate data, any other ends on a byte boundary so
    // that the next band's stream can follow it. The next Row starts a new band.
    Band End(bool last);

private:
    const char* Deflate(const uint8_t* in, std::size_t size, int flush);

    PngDataLayout layout_;
    z_stream z_{};
    std::vector<uint8_t> line_;    // the filter byte and the filtered row
    std::vector<uint8_t> scratch_; // a candidate filter's row, for the adaptive choice
    std::vector<uint8_t> out_;     // what zlib writes, before it joins the band's bytes
    Band band_;
};

class DeflatePool;

class PngDataWriter {
public:
    // `write` receives the stream in order, on the calling thread, one band at a time as the
    // pieces of one run of bytes (the first band led by the zlib header, the last followed by
    // the checksum); it may throw, which leaves this writer to be destroyed.
    using Write = std::function<void(std::initializer_list<std::span<const uint8_t>>)>;
    // Asked on the calling thread as each band is submitted, with the threads the writer may
    // compress on so far: how many it may have now. It never takes fewer than it has.
    using Allowance = std::function<unsigned(unsigned threads)>;

    // Bands go to `pool`'s threads (none: the process's pool), at most `threads` - 1 of them at
    // once, the calling thread compressing too.
    PngDataWriter(const PngDataLayout& layout, unsigned threads, Write write,
                  Allowance allowance = {}, DeflatePool* pool = nullptr);
    // Waits for the bands the pool still compresses.
    ~PngDataWriter();
    PngDataWriter(const PngDataWriter&) = delete;
    PngDataWriter& operator=(const PngDataWriter&) = delete;

    // The most a writer on `threads` threads holds at once for `rows` rows of `rowBytes`, so
    // that a memory budget can count it.
    static uint64_t MostHeld(uint64_t rowBytes, uint64_t rows, unsigned threads);

    void Row(const uint8_t* row);
    // After the last row: the rest of the stream and its checksum. Throws std::runtime_error
    // when zlib fails.
    void Finish();

private:
    struct Band;

    DeflatePool& Pool();
    // Whether the next band goes to a pool thread or into the calling thread's deflater.
    void StartBand();
    // The band ends: handed on when the calling thread deflated it, or given to the pool.
    void EndBand(bool last);
    // The band being filled goes to the pool thread claimed for it.
    void Submit(bool last);
    // Compresses a filled band on a pool thread, with the deflater it was begun on or one of
    // the writer's spare ones.
    void CompressInPool(Band* band);
    // Hands on the oldest bands that are compressed; with `wait`, waits for the oldest first.
    void WriteDone(bool wait);
    // Hands on one compressed band.
    void HandOn(const BandDeflater::Band& band, bool last);
    // Takes what the allowance gives, as far as the image's bands can use it.
    void Grow();

    PngDataLayout layout_;
    unsigned threads_;
    Write write_;
    Allowance allowance_;
    DeflatePool* pool_;
    std::size_t bandRows_;
    uint64_t bands_ = 0; // of the whole image, 0 when its rows are not known
    uint32_t adler_;
    bool headerWritten_ = false;

    // The row before the next one, for the filters that look at it.
    std::vector<uint8_t> above_;
    std::size_t rowsInBand_ = 0;
    // The calling thread deflates a band's rows as they come, with no copy of them; a band
    // that a pool thread compresses is filled first, the thread claimed when it starts.
    bool streaming_ = true;
    // Unfiltered (1-bit) rows at the fast levels stay on the calling thread for as long as
    // each band deflates to a small part of its size: deflate is cheap there (text and line
    // art), and the image holds no band copy and no second zlib stream. The first band that
    // does not gives the rest to the pool.
    bool alone_ = false;
    // The first band is judged an eighth at a time, each eighth ended as a deflate block, so
    // that a page whose first rows deflate slowly hands the rest of that band to a thread
    // rather than writing it all on the calling thread before it knows.
    void Probe();
    bool probing_ = false;
    std::size_t probeRows_ = 1;
    std::pair<uint64_t, uint64_t> probed_{}; // filtered and compressed bytes at the last probe
    std::unique_ptr<BandDeflater> serial_;
    std::unique_ptr<Band> filling_;

    std::mutex mutex_;
    std::condition_variable done_;              // a band was compressed
    std::deque<std::unique_ptr<Band>> inOrder_; // submitted, not yet handed on
    std::size_t uncompressed_ = 0;              // in the pool, not yet compressed
    // Deflaters the pool's threads have used for this image, kept for its next bands.
    std::vector<std::unique_ptr<BandDeflater>> spare_;
};

} // namespace neld::tool
