// IOCreate makes a fresh host stream, the JPEG 2000 side's own stream. By default that is an
// empty memory stream that deletes itself on close; a test may supply its own maker.
#pragma once

#include <functional>

#include "neld/host_io.h"

namespace neld::host {

// Returns the new stream, or null to make IOCreate fail. An empty maker restores the default.
using StreamMaker = std::function<HostIO*()>;
void SetIOCreateMaker(StreamMaker maker);

} // namespace neld::host
