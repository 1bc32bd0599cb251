// The JBIG2 derived streams the filter opens for each region or dictionary segment: kind 8,
// a byte range over its parent's data, and kind 19, the region decoder that serves what the
// segment decodes to (bitmap rows, symbol instances, exported symbols).
#pragma once

#include <cstdint>

#include "host/stream/stream.h"
#include "neld/jbig2.h"

namespace neld::host::t88 {

// Adds kinds 8 and 19 to a registry.
void RegisterJbig2Kinds(DerivedKinds& kinds);

// Symbols as the filter's store holds them: a 24-byte host block with the rows in a block of
// their own. A new symbol has one reference; null when memory runs out.
JBIG2Symbol* NewSymbol(uint32_t width, uint32_t height, const uint8_t* rows);
// Gives one reference back; the last frees the symbol and its rows.
void ReleaseSymbol(JBIG2Symbol* symbol);

} // namespace neld::host::t88
