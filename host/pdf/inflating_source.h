// Flate data inflated as it is read: an image's samples then cost their compressed bytes and
// zlib's window, not the decoded image. It gives the bytes qpdf gives for the same data,
// damaged data included.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "host/image/data_report.h"
#include "host/stream/part_source.h"

namespace neld::host::pdf {

class InflatingSource final : public host::PartSource {
public:
    // The compressed bytes come from `compressed` (held, or read from the file) as they are
    // needed. At most `limit` bytes come out. Data damaged part way gives what came before it
    // when `keepBeforeDamage` (a note says so); otherwise the read that meets the damage throws
    // ImageError, and the report holds its reason.
    InflatingSource(std::unique_ptr<host::PartSource> compressed, size_t limit,
                    bool keepBeforeDamage, std::shared_ptr<InflateReport> report);
    ~InflatingSource() override;
    InflatingSource(const InflatingSource&) = delete;
    InflatingSource& operator=(const InflatingSource&) = delete;

    size_t Read(uint8_t* out, size_t size) override;
    void Rewind() override;
    uint64_t HeldBytes() const override;

private:
    void Damaged(const std::string& why);

    std::unique_ptr<host::PartSource> compressed_;
    // The compressed bytes zlib reads, a piece at a time.
    std::vector<uint8_t> input_;
    size_t limit_;
    bool keepBeforeDamage_;
    std::shared_ptr<InflateReport> report_;

    z_stream z_{};
    bool ended_ = false;
    size_t inflated_ = 0; // bytes out of zlib so far
};

} // namespace neld::host::pdf
