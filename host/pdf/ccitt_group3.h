// CCITT Group 3 one-dimensional data (T.4 modified Huffman, CCITTFaxDecode with K = 0): rows
// of white and black runs, each row optionally led by an EOL code, the data optionally ended
// by an RTC. Group 4 goes through the MMR decoder of host/t88.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace neld::host::pdf {

// Rows of (columns + 7) / 8 bytes, a set bit black, as many as decode before `rows`, the end
// of the data, an RTC or a code that is not a run.
std::vector<uint8_t> DecodeGroup3OneD(std::span<const uint8_t> data, uint32_t columns,
                                      uint32_t rows);

} // namespace neld::host::pdf
