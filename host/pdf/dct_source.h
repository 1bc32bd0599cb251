// JPEG (DCT) data decoded as its rows are read, in whichever thread reads them. libjpeg takes
// the compressed bytes a piece at a time and gives one scanline at a time, so what is held is a
// window of the compressed data, libjpeg's row buffers and, for progressive or multi-scan data,
// its coefficients of the whole image. The header tells all of that before any of it is
// allocated, and libjpeg is held to it. The samples are those qpdf's DCT decoder gives.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "host/image/data_report.h"
#include "host/stream/part_source.h"

namespace neld::host::pdf {

class DctSource final : public host::PartSource {
public:
    // What the JPEG header states.
    struct Header {
        uint32_t width = 0;
        uint32_t height = 0;
        int components = 0;
        // Progressive or multi-scan data: libjpeg holds the whole image's coefficients.
        bool buffered = false;
    };

    // Reads the JPEG header from `jpeg` now (any bytes before its start-of-image marker are
    // skipped), and throws ImageError when it cannot be read. At most `limit` bytes come out.
    // Data that cannot be decoded further on fails the read that meets it with ImageError,
    // whose reason also goes to `report`.
    DctSource(std::unique_ptr<host::PartSource> jpeg, size_t limit,
              std::shared_ptr<InflateReport> report);
    ~DctSource() override;
    DctSource(const DctSource&) = delete;
    DctSource& operator=(const DctSource&) = delete;

    // Empty data has no header: all zero, and the source gives no bytes.
    const Header& header() const { return header_; }

    size_t Read(uint8_t* out, size_t size) override;
    void Rewind() override;
    // The compressed data's window and what libjpeg may allocate for this header.
    uint64_t HeldBytes() const override;
    std::string HeldWhat() const override;

private:
    struct Decoder;
    void Open();
    bool NextRow();
    [[noreturn]] void Fail();

    std::unique_ptr<host::PartSource> jpeg_;
    size_t limit_;
    std::shared_ptr<InflateReport> report_;
    std::unique_ptr<Decoder> decoder_;
    Header header_;
    uint64_t decoderBytes_ = 0;  // what libjpeg may allocate, from the header
    size_t given_ = 0;           // bytes read out so far
    bool touched_ = false;       // rows have been asked for since the header was read
    std::exception_ptr failure_; // what every read throws once the data has failed
};

} // namespace neld::host::pdf
