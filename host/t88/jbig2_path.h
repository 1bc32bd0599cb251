// Which decoder renders a JBIG2 page as T.88 does: the filter (its JBIG2 side with the region
// decoder streams) or the host's page decoder. The filter handles symbol dictionaries, text
// and generic regions, and composes text regions symbol by symbol with OR; whatever else a
// page uses sends it to the host, which then hands the filter the page as raw samples.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace neld::host::t88 {

enum class Jbig2Path { Filter, Host };

struct PathChoice {
    Jbig2Path path = Jbig2Path::Filter;
    std::string reason; // why the host decodes the page; empty for the filter
    // The page's size by its page information, 0 when there is none.
    uint32_t width = 0;
    uint32_t height = 0;
};

// Reads the segment headers and the fields of the page's region segments of an embedded
// stream (global segments in front). Never throws: data that cannot be read goes to the host,
// whose decoder names what is wrong.
PathChoice ChoosePath(std::span<const uint8_t> stream);

// The stream as the filter receives it: end-of-file, profiles and extension segments, which
// it refuses and which change no pixel, left out.
std::vector<uint8_t> StreamForFilter(std::span<const uint8_t> stream);

const char* PathName(Jbig2Path path); // "filter" or "host"

} // namespace neld::host::t88
