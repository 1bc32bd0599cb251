// The masks that travel with an image: an SMask, a /Mask image, and the mask image a
// colour-key /Mask of ranges describes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "host/image/built_image.h"
#include "host/pdf/document_file.h"
#include "host/pdf/samples.h"

namespace neld::host::pdf {

// Colour-key mask: an opacity byte per pixel, 0 where every component lies in its range.
std::vector<uint8_t> ColourKeyMask(const Samples& s, QPDFObjectHandle ranges);
enum class MaskRole {
    Soft,    // an SMask: opacity
    Stencil, // a /Mask with ImageMask true: 1 marks what is not painted
    // A /Mask of samples without ImageMask true: renderers read it as opacity, as an SMask
    // without its Matte.
    Samples,
};

// A mask image that travels with the image. Its samples, when large, are decoded as the filter
// reads them, from the document's `file` where that can be.
void AddMaskImage(BuiltImage& img, QPDFObjectHandle mask, MaskRole role,
                  const std::shared_ptr<const DocumentFile>& file = nullptr);

} // namespace neld::host::pdf
