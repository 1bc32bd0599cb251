// The rows of an image converted to 8-bit sRGB, made one at a time from the image it came from
// as they are asked for, so that a conversion holds a row beside the decoded samples rather than
// a second picture.
#pragma once

#include "host/jasper/image_data.h"

#include <optional>
#include <utility>

namespace neld::host::jasper_detail {

class ConvertedRows {
public:
    // Writes the row's pixels as R, G, B bytes.
    class RowFunction {
    public:
        virtual ~RowFunction() = default;
        virtual void Fill(jas_image_coord_t y, uint8_t* rgb) = 0;
    };

    // source: an image sharing the samples of the one converted; fill reads it. The source's
    // opacity component, if any, comes along as a fourth component of 8 bits.
    ConvertedRows(ImagePtr source, std::unique_ptr<RowFunction> fill,
                  std::optional<unsigned> opacity, jas_image_coord_t width);

    // Points the converted image's components at row y, converting it unless it is the row held;
    // false when the source cannot give the row (a band of tiles that fails, rows out of order).
    bool Reach(jas_image_t& image, jas_image_coord_t y);

private:
    ImagePtr source_;
    std::unique_ptr<RowFunction> fill_;
    std::optional<unsigned> opacity_;
    std::size_t width_;
    std::vector<uint8_t> rgb_;    // the row as fill_ writes it
    std::vector<uint8_t> planes_; // the row by component, as the image's samples
    jas_image_coord_t row_ = -1;  // the row planes_ holds
};

template <typename Function>
std::unique_ptr<ConvertedRows::RowFunction> RowFunctionOf(Function function) {
    struct Holder : ConvertedRows::RowFunction {
        explicit Holder(Function held) : function(std::move(held)) {}
        void Fill(jas_image_coord_t y, uint8_t* rgb) override { function(y, rgb); }
        Function function;
    };
    return std::make_unique<Holder>(std::move(function));
}

// A second image over the same samples as image, with its own row state, for a conversion to
// read while the caller keeps or destroys the original.
ImagePtr ShareSamples(const jas_image_t& image);

} // namespace neld::host::jasper_detail
