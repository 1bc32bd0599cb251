// A whole page of a JBIG2 file decoded with the procedures alone, composed as T.88 composes
// it: the reference the region decoder stream's results are checked against.
#pragma once

#include "host/t88/bitmap.h"
#include "host/t88/file_reader.h"

namespace neld::host::t88::testing {

Bitmap ComposePage(const Jbig2File& file, uint32_t page = 1);

} // namespace neld::host::t88::testing
