// A bound on the images the JasPer interface decodes, for hosts that bound what one document
// may take: a header that declares more samples than this is refused before any decoding.
#pragma once

#include <cstdint>

namespace neld::host {

// Samples over all components; 0 (the default) sets no bound.
void LimitJasperSamples(uint64_t samples);

} // namespace neld::host
