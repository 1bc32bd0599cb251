// A JPEG 2000 image made ready for the filter: its size and channels from the data's header,
// reconciled with the dictionary's colour space.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include "host/image/built_image.h"
#include "host/pdf/stream_data.h"

namespace neld::host::pdf {

// Takes the data (its bytes or its source) over for the decoder.
void PrepareJpx(BuiltImage& img, QPDFObjectHandle dict, StreamData& data,
                QPDFObjectHandle resources);

} // namespace neld::host::pdf
