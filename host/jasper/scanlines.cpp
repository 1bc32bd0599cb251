// Rows of a decoded image, packed the way the filter announced them.
#include "host/jasper/converted_rows.h"
#include "host/jasper/image_data.h"
#include "host/jasper/messages.h"

#include <algorithm>
#include <cstring>
#include <exception>

using namespace neld::host::jasper_detail;

namespace {

// Writes value in its `bits` at bit position `bit` of a cleared row, most significant bit first.
void PutBits(unsigned char* row, std::size_t bit, uint32_t value, unsigned bits) {
    if (bits == 8 && bit % 8 == 0) {
        row[bit / 8] = static_cast<unsigned char>(value);
        return;
    }
    for (unsigned b = bits; b-- > 0; ++bit) {
        if ((value >> b) & 1u) {
            row[bit / 8] = static_cast<unsigned char>(row[bit / 8] | (0x80u >> (bit % 8)));
        }
    }
}

// 8-bit samples of up to four components into interleaved bytes, clamped to 0..255 on the way
// (a decoder's samples stay within their precision, so clamping changes none of them); false
// when some component is not 8-bit or its columns are not a straight run of samples.
bool PackBytes(jas_image_t* image, unsigned count, jas_image_coord_t x, jas_image_coord_t y,
               std::size_t columns, unsigned char* dest);

bool PackEightBit(jas_image_t* image, unsigned count, jas_image_coord_t x, jas_image_coord_t y,
                  std::size_t columns, unsigned char* dest) {
    if (!image->data_->narrow.empty()) {
        return PackBytes(image, count, x, y, columns, dest);
    }
    const int32_t* runs[4] = {};
    int32_t offsets[4] = {};
    for (unsigned c = 0; c < count; ++c) {
        const ComponentRow row(image, c, y);
        runs[c] =
            row.Precision() == 8 ? row.Run(x, static_cast<jas_image_coord_t>(columns)) : nullptr;
        if (runs[c] == nullptr) {
            return false;
        }
        offsets[c] = row.Offset();
    }
    auto pack = [](int32_t v) { return static_cast<unsigned char>(std::clamp(v, 0, 255)); };
    switch (count) {
    case 1:
        for (std::size_t i = 0; i < columns; ++i) {
            dest[i] = pack(runs[0][i] + offsets[0]);
        }
        return true;
    case 3:
        for (std::size_t i = 0; i < columns; ++i, dest += 3) {
            dest[0] = pack(runs[0][i] + offsets[0]);
            dest[1] = pack(runs[1][i] + offsets[1]);
            dest[2] = pack(runs[2][i] + offsets[2]);
        }
        return true;
    default:
        for (std::size_t i = 0; i < columns; ++i, dest += count) {
            for (unsigned c = 0; c < count; ++c) {
                dest[c] = pack(runs[c][i] + offsets[c]);
            }
        }
        return true;
    }
}

// The same from a band of unsigned 8-bit samples, as the tile data holds them.
bool PackBytes(jas_image_t* image, unsigned count, jas_image_coord_t x, jas_image_coord_t y,
               std::size_t columns, unsigned char* dest) {
    const uint8_t* runs[4] = {};
    for (unsigned c = 0; c < count; ++c) {
        const ComponentRow row(image, c, y);
        runs[c] = row.Precision() == 8 ? row.ByteRun(x, static_cast<jas_image_coord_t>(columns))
                                       : nullptr;
        if (runs[c] == nullptr) {
            return false;
        }
    }
    if (count == 1) {
        std::memcpy(dest, runs[0], columns);
        return true;
    }
    if (count == 3) {
        for (std::size_t i = 0; i < columns; ++i, dest += 3) {
            dest[0] = runs[0][i];
            dest[1] = runs[1][i];
            dest[2] = runs[2][i];
        }
        return true;
    }
    for (std::size_t i = 0; i < columns; ++i, dest += count) {
        for (unsigned c = 0; c < count; ++c) {
            dest[c] = runs[c][i];
        }
    }
    return true;
}

// A single gray component of a depth that no bitmap has (3 bits, 12 bits) comes in the next
// depth that one has, up to 16, as the filter announces it.
unsigned GrayDepth(unsigned precision) {
    for (unsigned depth : {1u, 2u, 4u, 8u, 16u}) {
        if (precision <= depth) {
            return depth;
        }
    }
    return precision;
}

bool OpacityAt(const jas_image_t* image, unsigned component) {
    return jas_image_cmpttype(image, component) == JAS_IMAGE_CT_OPACITY;
}

} // namespace

