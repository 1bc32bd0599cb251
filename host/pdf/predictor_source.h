// Rows whose predictor is undone as they are read: PNG predictors (each row naming its own) and
// the TIFF predictor, over decoded data from any source. It gives the bytes qpdf gives for the
// same rows: a last row that stops short is completed with zeros.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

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

class PredictorSource final : public host::PartSource {
public:
    // `predictor` is TIFF or PNG. At most `limit` bytes come out.
    PredictorSource(std::unique_ptr<host::PartSource> predicted, Predictor predictor, size_t limit);

    size_t Read(uint8_t* out, size_t size) override;
    void Rewind() override;
    uint64_t HeldBytes() const override;

private:
    // Fills the next decoded row into `row_`; false at the end of the data.
    bool NextRow();
    void UndoPng();
    void UndoTiff();

    std::unique_ptr<host::PartSource> predicted_;
    Predictor predictor_;
    size_t limit_;
    size_t given_ = 0;
    // The row being filled (after its PNG type byte), the row before it, and how much of the
    // decoded row is yet to be given.
    std::vector<uint8_t> row_;
    std::vector<uint8_t> previous_;
    size_t rowAt_ = 0;
    size_t rowEnd_ = 0;
};

} // namespace neld::host::pdf
