// Varied sample bytes for benchmarks, so that no branch or cache line is favoured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace neld::bench {

inline std::vector<uint8_t> Samples(std::size_t count) {
    std::vector<uint8_t> bytes(count);
    uint32_t state = 12345;
    for (uint8_t& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

} // namespace neld::bench
