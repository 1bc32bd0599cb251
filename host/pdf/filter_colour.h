// How a PDF colour space is told to the filter: its family record, and the base record and
// lookup table of an Indexed space's palette.
#pragma once

#include "host/image/built_image.h"
#include "host/pdf/colour_space.h"

namespace neld::host::pdf {

void SetFamily(ColorSpaceInfo& info, const ColourSpace& cs);
// Spaces whose pixels the filter converts itself from 8-bit samples.
bool FilterConverts(const ColourSpace& cs);
// The palette of an Indexed space: its base record and lookup table, in host memory or inline.
void SetIndexedPalette(BuiltImage& img, const ColourSpace& cs);

} // namespace neld::host::pdf
