// CCITT fax data of an image or mask turned into the 1-bit samples the filter reads.
#pragma once

#include <cstdint>

#include "host/image/built_image.h"
#include "host/pdf/stream_data.h"

namespace neld::host::pdf {

// CCITT data decoded to 1-bit samples; fax rows of another width and damaged rows are noted
// for `neld list`.
void DecodeCcitt(BuiltImage& img, StreamData& data, uint32_t width, uint32_t height,
                 const char* what);

} // namespace neld::host::pdf
