// neld's side of the decode-only comparison, as a process of its own like the peer's: decodes a
// standalone JBIG2 file through the filter as `neld decode` does (no PDF host loaded) and writes
// the page as a binary PBM (1 for black), which is what `jbig2dec -t pbm` writes. Rows are
// written as the filter delivers them, so that the page is held once, by the filter. Usage:
// neld_decode_to_pbm FILE.jb2 OUT.pbm
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/image/standalone.h"
#include "host/loader/loader.h"
#include "tools/neld/input_file.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Writes each row of a 1-bit page to the PBM file as it comes.
class PbmSink : public neld::host::RowSink {
public:
    // The file is not opened yet: the caller checks opened().
    explicit PbmSink(const char* path) : buffer_(kBufferBytes), out_(std::fopen(path, "wb")) {
        // A few large writes rather than one per 4 KiB, each of which costs the file system
        // about as much as a large one; the buffer stays small enough that touching it costs
        // little. (The C library takes a size only with a buffer of the caller's.)
        if (out_) {
            std::setvbuf(out_.get(), buffer_.data(), _IOFBF, buffer_.size());
        }
    }

    bool opened() const { return out_ != nullptr; }
    // Whether every byte reached the file.
    bool Close() { return std::fclose(out_.release()) == 0; }

    void Begin(const neld::host::DecodeReport& report, bool masked) override {
        if (masked || report.header->bitsPerPixel != 1) {
            throw std::runtime_error("not decoded as a 1-bit page");
        }
        width_ = report.header->bitmapWidth;
        rowBytes_ = (std::size_t{width_} + 7) / 8;
        if (rowBytes_ > report.rowBytes) {
            throw std::runtime_error("rows shorter than the page is wide");
        }
        // A set bit is white unless the palette's entry 1 is the darker one.
        const auto& palette = report.palette;
        invert_ = !(palette.size() >= 2 && palette[1][0] < palette[0][0]);
        inverted_.resize(rowBytes_);
        std::fprintf(out_.get(), "P4\n%u %u\n", width_, report.header->bitmapHeight);
    }

    void Row(const uint8_t* row) override {
        if (row == nullptr) {
            inverted_.assign(rowBytes_, invert_ ? 0xFF : 0x00);
            Write(inverted_.data());
        } else if (!invert_) {
            Write(row);
        } else {
            for (std::size_t i = 0; i < rowBytes_; ++i) {
                inverted_[i] = static_cast<uint8_t>(~row[i]);
            }
            Write(inverted_.data());
        }
        ++rows_;
    }

    void MaskedRow(const uint8_t*, const uint8_t*, int32_t) override {
        throw std::runtime_error("a 1-bit page came with a mask");
    }

    uint32_t rows() const { return rows_; }

private:
    static constexpr std::size_t kBufferBytes = 256 * 1024;

    void Write(const uint8_t* bytes) {
        if (std::fwrite(bytes, 1, rowBytes_, out_.get()) != rowBytes_) {
            throw std::runtime_error("cannot write the PBM");
        }
    }

    // The buffer outlives the file, which the C library flushes from it when it is closed.
    std::vector<char> buffer_;
    std::unique_ptr<std::FILE, FileCloser> out_;
    uint32_t width_ = 0;
    std::size_t rowBytes_ = 0;
    bool invert_ = false;
    std::vector<uint8_t> inverted_;
    uint32_t rows_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE.jb2 OUT.pbm\n", argv[0]);
        return 2;
    }
    std::optional<std::vector<uint8_t>> bytes = neld::tool::ReadWholeFile(argv[1]);
    if (!bytes) {
        std::fprintf(stderr, "%s: cannot read the file\n", argv[1]);
        return 1;
    }
    try {
        const auto prepared = neld::host::PrepareStandalone(std::move(*bytes));
        const neld::host::Filter filter;
        PbmSink sink(argv[2]);
        if (!sink.opened()) {
            std::fprintf(stderr, "%s: cannot create the file\n", argv[2]);
            return 1;
        }
        const neld::host::DecodeReport report = filter.Decode(prepared->io(), sink);
        if (!report.ok() || sink.rows() != report.header->bitmapHeight) {
            std::fprintf(stderr, "%s: %s\n", argv[1],
                         report.ok() ? "rows missing" : report.Failure().c_str());
            return 1;
        }
        return sink.Close() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
}
