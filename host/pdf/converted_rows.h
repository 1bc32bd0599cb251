// Rows of samples converted as they are read, in whichever thread reads them, for the images
// the host converts itself (other depths, Lab, remapped indices, colour spaces the filter has no
// family for): a row of each side is held, never the image. A stream that ends early gives its
// whole rows, as converting the image whole does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/stream/part_source.h"

namespace neld::host::pdf {

class ConvertedRows final : public host::PartSource {
public:
    // One row in, one row out. It may run on another thread once the image is prepared, so it
    // holds what it uses.
    using Convert = std::function<void(const uint8_t* in, uint8_t* out)>;

    ConvertedRows(std::unique_ptr<host::PartSource> samples, size_t inRowBytes, uint32_t rows,
                  size_t outRowBytes, Convert convert);

    size_t Read(uint8_t* out, size_t size) override;
    void Rewind() override;
    uint64_t HeldBytes() const override;
    std::string HeldWhat() const override { return samples_->HeldWhat(); }

private:
    std::unique_ptr<host::PartSource> samples_;
    uint32_t rows_;
    Convert convert_;
    std::vector<uint8_t> in_;
    std::vector<uint8_t> out_; // the converted row, read out from outAt_ on
    size_t outAt_;
    uint32_t converted_ = 0;
    bool ended_ = false;
};

} // namespace neld::host::pdf
