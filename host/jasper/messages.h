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

namespace neld::host {

// Makes jas_image_getscanlines_zarnex fail (return -1) for the rows the predicate picks, as a
// decoder whose data breaks off would; an empty function ends it. For tests.
void FailJasperScanlines(std::function<bool(long row)> fails);

namespace jasper_detail {
bool ScanlineFails(long row);
} // namespace jasper_detail

} // namespace neld::host
