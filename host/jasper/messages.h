// Where the JasPer interface's messages go, and a count of its live objects for leak checks.
#pragma once

#include <functional>
#include <string_view>

namespace neld::host {

// Receives each message of jas_eprintf; an empty function restores the default, stderr.
void SetJasperMessageSink(std::function<void(std::string_view)> sink);

// Streams, images, profiles and matrices made and not yet released.
long JasperLiveObjects();

namespace jasper_detail {
void CountObject(int delta);
} // namespace jasper_detail

} // namespace neld::host
