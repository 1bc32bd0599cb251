// What reading an image's samples found, when they are decoded as the filter reads them rather
// than before: known only once the rows have been read.
#pragma once

#include <string>

namespace neld::host {

struct InflateReport {
    // The data is damaged part way and what came before is used.
    std::string note;
    // Why the data cannot be decoded; the image fails with it.
    std::string failure;
};

} // namespace neld::host
