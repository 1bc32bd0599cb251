// JBIG2 data of an image made ready for the filter, or decoded here where the filter cannot.
#pragma once

#include <cstdint>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "host/image/built_image.h"
#include "host/pdf/stream_data.h"

namespace neld::host::pdf {

// The JBIG2 data of the image of `dict`, its globals first.
std::vector<uint8_t> Jbig2Data(const StreamData& data, QPDFObjectHandle dict);
// A JBIG2 image, or a stencil when `stencil`.
void PrepareJbig2(BuiltImage& img, QPDFObjectHandle dict, const StreamData& data, bool stencil);

} // namespace neld::host::pdf
