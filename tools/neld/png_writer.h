// PNG files through libpng's simplified interface.
#pragma once

#include <string>

#include "tools/neld/picture.h"

namespace neld::tool {

// Throws std::runtime_error with libpng's reason.
void WritePng(const std::string& path, const Picture& picture);

} // namespace neld::tool
