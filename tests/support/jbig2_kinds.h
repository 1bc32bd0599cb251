// JBIG2 files from the project's own encoder, one or more for each kind of page that other
// decoders render and that neld must render too: arithmetic data that ends early, refinement
// with typical prediction, refined symbols of dictionaries and text regions, pages of unknown
// height, empty dictionaries and text regions, and a page the filter fails on part way.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/t88/bitmap.h"

namespace neld::testing {

struct Jbig2Kind {
    std::string name;
    std::vector<uint8_t> file; // a sequential JBIG2 file of one page, with its file header
    host::t88::Bitmap page;    // what it decodes to
    // Why jbig2dec reads it otherwise; empty where it must agree.
    std::string peerDiffers = {};
    // Where the filter takes the page and fails part way, and the host's decoder takes the
    // page over: what the path of the image then begins with.
    std::string pathAfterFailure = {};
};

inline void PrintTo(const Jbig2Kind& kind, std::ostream* os) {
    *os << kind.name;
}

std::vector<Jbig2Kind> Jbig2Kinds();

// A sequential JBIG2 file of page 1 made of the given segments (type and data, numbered in
// order, page 1 for all), with end of page and end of file after them.
struct KindSegment {
    uint8_t type;
    std::vector<uint8_t> data;
    std::vector<uint32_t> referred = {};
    uint32_t page = 1;
};
std::vector<uint8_t> Jbig2FileOf(const std::vector<KindSegment>& segments);

} // namespace neld::testing
