// The JPEG 2000 decoder's region of the instance record.
#pragma once

#include <cstdint>

struct JpxState {
    uint32_t jpxSavedPosition;
};
