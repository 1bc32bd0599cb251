// CCITT fax data for tests, coded by libtiff's encoder (a TIFF written in memory, its one strip
// read back raw), so that the decoder is checked against codes it did not write itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace neld::testing {

// Rows of (width + 7) / 8 bytes, a set bit black.
struct FaxPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rows;
    bool Black(uint32_t x, uint32_t y) const {
        return (rows[y * ((width + 7) / 8) + x / 8] >> (7 - x % 8) & 1) != 0;
    }
};

// Strokes of varied length and slope over white, from `margin` on; the same for the same size.
FaxPicture StrokePicture(uint32_t width, uint32_t height, uint32_t margin = 0);

enum class FaxCoding {
    Group3OneD, // EOL before each row, RTC at the end
    Group3TwoD, // EOL and tag bit before each row, one 1-D row in `rowsPerOneD`, RTC
    Group4,     // EOFB at the end
    RowsAligned // modified Huffman rows without EOLs, each starting on a byte boundary
};

struct FaxOptions {
    FaxCoding coding = FaxCoding::Group3OneD;
    // Group 3: fill before each EOL, so that it ends on a byte boundary.
    bool fill = false;
    // Group 3 2-D: 2 or 4.
    int rowsPerOneD = 4;
    // No RTC or EOFB.
    bool noEndOfBlock = false;
};

std::vector<uint8_t> EncodeFax(const FaxPicture& picture, const FaxOptions& options);

// Bytes of a string of '0' and '1' (anything else is passed over), padded with 0 bits: codes
// written out by hand.
std::vector<uint8_t> BitString(const std::string& text);

} // namespace neld::testing
