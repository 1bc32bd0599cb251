// Tables segments (T.88 7.4.13, B.2): Huffman tables that symbol dictionaries and text regions
// select as user-defined tables.
#pragma once

#include <cstdint>
#include <span>

#include "host/t88/huffman.h"

namespace neld::host::t88 {

// The table's lines, then its lower and upper range lines and, when it has one, the OOB line.
// Throws DecodeError.
HuffmanTableDefinition ReadTableSegment(std::span<const uint8_t> data);

} // namespace neld::host::t88
