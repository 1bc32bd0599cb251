#include "tools/neld/png_writer.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace neld::tool {
namespace {

bool IsBilevel(const Picture& p) {
    return p.channels == 1 && std::all_of(p.pixels.begin(), p.pixels.end(),
                                          [](uint8_t v) { return v == 0 || v == 255; });
}

// Black-and-white pictures as 1-bit PNGs, through the classic interface (the simplified one
// writes 8 bits at least): an eighth of the data to compress. Returns libpng's complaint, or
// nothing.
const char* WriteBilevel(FILE* file, const Picture& p, std::vector<uint8_t>& row) {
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
    png_set_IHDR(png, info, p.width, p.height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < p.height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        const uint8_t* src = p.pixels.data() + static_cast<size_t>(y) * p.width;
        for (uint32_t x = 0; x < p.width; ++x) {
            if (src[x] != 0) {
                row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80U >> (x % 8)));
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return nullptr;
}

} // namespace

void WritePng(const std::string& path, const Picture& picture) {
    if (picture.width == 0 || picture.height == 0) {
        throw std::runtime_error("no rows to write");
    }
    if (IsBilevel(picture)) {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) {
            throw std::runtime_error("cannot write " + path);
        }
        std::vector<uint8_t> row((picture.width + 7) / 8);
        const char* complaint = WriteBilevel(file, picture, row);
        if (std::fclose(file) != 0 && complaint == nullptr) {
            complaint = "the file could not be closed";
        }
        if (complaint != nullptr) {
            throw std::runtime_error("cannot write " + path + ": " + complaint);
        }
        return;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    switch (picture.channels) {
    case 1:
        image.format = PNG_FORMAT_GRAY;
        break;
    case 2:
        image.format = PNG_FORMAT_GA;
        break;
    case 3:
        image.format = PNG_FORMAT_RGB;
        break;
    case 4:
        image.format = PNG_FORMAT_RGBA;
        break;
    default:
        throw std::runtime_error("a picture of " + std::to_string(picture.channels) + " channels");
    }
    auto stride = static_cast<png_int_32>(picture.width) * picture.channels;
    if (png_image_write_to_file(&image, path.c_str(), 0, picture.pixels.data(), stride, nullptr) ==
        0) {
        std::string reason = image.message;
        png_image_free(&image);
        throw std::runtime_error("cannot write " + path + ": " + reason);
    }
}

} // namespace neld::tool
