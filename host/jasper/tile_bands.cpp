// Decoding a tiled codestream one row of tiles at a time.
#include "host/jasper/tile_bands.h"

#include "host/jasper/image_data.h"
#include "host/jasper/messages.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace neld::host::jasper_detail {

namespace {

struct CodestreamInfoDeleter {
    void operator()(opj_codestream_info_v2_t* info) const { opj_destroy_cstr_info(&info); }
};
using CodestreamInfo = std::unique_ptr<opj_codestream_info_v2_t, CodestreamInfoDeleter>;

// Bytes per sample in the tile data OpenJPEG hands out: 1 up to 8 bits, 2 up to 16.
unsigned SampleBytes(const opj_image_comp_t& comp) {
    return comp.prec <= 8 ? 1u : 2u;
}

} // namespace

bool TileBands::Suits(opj_codec_t* codec, const opj_image_t& header, uint32_t tiles) {
    const CodestreamInfo info(opj_get_cstr_info(codec));
    if (!info || info->th < 2 || uint64_t{info->tw} * info->th != tiles || header.numcomps == 0) {
        return false;
    }
    for (OPJ_UINT32 c = 0; c < header.numcomps; ++c) {
        const opj_image_comp_t& comp = header.comps[c];
        if (comp.dx != 1 || comp.dy != 1 || comp.x0 != header.x0 || comp.y0 != header.y0 ||
            comp.w != header.x1 - header.x0 || comp.h != header.y1 - header.y0 || comp.prec < 1 ||
            comp.prec > 16 || comp.factor != 0) {
            return false;
        }
    }
    return true;
}

TileBands::TileBands(OpenCodestream open, const opj_image_t& header, std::vector<unsigned> order)
    : open_(std::move(open)), comps_(header.comps, header.comps + header.numcomps),
      order_(std::move(order)) {
    for (opj_image_comp_t& comp : comps_) {
        comp.data = nullptr;
    }
    x0_ = header.x0;
    y0_ = header.y0;
    x1_ = header.x1;
    y1_ = header.y1;
    const CodestreamInfo info(opj_get_cstr_info(open_.codec.get()));
    tileX0_ = info->tx0;
    tileY0_ = info->ty0;
    tileWidth_ = info->tdx;
    tileHeight_ = info->tdy;
    tilesAcross_ = info->tw;
    tilesDown_ = info->th;
}

bool TileBands::Fail(const char* what, uint32_t tile) {
    if (!failed_) {
        jas_eprintf("jpeg2000: %s %u of %u\n", what, tile + 1, tilesAcross_ * tilesDown_);
    }
    failed_ = true;
    open_ = {};
    band_.clear();
    tile_ = {};
    return false;
}

void TileBands::Finish() {
    if (!opj_end_decompress(open_.codec.get(), open_.stream.get())) {
        Fail("cannot finish the image data after tile", tilesAcross_ * tilesDown_ - 1);
        return;
    }
    open_ = {};
    tile_ = {};
}

bool TileBands::DecodeTileRow(uint32_t tileRow, const Dest& dest) {
    std::vector<std::string> messages;
    bool decoded = false;
    {
        const neld::host::JasperMessageCapture held;
        decoded = DecodeTiles(tileRow, dest);
        messages = held.Messages();
    }
    // The reason a row of tiles failed goes first, before what OpenJPEG said on the way to it.
    if (!decoded && !messages.empty()) {
        std::rotate(messages.begin(), messages.end() - 1, messages.end());
    }
    for (const std::string& message : messages) {
        jas_eprintf("%s\n", message.c_str());
    }
    return decoded;
}

