// The page states and page buffers of the image and the mask, chosen by selector.
#pragma once

#include "interface/filter_proc.h"

namespace neld {

// Bytes of a bilevel row, a bit per pixel. In 64 bits, so that widths near 2^32 give their real
// row size and products with a height do not wrap.
constexpr uint64_t JBIG2RowBytes(uint32_t width) {
    return (static_cast<uint64_t>(width) + 7) >> 3;
}

inline JBIG2PageState* PageOf(FilterProc* proc, uint32_t selector) {
    Jbig2State& j = proc->work.jbig2;
    return selector == SelectJbig2Mask ? &j.jbig2MaskPage : &j.jbig2ImagePage;
}

inline NeldHandle& PageBufferOf(FilterProc* proc, uint32_t selector) {
    Jbig2State& j = proc->work.jbig2;
    return selector == SelectJbig2Mask ? j.jbig2MaskBuffer : j.jbig2ImageBuffer;
}

// Makes selector's page the one the following calls work on.
inline void ActivatePage(FilterProc* proc, uint32_t selector) {
    proc->work.jbig2.jbig2Selector = selector;
    proc->work.jbig2.jbig2ActivePage = PageOf(proc, selector);
}

inline NeldStatus JBIG2Seek(HostIO* io, uint32_t origin, int32_t offset) {
    return static_cast<NeldStatus>(io->seek(io, origin, offset));
}

inline NeldStatus JBIG2Tell(HostIO* io, uint32_t* position) {
    return static_cast<NeldStatus>(io->tell(io, position));
}

// Unlocks the page buffer that the composition holds locked, if any.
void JBIG2ForgetLockedPage(FilterProc* proc);

// Relative seek past length bytes. A length that no forward seek of the host can express
// (above 2^31 - 1) fails with 9 instead of seeking backwards.
NeldStatus JBIG2SkipForward(HostIO* io, uint32_t length);

// Fills an allocated page buffer with the page's default pixel value; 18 when it cannot be
// locked.
NeldStatus JBIG2ClearPage(FilterProc* proc, uint32_t selector);

// Row `row` of a decoded page, or null past its last row (the page may be shorter than the
// descriptor says).
const uint8_t* JBIG2PageRow(const FilterProc* proc, uint32_t selector, uint32_t row);

} // namespace neld
