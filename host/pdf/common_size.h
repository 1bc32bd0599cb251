// An image of samples whose mask has another size is brought, with its mask, to one size: the
// larger of the two in each direction, every pixel taken from the sample nearest to its centre,
// as renderers draw an image and its mask over the same square. The filter then merges them
// row by row, at any depth of image; its own rescaling would interpolate, and it cannot merge
// every depth.
#pragma once

#include "host/image/built_image.h"

namespace neld::host::pdf {

// Does nothing to an image whose mask has its size, or where either is coded data the filter
// decodes. Throws ImageError when the common size is too large.
void BringToOneSize(BuiltImage& img);

} // namespace neld::host::pdf
