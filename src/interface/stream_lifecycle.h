// Opening, positioning and closing one input stream on an instance.
#pragma once

#include "interface/filter_proc.h"

namespace neld {

// Frees the row and mask buffers that exist, clearing each handle; the section set-up's
// failure paths use it too.
NeldStatus ReleaseRowBuffers(FilterProc* proc);

// Bytes of one raw source row as the tell arithmetic counts them.
uint32_t TellRowBytes(const FilterProc* proc);

} // namespace neld
