// Decoding a tiled codestream one row of tiles at a time.
#include "host/jasper/tile_bands.h"

#include "host/jasper/image_data.h"
#include "host/jasper/messages.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace neld::host::jasper_detail {

namespace {

// The library call takes the address of the pointer and clears it; here that is the parameter's
// copy, which leaves the unique_ptr's own handling undisturbed.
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
    // A single row of tiles would make the band as large as the picture. The product is taken in
    // 64 bits so that it cannot wrap round to match tiles.
    if (!info || info->th < 2 || uint64_t{info->tw} * info->th != tiles || header.numcomps == 0) {
        return false;
    }
    for (OPJ_UINT32 c = 0; c < header.numcomps; ++c) {
        const opj_image_comp_t& comp = header.comps[c];
        // With every component on the image's own grid, one column width and one band height serve
        // them all, which the offset arithmetic relies on. A non-zero factor means a reduced
        // resolution, whose tiles would be smaller than the grid says.
        if (comp.dx != 1 || comp.dy != 1 || comp.x0 != header.x0 || comp.y0 != header.y0 ||
            comp.w != header.x1 - header.x0 || comp.h != header.y1 - header.y0 || comp.prec < 1 ||
            comp.prec > 16 || comp.factor != 0) {
            return false;
        }
    }
    return true;
}