bool TileBands::DecodeTiles(uint32_t tileRow, const Dest& dest) {
    const uint32_t destTop = dest.top;
    const std::size_t width = x1_ - x0_;
    for (uint32_t across = 0; across < tilesAcross_; ++across) {
        const uint32_t expected = tileRow * tilesAcross_ + across;
        OPJ_UINT32 index = 0, size = 0, components = 0;
        OPJ_INT32 tx0 = 0, ty0 = 0, tx1 = 0, ty1 = 0;
        OPJ_BOOL goOn = OPJ_FALSE;
        if (!opj_read_tile_header(open_.codec.get(), open_.stream.get(), &index, &size, &tx0, &ty0,
                                  &tx1, &ty1, &components, &goOn)) {
            return Fail("cannot read the header of tile", expected);
        }
        if (!goOn) {
            return Fail("the image data ends before tile", expected);
        }
        if (index != expected || components != comps_.size() || tx0 < static_cast<int>(x0_) ||
            ty0 < static_cast<int>(destTop) || tx1 > static_cast<int>(x1_) ||
            ty1 > static_cast<int>(y1_) || tx1 <= tx0 || ty1 <= ty0) {
            return Fail("unexpected place or shape of tile", expected);
        }
        const auto tileColumns = static_cast<std::size_t>(tx1 - tx0);
        const auto tileRows = static_cast<std::size_t>(ty1 - ty0);
        std::vector<std::size_t> offsets(comps_.size());
        std::size_t needed = 0;
        for (std::size_t c = 0; c < comps_.size(); ++c) {
            offsets[c] = needed;
            needed += tileColumns * tileRows * SampleBytes(comps_[c]);
        }
        if (size < needed) {
            return Fail("unexpected size of tile", expected);
        }
        tile_.resize(size);
        if (!opj_decode_tile_data(open_.codec.get(), index, tile_.data(), size,
                                  open_.stream.get())) {
            return Fail("cannot decode tile", expected);
        }
        for (std::size_t c = 0; c < order_.size(); ++c) {
            const opj_image_comp_t& comp = comps_[order_[c]];
            const unsigned sampleBytes = SampleBytes(comp);
            const OPJ_BYTE* from = tile_.data() + offsets[order_[c]];
            for (std::size_t y = 0; y < tileRows; ++y) {
                uint8_t* to =
                    dest.rows[c] + ((static_cast<std::size_t>(ty0) - destTop + y) * width +
                                    (static_cast<std::size_t>(tx0) - x0_)) *
                                       sampleBytes;
                std::memcpy(to, from + y * tileColumns * sampleBytes, tileColumns * sampleBytes);
            }
        }
    }
    return true;
}

bool TileBands::Reach(jas_image_t& image, jas_image_coord_t row) {
    if (failed_) {
        return false;
    }
    const uint64_t wanted =
        uint64_t{y0_} + static_cast<uint64_t>(std::max<jas_image_coord_t>(row, 0));
    if (wanted < passed_ || wanted >= y1_ || (wanted < bandBottom_ && wanted < bandTop_)) {
        return Fail("rows were asked out of order, at the band of tile",
                    nextTileRow_ * tilesAcross_);
    }
    if (wanted >= bandBottom_ && !DecodeBandOf(wanted)) {
        return false;
    }
    GiveBackRowsAbove(static_cast<uint32_t>(wanted));
    image.data_->bandTop = bandTop_ - y0_;
    image.data_->narrow.resize(band_.size());
    for (std::size_t c = 0; c < band_.size(); ++c) {
        image.data_->narrow[c] = {band_[c].data(), SampleBytes(comps_[order_[c]])};
        image.data_->cmpts[c].data_ = nullptr;
    }
    return true;
}

bool TileBands::DecodeBandOf(uint64_t wanted) {
    const std::size_t width = x1_ - x0_;
    if (band_.empty()) {
        const std::size_t rows = std::min<std::size_t>(tileHeight_, y1_ - y0_);
        for (std::size_t c = 0; c < order_.size(); ++c) {
            band_.emplace_back(width * rows * SampleBytes(comps_[order_[c]]));
            if (!band_.back().Allocated()) {
                return Fail("no memory for the band of tile", nextTileRow_ * tilesAcross_);
            }
        }
    }
    std::vector<uint8_t*> rows;
    for (auto& samples : band_) {
        rows.push_back(samples.data());
    }
    const uint32_t target = static_cast<uint32_t>((wanted - tileY0_) / tileHeight_);
    while (nextTileRow_ <= target) {
        const uint32_t top = std::max(tileY0_ + nextTileRow_ * tileHeight_, y0_);
        const uint32_t bottom = static_cast<uint32_t>(
            std::min<uint64_t>(uint64_t{tileY0_} + uint64_t{nextTileRow_ + 1} * tileHeight_, y1_));
        for (BandPages& pages : band_) {
            pages.Refill();
        }
        if (!DecodeTileRow(nextTileRow_, Dest{rows, top})) {
            return false;
        }
        bandTop_ = top;
        bandBottom_ = bottom;
        if (++nextTileRow_ == tilesDown_) {
            Finish();
            if (failed_) {
                return false;
            }
        }
    }
    return true;
}

// The filter keeps every row it is given, so a band's rows sit beside the picture they have
// joined, which tells once the picture is nearly whole: in the last two rows of tiles, the rows a
// reader has passed are handed back as it goes, a quarter of a MiB at a time. Earlier bands keep
// their pages for the next to fill, which spares the system the faults.
void TileBands::GiveBackRowsAbove(uint32_t wanted) {
    if (nextTileRow_ + 1 < tilesDown_) {
        return;
    }
    constexpr std::size_t least = std::size_t{1} << 18;
    const std::size_t width = x1_ - x0_;
    for (std::size_t c = 0; c < band_.size(); ++c) {
        const std::size_t rowBytes = width * SampleBytes(comps_[order_[c]]);
        const bool lastRow = wanted + 1 == bandBottom_;
        band_[c].GiveBackBefore((wanted - bandTop_) * rowBytes, lastRow ? 0 : least);
    }
    passed_ = wanted;
}

} // namespace neld::host::jasper_detail
