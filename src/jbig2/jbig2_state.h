// The JBIG2 decoder's region of the instance record.
#pragma once

#include <cstdint>

struct Jbig2State {
    uint32_t jbig2Selector;
};
