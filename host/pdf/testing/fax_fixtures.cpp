/*
 * Makes CCITT fax data for tests by having libtiff code a bilevel picture into a TIFF held in
 * memory, then taking the coded strip back out without its container. libtiff reaches that memory
 * through callbacks that share one MemoryFile, bytes and position, by way of the client handle.
 * The picture comes from a fixed seed, so each run codes the same pixels. Codes written by hand as
 * text are packed into bytes separately, without libtiff.
 */
#include "host/pdf/testing/fax_fixtures.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <tiffio.h>

namespace neld::testing {
namespace {

// A TIFF file in memory, for libtiff's client I/O.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    toff_t at = 0;
};

MemoryFile& File(thandle_t handle) {
    return *static_cast<MemoryFile*>(handle);
}

tmsize_t Read(thandle_t handle, void* buffer, tmsize_t size) {
    MemoryFile& f = File(handle);
    // A seek may leave the position past the end; the inner min keeps the unsigned subtraction
    // from wrapping, so such a read gives 0 bytes.
    const auto n = static_cast<size_t>(std::clamp<toff_t>(
        f.bytes.size() - std::min<toff_t>(f.at, f.bytes.size()), 0, static_cast<toff_t>(size)));
    std::memcpy(buffer, f.bytes.data() + f.at, n);
    f.at += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t Write(thandle_t handle, void* buffer, tmsize_t size) {
    MemoryFile& f = File(handle);
    const auto n = static_cast<size_t>(size);
    // Grows only when the write passes the end, so going back to patch earlier bytes keeps what
    // follows them. A gap left by a seek is filled with zeros.
    if (f.at + n > f.bytes.size()) {
        f.bytes.resize(f.at + n);
    }
    std::memcpy(f.bytes.data() + f.at, buffer, n);
    f.at += n;
    return size;
}

toff_t Seek(thandle_t handle, toff_t offset, int whence) {
    MemoryFile& f = File(handle);
    // The offset is unsigned: a step backwards arrives as a huge value, and the addition wraps to
    // the right place.
    const toff_t base = whence == SEEK_CUR ? f.at : whence == SEEK_END ? f.bytes.size() : 0;
    f.at = base + offset;
    return f.at;
}

// Nothing is released, as EncodeFax owns the file and opens it again after the writer closes.
int Close(thandle_t) {
    return 0;
}

toff_t Size(thandle_t handle) {
    return File(handle).bytes.size();
}

// Zero tells libtiff that the file cannot be mapped, so it goes through Read.
int Map(thandle_t, void**, toff_t*) {
    return 0;
}

void Unmap(thandle_t, void*, toff_t) {}

// The TIFF keeps the address of the file, which must outlive it.
TIFF* Open(MemoryFile& file, const char* mode) {
    TIFF* tiff =
        TIFFClientOpen("fax-fixture", mode, &file, Read, Write, Seek, Close, Size, Map, Unmap);
    if (tiff == nullptr) {
        throw std::runtime_error("libtiff cannot open the fixture in memory");
    }
    return tiff;
}

} // namespace

// Rows are padded to whole bytes, leftmost pixel in the high bit, 1 for black: at width 10 a row
// takes 2 bytes, and x = 9 sets 0x40 in the second. Columns left of the margin stay white, even in
// the last row.
FaxPicture StrokePicture(uint32_t width, uint32_t height, uint32_t margin) {
    FaxPicture p{width, height, std::vector<uint8_t>(size_t{(width + 7) / 8} * height, 0)};
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245U + 12345U, seed >> 16; };
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = margin; x < width; ++x) {
            // The generator advances only for pixels that no earlier term blackens, so reordering
            // the terms moves the dots.
            const uint32_t u = x - margin;
            // Slanted strokes, a band, a frame and sparse dots.
            const bool black = (u + y / 2) % 23 < 3 || (u * 3 + y) % 61 < 2 ||
                               (y % 17 < 4 && u % 40 < 25) || u == 0 || y == height - 1 ||
                               next() % 53 == 0;
            if (black) {
                p.rows[y * size_t{(width + 7) / 8} + x / 8] |= static_cast<uint8_t>(0x80 >> x % 8);
            }
        }
    }
    return p;
}

std::vector<uint8_t> EncodeFax(const FaxPicture& picture, const FaxOptions& options) {
    MemoryFile file;
    TIFF* out = Open(file, "w");
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, picture.width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, picture.height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    // One strip holds all rows, so reading strip 0 back gives the whole picture.
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, picture.height);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(out, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The encoder codes one row in four 1-D above 150 dpi, one in two below.
    TIFFSetField(out, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(out, TIFFTAG_XRESOLUTION, 200.0F);
    TIFFSetField(out, TIFFTAG_YRESOLUTION, options.rowsPerOneD == 2 ? 100.0F : 200.0F);
    switch (options.coding) {
    case FaxCoding::Group3OneD:
    case FaxCoding::Group3TwoD:
        // The compression goes first: the Group 3 options and the fax mode are tags that libtiff
        // knows only once a fax codec is set.
        TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        TIFFSetField(out, TIFFTAG_GROUP3OPTIONS,
                     (options.coding == FaxCoding::Group3TwoD ? GROUP3OPT_2DENCODING : 0) |
                         (options.fill ? GROUP3OPT_FILLBITS : 0));
        break;
    case FaxCoding::Group4:
        TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        break;
    case FaxCoding::RowsAligned:
        TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTRLE);
        break;
    }
    if (options.noEndOfBlock) {
        TIFFSetField(out, TIFFTAG_FAXMODE, FAXMODE_NORTC);
    }
    std::vector<uint8_t> row((picture.width + 7) / 8);
    for (uint32_t y = 0; y < picture.height; ++y) {
        std::copy_n(picture.rows.begin() + static_cast<std::ptrdiff_t>(y * row.size()), row.size(),
                    row.begin());
        if (TIFFWriteScanline(out, row.data(), y, 0) < 0) {
            TIFFClose(out);
            throw std::runtime_error("libtiff cannot code the fixture's rows");
        }
    }
    // Closing flushes the strip and writes the directory, without which the file cannot be read
    // back.
    TIFFClose(out);

    file.at = 0;
    TIFF* in = Open(file, "r");
    uint64_t* counts = nullptr;
    // The counts belong to the open TIFF, so they are used before it is closed.
    TIFFGetField(in, TIFFTAG_STRIPBYTECOUNTS, &counts);
    std::vector<uint8_t> coded(counts != nullptr ? counts[0] : 0);
    const tmsize_t read =
        TIFFReadRawStrip(in, 0, coded.data(), static_cast<tmsize_t>(coded.size()));
    TIFFClose(in);
    if (read < 0) {
        throw std::runtime_error("libtiff cannot read the fixture's strip back");
    }
    coded.resize(static_cast<size_t>(read));
    return coded;
}

// Characters other than 0 and 1 are skipped and not counted, so codes can be spaced apart. Bits
// fill from the high end and the last byte is padded with zeros: "0001 1" gives 0x18.
std::vector<uint8_t> BitString(const std::string& text) {
    std::vector<uint8_t> out;
    int n = 0;
    for (char c : text) {
        if (c != '0' && c != '1') {
            continue;
        }
        if (n % 8 == 0) {
            out.push_back(0);
        }
        out.back() = static_cast<uint8_t>(out.back() | (c == '1' ? 0x80 >> n % 8 : 0));
        ++n;
    }
    return out;
}

} // namespace neld::testing
