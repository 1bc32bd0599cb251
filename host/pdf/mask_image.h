// The masks that travel with an image: an SMask, a /Mask image, and the mask image a
// colour-key /Mask of ranges describes.
#pragma once

#include <cstdint>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "host/pdf/built_image.h"
#include "host/pdf/samples.h"

namespace neld::host::pdf {

// Colour-key mask: an opacity byte per pixel, 0 where every component lies in its range.
std::vector<uint8_t> ColourKeyMask(const Samples& s, QPDFObjectHandle ranges);
// A mask image that travels with the image: an SMask (opacity) or a /Mask stencil.
void AddMaskImage(BuiltImage& img, QPDFObjectHandle mask, bool soft);

} // namespace neld::host::pdf
