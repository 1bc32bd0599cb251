// Reading an input file whole, in one read where the file's size is known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace neld::tool {

// The file's bytes, or nothing when it cannot be opened or read.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path);

} // namespace neld::tool
