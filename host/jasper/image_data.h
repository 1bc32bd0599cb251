// What the JasPer interface keeps behind its images and profiles.
#pragma once

#include <jasper/jasper.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <openjpeg.h>

#include "host/jasper/tile_bands.h"

// The ranges and offsets that map a CIELab image's samples to L*, a* and b*.
struct LabEncoding {
    double rangeL = 100, offsetL = 0;
    double rangeA = 170, offsetA = 0;
    double rangeB = 200, offsetB = 0;
};

struct jas_zarnex_profile_data {
    std::vector<uint8_t> icc; // empty for the built-in profiles
};

namespace neld::host::jasper_detail {

class ConvertedRows;

// Whatever holds an image's samples. An image converted to another colour space shares them with
// the image it came from, since it converts its rows as they are asked for.
struct Samples {
    OpjImagePtr decoded; // the samples of a decoded image
    // Set while the samples come a band of tile rows at a time: the components' data_ then holds
    // the band only, whose first row is component row bandTop.
    std::unique_ptr<TileBands> bands;
};

} // namespace neld::host::jasper_detail

struct jas_zarnex_image_data {
    std::shared_ptr<neld::host::jasper_detail::Samples> samples =
        std::make_shared<neld::host::jasper_detail::Samples>();
    std::vector<jas_image_cmpt_t> cmpts;
    std::vector<jas_image_cmpt_t*> cmptPointers;
    jas_image_coord_t bandTop = 0;
    // While the band holds the samples at the tile data's width, each component's, in place of
    // the components' data_; empty otherwise.
    std::vector<neld::host::jasper_detail::NarrowSamples> narrow;
    bool hasLab = false;
    LabEncoding lab;
    // Set on an image made by a colour conversion: its rows, converted one at a time.
    std::unique_ptr<neld::host::jasper_detail::ConvertedRows> converted;

    jas_zarnex_image_data();
    ~jas_zarnex_image_data();
};

namespace neld::host::jasper_detail {

struct ImageDeleter {
    void operator()(jas_image_t* image) const { jas_image_destroy(image); }
};
using ImagePtr = std::unique_ptr<jas_image_t, ImageDeleter>;

// An image of count components, its bookkeeping ready and its components zeroed; the caller
// fills the components and points their data_.
ImagePtr NewImage(unsigned count);

jas_cmprof_t* NewProfile(jas_clrspc_t clrspc, std::vector<uint8_t> icc);

// Brings an image whose embedded profile describes gray or RGB data into sGray or sRGB, in place
// and at its own precision, as a host applies an ICCBased space: the image is then named by the
// standard space and loses the profile, and its opacity components stay as they are. An image
// whose colour components differ in size or precision, or whose profile Little CMS cannot
// transform, is left as it is.
void ApplyEmbeddedProfile(jas_image_t* image);

} // namespace neld::host::jasper_detail

namespace neld::host::jasper_detail {
// Copies up to count bytes from the stream's position without consuming them.
std::size_t Peek(jas_stream_t* stream, unsigned char* out, std::size_t count);
} // namespace neld::host::jasper_detail

namespace neld::host::jasper_detail {

// Walks one component's samples along a reference-grid row: column x (counted from the image's
// left edge) maps to the sample that covers it, clamped to the component's extent.
class ComponentRow {
public:
    ComponentRow(const jas_image_t* image, unsigned component, jas_image_coord_t y)
        : cmpt_(*image->cmpts_[component]), left_(image->tlx_),
          offset_(cmpt_.sgnd_ ? int32_t{1} << (cmpt_.prec_ - 1) : 0) {
        jas_image_coord_t row = (y + image->tly_) / cmpt_.vstep_ - cmpt_.tly_;
        row = std::clamp<jas_image_coord_t>(row, 0, cmpt_.height_ - 1);
        const auto first = static_cast<std::size_t>(row - image->data_->bandTop) *
                           static_cast<std::size_t>(cmpt_.width_);
        if (const auto& narrow = image->data_->narrow; !narrow.empty()) {
            bytes_ = narrow[component].bytes;
            narrow_ = narrow[component].samples + first * bytes_;
        } else {
            samples_ = cmpt_.data_ + first;
        }
    }

    // The sample, made unsigned: 0 to Max().
    int32_t At(jas_image_coord_t x) const {
        jas_image_coord_t column =
            cmpt_.hstep_ == 1 ? x + left_ - cmpt_.tlx_ : (x + left_) / cmpt_.hstep_ - cmpt_.tlx_;
        column = std::clamp<jas_image_coord_t>(column, 0, cmpt_.width_ - 1);
        return Sample(static_cast<std::size_t>(column)) + offset_;
    }
    // The samples of columns x to x + count, when they are that many consecutive 32-bit samples
    // of the row (no step, nothing clamped); none otherwise. They still need the offset.
    const int32_t* Run(jas_image_coord_t x, jas_image_coord_t count) const {
        return samples_ && Straight(x, count) ? samples_ + (x + left_ - cmpt_.tlx_) : nullptr;
    }
    // The same for a band of unsigned 8-bit samples, which need no offset.
    const uint8_t* ByteRun(jas_image_coord_t x, jas_image_coord_t count) const {
        return narrow_ && bytes_ == 1 && !cmpt_.sgnd_ && Straight(x, count)
                   ? narrow_ + (x + left_ - cmpt_.tlx_)
                   : nullptr;
    }
    int32_t Offset() const { return offset_; }
    int32_t Max() const { return static_cast<int32_t>((uint32_t{1} << cmpt_.prec_) - 1); }
    unsigned Precision() const { return cmpt_.prec_; }

private:
    bool Straight(jas_image_coord_t x, jas_image_coord_t count) const {
        const jas_image_coord_t column = x + left_ - cmpt_.tlx_;
        return cmpt_.hstep_ == 1 && column >= 0 && column + count <= cmpt_.width_;
    }
    int32_t Sample(std::size_t column) const {
        if (samples_) {
            return samples_[column];
        }
        if (bytes_ == 1) {
            const uint8_t value = narrow_[column];
            return cmpt_.sgnd_ ? int32_t{static_cast<int8_t>(value)} : int32_t{value};
        }
        uint16_t value;
        std::memcpy(&value, narrow_ + 2 * column, 2);
        return cmpt_.sgnd_ ? int32_t{static_cast<int16_t>(value)} : int32_t{value};
    }

    const jas_image_cmpt_t& cmpt_;
    jas_image_coord_t left_;
    int32_t offset_;
    const int32_t* samples_ = nullptr; // the row's 32-bit samples, or
    const uint8_t* narrow_ = nullptr;  // its samples at `bytes_` each
    unsigned bytes_ = 4;
};

// A sample of precision bits scaled to `to` bits, rounded to nearest.
inline uint32_t Rescale(int32_t value, unsigned from, unsigned to) {
    if (from == to) {
        return static_cast<uint32_t>(value);
    }
    const uint64_t fromMax = (uint64_t{1} << from) - 1;
    const uint64_t toMax = (uint64_t{1} << to) - 1;
    const uint64_t v = static_cast<uint64_t>(std::clamp<int64_t>(value, 0, int64_t(fromMax)));
    return static_cast<uint32_t>((v * toMax + fromMax / 2) / fromMax);
}

} // namespace neld::host::jasper_detail
