#include "tools/neld/png_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tools/neld/output_file.h"

namespace neld::tool {
namespace {

// Levels above this one choose a filter per row.
constexpr int kFastestLevel = 3;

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

// libpng's errors end in a longjmp back to Checked; its message is kept for the exception.
void OnPngError(png_structp png, png_const_charp message) {
    auto* complaint = static_cast<std::string*>(png_get_error_ptr(png));
    *complaint = message != nullptr ? message : "libpng failed";
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// libpng's own writer says only "Write Error"; this one says why.
void WriteToFile(png_structp png, png_bytep data, size_t size) {
    auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, size, file) != size) {
        png_error(png, std::strerror(errno));
    }
}

void FlushFile(png_structp png) {
    std::fflush(static_cast<std::FILE*>(png_get_io_ptr(png)));
}

} // namespace

std::optional<std::string> PngSizeFault(uint64_t width, uint64_t height) {
    const auto size = std::to_string(width) + " x " + std::to_string(height);
    if (width > PNG_UINT_31_MAX) {
        return "the image is " + size + "; a PNG holds at most " + std::to_string(PNG_UINT_31_MAX) +
               " columns";
    }
    if (height > PNG_UINT_31_MAX) {
        return "the image is " + size + "; a PNG holds at most " + std::to_string(PNG_UINT_31_MAX) +
               " rows";
    }
    return std::nullopt;
}

PngSink::PngSink(std::FILE* file, std::string name, const PngSettings& settings)
    : file_(file), name_(std::move(name)), settings_(settings) {}

PngSink::~PngSink() {
    if (png_ != nullptr) {
        png_destroy_write_struct(&png_, &info_);
    }
}

template <typename Call>
void PngSink::Checked(Call&& call) {
    // Nothing with a destructor lives between here and libpng's longjmp.
    if (setjmp(png_jmpbuf(png_)) != 0) {
        throw std::runtime_error("cannot write " + name_ + ": " + complaint_);
    }
    call();
}

void PngSink::Begin(const PictureFormat& format) {
    if (auto fault = PngSizeFault(format.width, format.height)) {
        throw std::runtime_error(*fault);
    }
    const int colourType = ColourType(format.channels);
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &complaint_, OnPngError, OnPngWarning);
    info_ = png_ != nullptr ? png_create_info_struct(png_) : nullptr;
    if (info_ == nullptr) {
        throw std::runtime_error("libpng has no memory");
    }
    Checked([&] {
        png_set_write_fn(png_, file_, WriteToFile, FlushFile);
        // libpng refuses more than a million rows or columns unless told otherwise; PNG's own
        // limits are checked before the image is decoded.
        png_set_user_limits(png_, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
        png_set_IHDR(png_, info_, format.width, format.height, format.bits, colourType,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png_, info_);
    });
    // The image data is made here rather than by libpng, so that it can be deflated on
    // several threads; libpng writes each piece as an IDAT chunk.
    PngDataLayout layout;
    layout.rowBytes = format.rowBytes();
    layout.bytesPerPixel =
        format.bits == 1 ? 1 : static_cast<std::size_t>(format.channels * format.bits / 8);
    layout.level = std::clamp(settings_.level, 0, 9);
    layout.filter = format.bits == 1                ? RowFilter::None
                    : layout.level <= kFastestLevel ? RowFilter::Up
                                                    : RowFilter::Adaptive;
    layout.rows = format.height;
    // A band's bytes make one IDAT chunk, written from the pieces they come in.
    data_.emplace(
        layout, settings_.threads,
        [this](std::initializer_list<std::span<const uint8_t>> pieces) {
            std::size_t size = 0;
            for (std::span<const uint8_t> piece : pieces) {
                size += piece.size();
            }
            Checked([&] {
                png_write_chunk_start(png_, reinterpret_cast<png_const_bytep>("IDAT"),
                                      static_cast<png_uint_32>(size));
                for (std::span<const uint8_t> piece : pieces) {
                    if (!piece.empty()) {
                        png_write_chunk_data(png_, piece.data(), piece.size());
                    }
                }
                png_write_chunk_end(png_);
            });
        },
        settings_.moreThreads);
}

void PngSink::Row(const uint8_t* row) {
    data_->Row(row);
}

void PngSink::End() {
    data_->Finish();
    Checked([&] { png_write_chunk(png_, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0); });
}

void WritePng(const std::string& path, const Picture& picture, const PngSettings& settings,
              bool replace) {
    OutputFile file(path, replace);
    PngSink sink(file.stream(), path, settings);
    PictureFormat format = picture;
    if (format.width == 0 || format.height == 0) {
        throw std::runtime_error("no rows to write");
    }
    sink.Begin(format);
    for (uint32_t y = 0; y < picture.height; ++y) {
        sink.Row(picture.pixels.data() + static_cast<size_t>(y) * picture.rowStride());
    }
    sink.End();
    file.Commit();
}

} // namespace neld::tool
