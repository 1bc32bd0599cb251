// The JBIG2 derived streams the filter opens for each region or dictionary segment: kind 8,
// a byte range over its parent's data, and kind 19, the region decoder that serves what the
// segment decodes to (bitmap rows, symbol instances, exported symbols).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/stream/stream.h"
#include "neld/jbig2.h"

namespace neld::host::t88 {

// Adds kinds 8 and 19 to a registry.
void RegisterJbig2Kinds(DerivedKinds& kinds);

// While it lives, why the region decoders opened on the calling thread failed, in order: the
// filter hears only a status, and a host that names the cause needs the decoder's words.
class RegionFailureCapture {
public:
    RegionFailureCapture();
    ~RegionFailureCapture();
    RegionFailureCapture(const RegionFailureCapture&) = delete;
    RegionFailureCapture& operator=(const RegionFailureCapture&) = delete;

    const std::vector<std::string>& Reasons() const { return reasons_; }
    // The capture of the calling thread, if any.
    static RegionFailureCapture* Current();
    void Keep(std::string reason) { reasons_.push_back(std::move(reason)); }

private:
    std::vector<std::string> reasons_;
    RegionFailureCapture* outer_;
};

// Symbols as the filter's store holds them: a 24-byte host block with the rows in a block of
// their own. A new symbol has one reference; null when memory runs out.
JBIG2Symbol* NewSymbol(uint32_t width, uint32_t height, const uint8_t* rows);
// Gives one reference back; the last frees the symbol and its rows.
void ReleaseSymbol(JBIG2Symbol* symbol);

} // namespace neld::host::t88
