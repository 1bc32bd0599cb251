// Converting an image's rows one at a time.
#include "host/jasper/converted_rows.h"

#include "host/jasper/messages.h"

namespace neld::host::jasper_detail {

ConvertedRows::ConvertedRows(ImagePtr source, std::unique_ptr<RowFunction> fill,
                             std::optional<unsigned> opacity, jas_image_coord_t width)
    : source_(std::move(source)), fill_(std::move(fill)), opacity_(opacity),
      width_(static_cast<std::size_t>(width)), rgb_(width_ * 3),
      planes_(width_ * (opacity ? 4 : 3)) {}

bool ConvertedRows::Reach(jas_image_t& image, jas_image_coord_t y) {
    if (y != row_) {
        if (auto& bands = source_->data_->samples->bands; bands && !bands->Reach(*source_, y)) {
            return false;
        }
        fill_->Fill(y, rgb_.data());
        for (std::size_t x = 0; x < width_; ++x) {
            for (std::size_t c = 0; c < 3; ++c) {
                planes_[c * width_ + x] = rgb_[3 * x + c];
            }
        }
        if (opacity_) {
            const ComponentRow alpha(source_.get(), *opacity_, y);
            uint8_t* plane = planes_.data() + 3 * width_;
            for (std::size_t x = 0; x < width_; ++x) {
                plane[x] = static_cast<uint8_t>(
                    Rescale(alpha.At(static_cast<jas_image_coord_t>(x)), alpha.Precision(), 8));
            }
        }
        row_ = y;
    }
    auto& data = *image.data_;
    data.bandTop = y;
    data.narrow.resize(data.cmpts.size());
    for (std::size_t c = 0; c < data.cmpts.size(); ++c) {
        data.narrow[c] = {planes_.data() + c * width_, 1};
    }
    return true;
}

ImagePtr ShareSamples(const jas_image_t& image) {
    ImagePtr view = NewImage(image.numcmpts_);
    if (!view) {
        return nullptr;
    }
    view->tlx_ = image.tlx_;
    view->tly_ = image.tly_;
    view->brx_ = image.brx_;
    view->bry_ = image.bry_;
    view->clrspc_ = image.clrspc_;
    auto& data = *view->data_;
    const auto& from = *image.data_;
    data.samples = from.samples;
    data.cmpts = from.cmpts;
    data.bandTop = from.bandTop;
    data.narrow = from.narrow;
    data.hasLab = from.hasLab;
    data.lab = from.lab;
    for (std::size_t c = 0; c < data.cmpts.size(); ++c) {
        data.cmptPointers[c] = &data.cmpts[c];
    }
    return view;
}

} // namespace neld::host::jasper_detail
