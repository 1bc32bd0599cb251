// A JBIG2 image or mask on its way to the filter: the filter decodes pages it renders as T.88
// does; any other page is decoded here and handed over as 1-bit samples of the page, a set
// pixel being a 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/t88/jbig2_path.h"

namespace neld::host {

struct Jbig2Page {
    t88::Jbig2Path path = t88::Jbig2Path::Filter;
    std::string reason;         // why the host decodes it
    std::vector<uint8_t> bytes; // the filter's segments, or the page's rows
    uint32_t width = 0;         // of the rows, for the host's path
    uint32_t height = 0;
    // "filter", or "host (why)", for `neld list`.
    std::string Describe() const;
};

// `stream` holds the globals and the image's segments. The host's rows are cut or padded
// with white to width x height, the image's size (0 for the page's own). `hostOnly` sends
// the page to the host whatever it holds, with no reason given. Throws ImageError naming
// `what` and the reason when the page cannot be decoded.
Jbig2Page RouteJbig2(const std::vector<uint8_t>& stream, uint32_t width, uint32_t height,
                     const std::string& what, bool hostOnly = false);

} // namespace neld::host
