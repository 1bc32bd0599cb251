// The image data of a PNG (the zlib stream its IDAT chunks carry), made from rows as they come:
// rows are filtered and deflated in bands of a fixed number of rows, each band on its own
// deflate stream ended with a sync flush, and the bands are joined in order with their Adler-32
// checksums combined. The band size depends on the row size alone, so the stream's bytes are the
// same whether one thread or many compress it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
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
};

class PngDataWriter {
public:
    // `write` receives the stream in order, on the calling thread, in pieces of a band or more;
    // it may throw, which leaves this writer to be destroyed.
    using Write = std::function<void(std::span<const uint8_t>)>;
    // Asked on the calling thread as each band is submitted, with the threads the writer may
    // compress on so far: how many it may have now. It never takes fewer than it has.
    using Allowance = std::function<unsigned(unsigned threads)>;

    PngDataWriter(const PngDataLayout& layout, unsigned threads, Write write,
                  Allowance allowance = {});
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

    // The band being filled goes to be compressed; a new one starts behind it.
    void Submit(bool last);
    // Hands on the oldest bands that are compressed; with `wait`, waits for the oldest first.
    void WriteDone(bool wait);
    void Work();

    PngDataLayout layout_;
    unsigned threads_;
    Write write_;
    Allowance allowance_;
    std::size_t bandRows_;
    std::unique_ptr<Band> filling_;
    uint32_t adler_;
    bool headerWritten_ = false;

    std::mutex mutex_;
    std::condition_variable work_; // a band waits to be compressed, or the writer stops
    std::condition_variable done_; // a band was compressed
    std::deque<std::unique_ptr<Band>> inOrder_; // submitted, not yet handed on
    std::deque<Band*> waiting_;                 // submitted, not yet taken by a thread
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace neld::tool