// The layout follows the filter's announcement of the same image:
// - colour images (RGB family, or three or more components of another family) give 8-bit
//   samples: three with alphaDest (four for five components whose last is opacity, CMYK),
//   otherwise three for RGB and up to four (CMYK) for the rest;
// - gray images with alphaDest give the gray sample at min(n × precision, 8) bits;
// - a single gray component gives its samples at 1, 2, 4, 8 or 16 bits, the smallest that holds
//   its precision;
// - other gray images without alphaDest give every component at its own precision.
// The components past the colour ones go to alphaDest at 8 bits each.
static int GetScanlines(jas_image_t* image, jas_image_coord_t x, jas_image_coord_t y,
                        jas_image_coord_t width, jas_image_coord_t height, jas_matrix_t* matrix,
                        unsigned char* dest, long destStride, unsigned char* alphaDest) {
    // The caller's grid is component 0's size times its steps, which may reach past the image's
    // own edge when the image does not start at the origin; such columns and rows repeat the
    // last sample.
    if (!image || !dest || height != 1 || width <= 0 || x < 0 || y < 0 || !matrix ||
        matrix->numcols_ < width || matrix->numrows_ < 1 || destStride <= 0) {
        return -1;
    }
    const jas_image_coord_t gridWidth = std::max(
        jas_image_width(image), jas_image_cmptwidth(image, 0) * jas_image_cmpthstep(image, 0));
    const jas_image_coord_t gridHeight = std::max(
        jas_image_height(image), jas_image_cmptheight(image, 0) * jas_image_cmptvstep(image, 0));
    if (y >= gridHeight || x + width > gridWidth || neld::host::jasper_detail::ScanlineFails(y)) {
        return -1;
    }
    // Rows of a tiled image come a band of tiles at a time, decoded when the first of its rows
    // is asked for.
    if (auto& bands = image->data_->samples->bands; bands && !bands->Reach(*image, y)) {
        return -1;
    }
    if (auto& converted = image->data_->converted; converted && !converted->Reach(*image, y)) {
        return -1;
    }
    const unsigned count = jas_image_numcmpts(image);
    const int family = jas_clrspc_fam(jas_image_clrspc(image));
    const bool colour =
        family == JAS_CLRSPC_FAM_RGB || (family != JAS_CLRSPC_FAM_GRAY && count >= 3);
    const auto columns = static_cast<std::size_t>(width);
    const auto strideBytes = static_cast<std::size_t>(destStride);

    unsigned colourCount = 0;
    unsigned depth = 0; // bits per colour sample in dest
    if (colour) {
        colourCount = alphaDest || family == JAS_CLRSPC_FAM_RGB ? 3u : std::min(count, 4u);
        if (alphaDest && family != JAS_CLRSPC_FAM_RGB && count == 5 && OpacityAt(image, 4)) {
            colourCount = 4; // CMYK and its opacity
        }
        depth = 8;
    } else if (alphaDest) {
        colourCount = 1;
        depth = std::min(count * jas_image_cmptprec(image, 0), 8u);
    } else if (count == 1) {
        colourCount = 1;
        depth = GrayDepth(jas_image_cmptprec(image, 0));
    } else {
        colourCount = count;
    }
    colourCount = std::min(colourCount, count);

    std::size_t pixelBits = 0;
    for (unsigned c = 0; c < colourCount; ++c) {
        pixelBits += depth ? depth : jas_image_cmptprec(image, c);
    }
    const std::size_t rowBytes = (pixelBits * columns + 7) / 8;
    if (rowBytes > strideBytes) {
        return -1;
    }
    const bool packed =
        depth == 8 && colourCount <= 4 && PackEightBit(image, colourCount, x, y, columns, dest);
    if (!packed) {
        std::memset(dest, 0, rowBytes);
    }

    // Each component's row is gathered into the scratch matrix, then spread into dest.
    jas_seqent_t* scratch = matrix->rows_[0];
    std::size_t bitOffset = 0;
    for (unsigned c = 0; c < colourCount && !packed; ++c) {
        const ComponentRow row(image, c, y);
        const unsigned bits = depth ? depth : row.Precision();
        for (std::size_t i = 0; i < columns; ++i) {
            scratch[i] = row.At(x + static_cast<jas_image_coord_t>(i));
        }
        if (bits == 8 && pixelBits % 8 == 0) {
            const std::size_t step = pixelBits / 8;
            unsigned char* out = dest + bitOffset / 8;
            for (std::size_t i = 0; i < columns; ++i, out += step) {
                *out = static_cast<unsigned char>(
                    Rescale(static_cast<int32_t>(scratch[i]), row.Precision(), 8));
            }
        } else {
            for (std::size_t i = 0; i < columns; ++i) {
                PutBits(dest, bitOffset + i * pixelBits,
                        Rescale(static_cast<int32_t>(scratch[i]), row.Precision(), bits), bits);
            }
        }
        bitOffset += bits;
    }

    if (alphaDest && count > colourCount) {
        const std::size_t extras = count - colourCount;
        for (unsigned c = colourCount; c < count; ++c) {
            const ComponentRow row(image, c, y);
            unsigned char* out = alphaDest + (c - colourCount);
            for (std::size_t i = 0; i < columns; ++i, out += extras) {
                *out = static_cast<unsigned char>(
                    Rescale(row.At(x + static_cast<jas_image_coord_t>(i)), row.Precision(), 8));
            }
        }
    }
    return 0;
}

// No exception leaves through the C interface: a band of tiles or a converted row that cannot be
// allocated is a failed row.
extern "C" int jas_image_getscanlines_zarnex(jas_image_t* image, jas_image_coord_t x,
                                             jas_image_coord_t y, jas_image_coord_t width,
                                             jas_image_coord_t height, jas_matrix_t* matrix,
                                             unsigned char* dest, long destStride,
                                             unsigned char* alphaDest) {
    try {
        return GetScanlines(image, x, y, width, height, matrix, dest, destStride, alphaDest);
    } catch (const std::exception& e) {
        jas_eprintf("jpeg2000: row %ld: %s\n", static_cast<long>(y), e.what());
        return -1;
    }
}