// Expects a codestream that Suits has accepted, as the codestream info is used below without a
// check.
TileBands::TileBands(OpenCodestream open, const opj_image_t& header, std::vector<unsigned> order)
    : open_(std::move(open)), comps_(header.comps, header.comps + header.numcomps),
      order_(std::move(order)) {
    for (opj_image_comp_t& comp : comps_) {
        // The copied structures would otherwise keep pointing at samples that belong to the
        // header.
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
    std::size_t before = 0;
    // Depths of 8, 12 and 8 bits take 1, 2 and 1 bytes, so the entries are 0, 1 and 3 and a whole
    // pixel takes 4.
    for (const opj_image_comp_t& comp : comps_) {
        bytesBefore_.push_back(before);
        before += SampleBytes(comp);
    }
    // Edge tiles are cut to the image: tiles 256 wide from 0 over an image from 10 to 600 give
    // columns of 246, 256 and 88. The block offsets stay 0 until DecodeBandOf allocates the band.
    for (uint32_t across = 0; across < tilesAcross_; ++across) {
        const uint64_t left =
            std::max<uint64_t>(uint64_t{tileX0_} + uint64_t{across} * tileWidth_, x0_);
        const uint64_t right =
            std::min<uint64_t>(uint64_t{tileX0_} + uint64_t{across + 1} * tileWidth_, x1_);
        columns_.push_back({static_cast<uint32_t>(left), static_cast<uint32_t>(right - left), 0});
    }
}

// Reports the first failure alone, with tiles counted from 1, and returns false so that callers
// can return its result. It drops row_, so the sample pointers an earlier Reach put in the image
// must not be read after it.
bool TileBands::Fail(const char* what, uint32_t tile) {
    if (!failed_) {
        jas_eprintf("jpeg2000: %s %u of %u\n", what, tile + 1, tilesAcross_ * tilesDown_);
    }
    failed_ = true;
    open_ = {};
    band_ = {};
    row_ = {};
    return false;
}

// Runs once the last row of tiles is in the band, so the codec and its source can go while rows
// are still being gathered. Failure is passed on through failed_.
void TileBands::Finish() {
    if (!opj_end_decompress(open_.codec.get(), open_.stream.get())) {
        Fail("cannot finish the image data after tile", tilesAcross_ * tilesDown_ - 1);
        return;
    }
    open_ = {};
}

bool TileBands::DecodeTileRow(uint32_t tileRow) {
    std::vector<std::string> messages;
    bool decoded = false;
    {
        // The inner block ends the capture before the messages are printed below, so they are
        // copied out first.
        const neld::host::JasperMessageCapture held;
        decoded = DecodeTiles(tileRow);
        messages = held.Messages();
    }
    // The reason a row of tiles failed goes first, before what OpenJPEG said on the way to it.
    if (!decoded && !messages.empty()) {
        // DecodeTiles returns straight after Fail, so the reason is the last message: a, b, reason
        // becomes reason, a, b.
        std::rotate(messages.begin(), messages.end() - 1, messages.end());
    }
    for (const std::string& message : messages) {
        jas_eprintf("%s\n", message.c_str());
    }
    return decoded;
}

// Uses the height of the current band, so bandTop_ and bandBottom_ must be set first. In a shorter
// last band the planes move closer together while the column's block stays put. For a column 256
// wide and 128 rows, a component with 1 byte before it starts 32768 bytes into the block.
std::size_t TileBands::PlaneOffset(const Column& column, unsigned component) const {
    return column.offset +
           std::size_t{column.columns} * (bandBottom_ - bandTop_) * bytesBefore_[component];
}

// Each tile is decoded straight into its block of the band.
bool TileBands::DecodeTiles(uint32_t tileRow) {
    const std::size_t pixelBytes = bytesBefore_.back() + SampleBytes(comps_.back());
    for (uint32_t across = 0; across < tilesAcross_; ++across) {
        const uint32_t expected = tileRow * tilesAcross_ + across;
        const Column& column = columns_[across];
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
        // A tile goes to the block its position calls for, so tiles must come left to right, top
        // to bottom; a codestream storing them in another order fails here. The exact edges matter
        // as well, because the plane offsets are computed from them.
        if (index != expected || components != comps_.size() ||
            tx0 != static_cast<int64_t>(column.left) ||
            tx1 != static_cast<int64_t>(column.left) + column.columns ||
            ty0 != static_cast<int64_t>(bandTop_) || ty1 != static_cast<int64_t>(bandBottom_)) {
            return Fail("unexpected place or shape of tile", expected);
        }
        const std::size_t needed =
            std::size_t{column.columns} * (bandBottom_ - bandTop_) * pixelBytes;
        // Too little data would leave part of the block holding the previous band's samples.
        if (size < needed) {
            return Fail("unexpected size of tile", expected);
        }
        if (!opj_decode_tile_data(open_.codec.get(), index, band_.data() + column.offset,
                                  static_cast<OPJ_UINT32>(needed), open_.stream.get())) {
            return Fail("cannot decode tile", expected);
        }
    }
    return true;
}

// Writes one row as planes in the image's component order, joining the pieces of the tile columns.
// Within a plane, rows are a column's width apart, so row 2 of a 256-wide, 2-byte plane starts
// 1024 bytes in.
void TileBands::Gather(uint32_t wanted) {
    const std::size_t width = x1_ - x0_;
    const std::size_t down = wanted - bandTop_;
    uint8_t* to = row_.data();
    for (std::size_t c = 0; c < order_.size(); ++c) {
        const unsigned bytes = SampleBytes(comps_[order_[c]]);
        for (const Column& column : columns_) {
            const std::size_t rowBytes = std::size_t{column.columns} * bytes;
            std::memcpy(to + std::size_t{column.left - x0_} * bytes,
                        band_.data() + PlaneOffset(column, order_[c]) + down * rowBytes, rowBytes);
        }
        to += width * bytes;
    }
}

bool TileBands::Reach(jas_image_t& image, jas_image_coord_t row) {
    if (failed_) {
        return false;
    }
    const uint64_t wanted =
        uint64_t{y0_} + static_cast<uint64_t>(std::max<jas_image_coord_t>(row, 0));
    // Asking for the same row again is allowed, and so is going back within the band until
    // GiveBackRowsAbove starts to move passed_. Rows of an earlier band have been overwritten.
    if (wanted < passed_ || wanted >= y1_ || (wanted < bandBottom_ && wanted < bandTop_)) {
        return Fail("rows were asked out of order, at the band of tile",
                    nextTileRow_ * tilesAcross_);
    }
    if (wanted >= bandBottom_ && !DecodeBandOf(wanted)) {
        return false;
    }
    // Must follow the decoding, which resets the marks. It releases only what lies above the
    // wanted row, so Gather still finds that row.
    GiveBackRowsAbove(static_cast<uint32_t>(wanted));
    Gather(static_cast<uint32_t>(wanted));
    // The image is shown a band of one row, starting at the row asked for.
    image.data_->bandTop = static_cast<jas_image_coord_t>(wanted - y0_);
    image.data_->narrow.resize(order_.size());
    const uint8_t* samples = row_.data();
    for (std::size_t c = 0; c < order_.size(); ++c) {
        const unsigned bytes = SampleBytes(comps_[order_[c]]);
        // Borrowed from row_, whose contents the next successful call replaces.
        image.data_->narrow[c] = {samples, bytes};
        image.data_->cmpts[c].data_ = nullptr;
        samples += std::size_t{x1_ - x0_} * bytes;
    }
    return true;
}

bool TileBands::DecodeBandOf(uint64_t wanted) {
    if (!band_.Allocated()) {
        const std::size_t width = x1_ - x0_;
        // Room for a full row of tiles, or for the whole image if that is lower. Later bands are
        // no taller, so the allocation and block offsets are made once.
        const std::size_t rows = std::min<std::size_t>(tileHeight_, y1_ - y0_);
        const std::size_t pixelBytes = bytesBefore_.back() + SampleBytes(comps_.back());
        std::size_t offset = 0;
        for (Column& column : columns_) {
            column.offset = offset;
            offset += std::size_t{column.columns} * rows * pixelBytes;
        }
        band_ = BandPages(offset);
        if (!band_.Allocated()) {
            return Fail("no memory for the band of tile", nextTileRow_ * tilesAcross_);
        }
        std::size_t rowBytes = 0;
        // Sized by order_ rather than by the codestream, as the image's components may be a
        // different selection.
        for (unsigned component : order_) {
            rowBytes += width * SampleBytes(comps_[component]);
        }
        row_.resize(rowBytes);
    }
    const uint32_t target = static_cast<uint32_t>((wanted - tileY0_) / tileHeight_);
    // Tiles can only be read in sequence, so skipped rows of tiles are decoded too, each
    // overwriting the last. With tiles 256 high from 0, row 600 has target 2.
    while (nextTileRow_ <= target) {
        bandTop_ = std::max(tileY0_ + nextTileRow_ * tileHeight_, y0_);
        bandBottom_ = static_cast<uint32_t>(
            std::min<uint64_t>(uint64_t{tileY0_} + uint64_t{nextTileRow_ + 1} * tileHeight_, y1_));
        // The marks depend on the new band's edges, so they are set after those. Their order,
        // columns outside and components inside, is the one GiveBackRowsAbove walks.
        givenBackRow_ = bandTop_;
        givenBack_.clear();
        for (const Column& column : columns_) {
            for (unsigned component : order_) {
                givenBack_.push_back(PlaneOffset(column, component));
            }
        }
        if (!DecodeTileRow(nextTileRow_)) {
            return false;
        }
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
// reader has passed are handed back as it goes, once they come to a quarter of a MiB a component.
// Earlier bands keep their pages for the next to fill, which spares the system the faults.
void TileBands::GiveBackRowsAbove(uint32_t wanted) {
    // nextTileRow_ already points past the current band: of 10 rows of tiles, handing back begins
    // with the ninth, when it is 9.
    if (nextTileRow_ + 1 < tilesDown_) {
        return;
    }
    constexpr std::size_t least = std::size_t{1} << 18;
    // The band's last row hands back what is left, however little.
    const bool lastRow = wanted + 1 == bandBottom_;
    passed_ = wanted;
    const std::size_t componentRowBytes = row_.size() / order_.size();
    // At 8 bits and 4096 samples a row, a component reaches the threshold after 64 rows.
    if (!lastRow && (wanted - givenBackRow_) * componentRowBytes < least) {
        return;
    }
    givenBackRow_ = wanted;
    std::size_t* givenBack = givenBack_.data();
    for (const Column& column : columns_) {
        for (unsigned component : order_) {
            const std::size_t rowBytes =
                std::size_t{column.columns} * SampleBytes(comps_[component]);
            *givenBack = band_.GiveBack(*givenBack, PlaneOffset(column, component) +
                                                        (wanted - bandTop_) * rowBytes);
            ++givenBack;
        }
    }
}

} // namespace neld::host::jasper_detail
