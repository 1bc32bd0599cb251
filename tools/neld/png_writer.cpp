#include "tools/neld/png_writer.h"

#include <png.h>

#include <stdexcept>

namespace neld::tool {

void WritePng(const std::string& path, const Picture& picture) {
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
    if (picture.width == 0 || picture.height == 0) {
        throw std::runtime_error("no rows to write");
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
