#include "tools/neld/png_writer.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace neld::tool {
namespace {

// Levels above this one let libpng choose a filter per row.
constexpr int kFastestLevel = 3;

// An 8-bit gray picture of black and white alone.
bool IsBilevel(const Picture& p) {
    return p.bits == 8 && p.channels == 1 &&
           std::all_of(p.pixels.begin(), p.pixels.end(),
                       [](uint8_t v) { return v == 0 || v == 255; });
}

int ColourType(int channels) {
    switch (channels) {
    case 1:
        return PNG_COLOR_TYPE_GRAY;
    case 2:
        return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3:
        return PNG_COLOR_TYPE_RGB;
    case 4:
        return PNG_COLOR_TYPE_RGB_ALPHA;
    default:
        throw std::runtime_error("a picture of " + std::to_string(channels) + " channels");
    }
}

// Writes the picture's rows; black-and-white pictures go as 1-bit gray (an eighth of the data
// to compress), packed a row at a time into `packed`. Returns libpng's complaint, or nothing.
const char* WriteRows(FILE* file, const Picture& p, bool bilevel, const PngSettings& settings,
                      std::vector<uint8_t>& packed) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return "libpng has no memory";
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return "libpng failed";
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, p.width, p.height, bilevel || p.bits == 1 ? 1 : 8,
                 ColourType(p.channels), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    const int level = std::clamp(settings.level, 0, 9);
    png_set_compression_level(png, level);
    if (level <= kFastestLevel) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    }
    png_write_info(png, info);
    for (uint32_t y = 0; y < p.height; ++y) {
        const uint8_t* src = p.pixels.data() + static_cast<size_t>(y) * p.rowStride();
        if (!bilevel) {
            png_write_row(png, src);
            continue;
        }
        std::fill(packed.begin(), packed.end(), 0);
        for (uint32_t x = 0; x < p.width; ++x) {
            if (src[x] != 0) {
                packed[x / 8] = static_cast<uint8_t>(packed[x / 8] | (0x80U >> (x % 8)));
            }
        }
        png_write_row(png, packed.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return nullptr;
}

} // namespace

void WritePng(const std::string& path, const Picture& picture, const PngSettings& settings) {
    if (picture.width == 0 || picture.height == 0) {
        throw std::runtime_error("no rows to write");
    }
    ColourType(picture.channels); // refuses a channel count before a file is made
    const bool bilevel = IsBilevel(picture);
    std::vector<uint8_t> packed(bilevel ? (picture.width + 7) / 8 : 0);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        throw std::runtime_error("cannot write " + path);
    }
    const char* complaint = WriteRows(file, picture, bilevel, settings, packed);
    if (std::fclose(file) != 0 && complaint == nullptr) {
        complaint = "the file could not be closed";
    }
    if (complaint != nullptr) {
        throw std::runtime_error("cannot write " + path + ": " + complaint);
    }
}

} // namespace neld::tool
