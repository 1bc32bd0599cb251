// PNG files through libpng's classic interface, written a row at a time as the rows come, at a
// zlib level the caller chooses between speed and size, the image data deflated on as many
// threads as the caller gives.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "tools/neld/picture.h"
#include "tools/neld/png_deflate.h"

namespace neld::tool {

struct PngSettings {
    // The zlib level, 0 to 9. Levels up to 3 filter every row by its upper neighbour alone,
    // which compresses photographs about as well as a per-row choice of filter at a fraction of
    // its time; higher levels choose per row as libpng does, for the smallest files. 1-bit rows
    // are never filtered: their bytes hold eight pixels, which no filter predicts.
    int level = 1;
    // Threads that compress one file's rows; the file's bytes are the same for any number.
    unsigned threads = 1;
    // More threads as the file is written, when given (see PngDataWriter).
    PngDataWriter::Allowance moreThreads = {};
};

// Why a PNG cannot hold an image of this size (PNG counts rows and columns in 31 bits), or
// nothing when it can. Checked before an image is decoded, so that no work is spent on it.
std::optional<std::string> PngSizeFault(uint64_t width, uint64_t height);

// Encodes the rows it is given into an open file; the caller owns the file, which messages
// call `name`. Each call throws std::runtime_error with libpng's reason.
class PngSink : public PictureSink {
public:
    PngSink(std::FILE* file, std::string name, const PngSettings& settings);
    ~PngSink() override;
    PngSink(const PngSink&) = delete;
    PngSink& operator=(const PngSink&) = delete;

    void Begin(const PictureFormat& format) override;
    void Row(const uint8_t* row) override;
    void End() override;

private:
    // Runs one libpng call, turning its error into an exception.
    template <typename Call>
    void Checked(Call&& call);

    std::FILE* file_;
    std::string name_;
    PngSettings settings_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    std::string complaint_;
    // Its threads touch nothing but the rows they are given.
    std::optional<PngDataWriter> data_;
};

// The whole picture into the file at `path`, written safely (see OutputFile). Throws
// std::runtime_error with the reason.
void WritePng(const std::string& path, const Picture& picture, const PngSettings& settings = {},
              bool replace = true);

} // namespace neld::tool
