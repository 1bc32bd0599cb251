// PNG files through libpng's classic interface, which lets the caller choose between speed
// and size.
#pragma once

#include <string>

#include "tools/neld/picture.h"

namespace neld::tool {

struct PngSettings {
    // The zlib level, 0 to 9. Levels up to 3 filter every row by its upper neighbour alone,
    // which compresses photographs about as well as libpng's per-row choice of filter at a
    // fraction of its time; higher levels let libpng choose per row, for the smallest files.
    int level = 1;
};

// Throws std::runtime_error with libpng's reason.
void WritePng(const std::string& path, const Picture& picture, const PngSettings& settings = {});

} // namespace neld::tool
