#include "pdf_helpers.h"

#include <png.h>

#include <cstdio>
#include <fstream>

#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/scratch_folder.h"
#include "tools/neld/commands.h"

namespace neld::testing {

Rgba RgbaImage::at(uint32_t x, uint32_t y) const {
    size_t i = (static_cast<size_t>(y) * width + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
}

namespace {

// The classic interface, because the simplified one would take 16-bit files for linear light:
// 16-bit samples keep their high byte here, as a reader of pdfimages' output expects.
bool ReadPngRows(FILE* file, RgbaImage& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_set_strip_16(png);
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.pixels.resize(static_cast<size_t>(out.width) * out.height * 4);
    for (uint32_t y = 0; y < out.height; ++y) {
        png_read_row(png, out.pixels.data() + static_cast<size_t>(y) * out.width * 4, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace

std::optional<RgbaImage> ReadPng(const std::filesystem::path& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return std::nullopt;
    }
    RgbaImage out;
    bool ok = ReadPngRows(file, out);
    std::fclose(file);
    if (!ok) {
        return std::nullopt;
    }
    return out;
}

Rgba RgbaAt(const tool::Picture& p, uint32_t x, uint32_t y) {
    switch (p.channels) {
    case 1:
        return {p.at(x, y, 0), p.at(x, y, 0), p.at(x, y, 0), 255};
    case 2:
        return {p.at(x, y, 0), p.at(x, y, 0), p.at(x, y, 0), p.at(x, y, 1)};
    case 3:
        return {p.at(x, y, 0), p.at(x, y, 1), p.at(x, y, 2), 255};
    default:
        return {p.at(x, y, 0), p.at(x, y, 1), p.at(x, y, 2), p.at(x, y, 3)};
    }
}

std::filesystem::path FreshDir(const std::string& name) {
    return test::ScratchFolder(name);
}

std::filesystem::path WriteBytes(const std::filesystem::path& path,
                                 const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::filesystem::path WritePdf(sample::PdfBuilder& builder, const std::filesystem::path& dir,
                               const std::string& name) {
    auto path = dir / name;
    builder.Write(path.string());
    return path;
}

CommandResult RunCommand(const std::vector<std::string>& args) {
    CommandResult r;
    std::ostringstream out, err;
    try {
        tool::Options o = tool::ParseOptions(args);
        switch (o.command) {
        case tool::Command::List:
            r.status = tool::RunList(o, out, err);
            break;
        case tool::Command::Extract:
            r.status = tool::RunExtract(o, out, err, false);
            break;
        case tool::Command::Decode:
            r.status = tool::RunDecode(o, out, err);
            break;
        default:
            r.status = 0;
            break;
        }
    } catch (tool::UsageError& e) {
        err << e.what();
        r.status = 2;
    }
    r.out = out.str();
    r.err = err.str();
    return r;
}

const host::Filter& SharedFilter() {
    static host::Filter filter;
    return filter;
}

} // namespace neld::testing
