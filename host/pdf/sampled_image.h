// An image of samples made ready for the filter: passed as it is where the filter reads it,
// otherwise converted here (other depths, Lab, one colorant through its tint transform,
// several colorants to RGB) and noted.
#pragma once

#include "host/image/built_image.h"
#include "host/pdf/colour_space.h"
#include "host/pdf/samples.h"

namespace neld::host::pdf {

void PrepareSamples(BuiltImage& img, const ColourSpace& cs, const Samples& s,
                    const DecodePairs& decode, bool defaultDecode);

} // namespace neld::host::pdf
