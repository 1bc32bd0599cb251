// The code tables of two-dimensional (MMR) coding: the mode codes and the white and black run
// lengths with their make-up codes, as T.4 and T.6 give them. The encoder for fixtures and the
// decoder share them.
#pragma once

#include <cstdint>
#include <span>

namespace neld::host::t88 {

struct RunCode {
    uint16_t run;
    const char* bits;
};

// Terminating codes (runs 0 to 63) and make-up codes (64 to 2560) of each colour; the
// make-up codes from 1792 on are the same for both colours.
std::span<const RunCode> WhiteRunCodes();
std::span<const RunCode> BlackRunCodes();

enum class MmrMode : uint8_t { Pass, Horizontal, V0, VR1, VR2, VR3, VL1, VL2, VL3 };

struct ModeCode {
    MmrMode mode;
    const char* bits;
};

std::span<const ModeCode> MmrModeCodes();

} // namespace neld::host::t88
