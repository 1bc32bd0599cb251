// Shared by the PDF integration tests: reading PNGs back, RGBA of a picture, running the
// tool's commands in-process, and making one-image documents.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/loader/loader.h"
#include "tools/neld/picture.h"
#include "tools/sample/pdf_builder.h"

namespace neld::testing {

using Rgba = std::array<uint8_t, 4>;

struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels; // 4 bytes per pixel
    Rgba at(uint32_t x, uint32_t y) const;
};

// None when the file cannot be read as a PNG.
std::optional<RgbaImage> ReadPng(const std::filesystem::path& path);
Rgba RgbaAt(const tool::Picture& picture, uint32_t x, uint32_t y);

// A fresh folder under the test's temporary directory.
std::filesystem::path FreshDir(const std::string& name);
// Writes `bytes` to `path` and returns it.
std::filesystem::path WriteBytes(const std::filesystem::path& path,
                                 const std::vector<uint8_t>& bytes);
// Writes the builder's document into `dir` and returns its path.
std::filesystem::path WritePdf(sample::PdfBuilder& builder, const std::filesystem::path& dir,
                               const std::string& name);

struct CommandResult {
    int status = 0;
    std::string out;
    std::string err;
};
CommandResult RunCommand(const std::vector<std::string>& args);

// The filter of this build, loaded once.
const host::Filter& SharedFilter();

} // namespace neld::testing
