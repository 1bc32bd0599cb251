// Flate data inflated as it is read, its rows' predictor undone on the way: an image's samples
// then cost their compressed bytes and a row or two, not the decoded image. It gives the bytes
// qpdf gives for the same data, damaged data included.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "host/image/data_report.h"
#include "host/stream/part_source.h"

namespace neld::host::pdf {

// How the rows were predicted before compression, as the DecodeParms give it.
struct Predictor {
    int kind = 1; // 1: none; 2: TIFF; 10 to 15: PNG, each row naming its own
    uint32_t columns = 1;
    uint32_t colors = 1;
    uint32_t bits = 8;

    size_t rowBytes() const {
        return static_cast<size_t>((uint64_t{columns} * colors * bits + 7) / 8);
    }
};

class InflatingSource final : public host::PartSource {
public:
    // The compressed bytes come from `compressed` (held, or read from the file) as they are
    // needed. At most `limit` bytes come out. Data damaged part way gives what came before it
    // when `keepBeforeDamage` (a note says so); otherwise the read that meets the damage throws
    // ImageError, and the report holds its reason.
    InflatingSource(std::unique_ptr<host::PartSource> compressed, Predictor predictor, size_t limit,
                    bool keepBeforeDamage, std::shared_ptr<InflateReport> report);
    ~InflatingSource() override;
    InflatingSource(const InflatingSource&) = delete;
    InflatingSource& operator=(const InflatingSource&) = delete;

    size_t Read(uint8_t* out, size_t size) override;
    void Rewind() override;
    uint64_t HeldBytes() const override;

private:
    // Inflates up to `size` bytes into `out`, fewer only at the end of the data.
    size_t Inflate(uint8_t* out, size_t size);
    // Fills the next decoded row into `row_`; false at the end of the data.
    bool NextRow();
    void UndoPng();
    void UndoTiff();
    void Damaged(const std::string& why);

    std::unique_ptr<host::PartSource> compressed_;
    // The compressed bytes zlib reads, a piece at a time.
    std::vector<uint8_t> input_;
    Predictor predictor_;
    size_t limit_;
    bool keepBeforeDamage_;
    std::shared_ptr<InflateReport> report_;

    z_stream z_{};
    bool ended_ = false;
    size_t inflated_ = 0; // bytes out of zlib so far
    size_t given_ = 0;    // bytes out of this source so far

    // With a predictor: the row being filled (after its PNG type byte), the row before it, and
    // how much of the decoded row is yet to be given.
    std::vector<uint8_t> row_;
    std::vector<uint8_t> previous_;
    size_t filled_ = 0;
    size_t rowAt_ = 0;
    size_t rowEnd_ = 0;
};

} // namespace neld::host::pdf
