// A tiled codestream decoded one row of tiles at a time, as its image's rows are asked for, so
// that an image held for row delivery costs one band of samples rather than the whole picture.
#pragma once

#include <jasper/jasper.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <openjpeg.h>

#include "host/jasper/band_pages.h"

namespace neld::host::jasper_detail {

// OpenJPEG reads through the JasPer stream, so every byte comes from the stream's operations.
// A stream that cannot tell its length is read whole first, because OpenJPEG needs the length to
// find the end of the last tile-part. The position is kept here, so that reads made elsewhere on
// the same stream between two tile rows do not move OpenJPEG's place.
struct DecodeSource {
    jas_stream_t* stream = nullptr;
    std::vector<unsigned char> whole; // used when `stream` is null
    std::size_t position = 0;
    long base = 0; // where the data starts in `stream`
};

struct CodecDeleter {
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct OpjImageDeleter {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using CodecPtr = std::unique_ptr<opj_codec_t, CodecDeleter>;
using OpjStreamPtr = std::unique_ptr<opj_stream_t, StreamDeleter>;
using OpjImagePtr = std::unique_ptr<opj_image_t, OpjImageDeleter>;

// A codec that has read a codestream's main header, with the stream and source it reads from.
struct OpenCodestream {
    std::unique_ptr<DecodeSource> source;
    CodecPtr codec;
    OpjStreamPtr stream;
    OpjImagePtr header; // the image the header describes, without samples
};

// One component's samples in a band held at the tile data's own width: 1 byte a sample up to 8
// bits, 2 up to 16, signed or not as the component is.
struct NarrowSamples {
    const uint8_t* samples = nullptr;
    unsigned bytes = 1;
};

class TileBands {
public:
    // Takes over an open codestream whose header (taken out of it, as it came) Suits; order: the
    // codestream component behind each of the image's components.
    TileBands(OpenCodestream open, const opj_image_t& header, std::vector<unsigned> order);

    // Whether an open codestream can be delivered so: more than one row of tiles, every
    // component unsubsampled, starting with the image, of 1 to 16 bits.
    static bool Suits(opj_codec_t* codec, const opj_image_t& header, uint32_t tiles);

    // Points the image's components at the band that holds component row `row` (counted from
    // the image's top), decoding the rows of tiles up to it; false, after a message given once,
    // when a tile cannot be decoded or the row lies above the band (rows come in order).
    bool Reach(jas_image_t& image, jas_image_coord_t row);

private:
    // The band holds a row of tiles as OpenJPEG decodes them, each tile's components one after
    // the other at the tile's own width, so that tiles go straight into it; a tile column's
    // block starts where the one to its left ends. The rows asked for are gathered from the
    // blocks.
    struct Column {
        uint32_t left = 0, columns = 0; // on the reference grid
        std::size_t offset = 0;         // of its block in the band
    };
    bool DecodeBandOf(uint64_t wanted);
    void GiveBackRowsAbove(uint32_t wanted);
    void Gather(uint32_t wanted);
    // Where codestream component `component` of a tile column's block starts in the band.
    std::size_t PlaneOffset(const Column& column, unsigned component) const;
    bool DecodeTileRow(uint32_t tileRow);
    bool DecodeTiles(uint32_t tileRow);
    bool Fail(const char* what, uint32_t tile);
    void Finish();

    OpenCodestream open_;
    std::vector<opj_image_comp_t> comps_; // in codestream order, without samples
    std::vector<unsigned> order_;
    std::vector<std::size_t> bytesBefore_; // per codestream component: bytes a pixel, before it
    uint32_t x0_, y0_, x1_, y1_;           // the image on the reference grid
    uint32_t tileX0_, tileY0_, tileWidth_, tileHeight_, tilesAcross_, tilesDown_;
    std::vector<Column> columns_;
    uint32_t nextTileRow_ = 0;
    uint32_t bandTop_ = 0, bandBottom_ = 0; // reference-grid rows of the current band
    uint32_t passed_ = 0;                   // rows above this one may have been handed back
    BandPages band_;
    // Per tile column and image component: where the pages handed back end; and the band's row
    // they reach.
    std::vector<std::size_t> givenBack_;
    uint32_t givenBackRow_ = 0;
    std::vector<uint8_t> row_; // the row asked for, per image component at the tile data's width
    bool failed_ = false;
};

} // namespace neld::host::jasper_detail
