// JBIG2 and JPEG 2000 data made ready for the filter, whatever holds them: a PDF image's
// dictionary adds its colour space, Decode array and globals to this; a standalone file is
// this alone.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/image/built_image.h"
#include "host/image/jpx_header.h"

namespace neld::host {

// A JBIG2 stream (globals first) as an image, or as a stencil when `stencil`; `inverted` when
// a Decode array turns its samples round. The page goes to the filter, or is decoded here when
// the filter cannot render it. The descriptor's size, 0 for the page's own, cuts or pads it.
void PrepareJbig2Stream(BuiltImage& img, const std::vector<uint8_t>& stream, bool stencil,
                        bool inverted);

// The header of JPEG 2000 data, held to what any image may be and to the descriptor's size
// (a dictionary's Width and Height, 0 for none), which it then replaces. Throws ImageError.
JpxHeader ReadJpxSize(BuiltImage& img, std::span<const uint8_t> bytes);
// What the decoder delivers of `bytes`: `channels` colour channels (1, 4, or else 3) at the
// precision of `header`.
void SetJpxOutput(BuiltImage& img, const JpxHeader& header, int channels,
                  std::vector<uint8_t> bytes);
// The same for data the decoder reads from `source` as it needs it (data left in a file).
void SetJpxOutput(BuiltImage& img, const JpxHeader& header, int channels,
                  std::unique_ptr<PartSource> source);

} // namespace neld::host
