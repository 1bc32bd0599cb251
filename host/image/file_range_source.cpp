/*
 * Reads one range of a file piece by piece, keeping its own position, and fails on a read error or
 * a short read.
 */
#include "host/image/file_range_source.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/image/errors.h"

namespace neld::host {

size_t FileRangeSource::Read(uint8_t* out, size_t size) {
    // The position never passes the range's length, so the subtraction cannot wrap; at the end n
    // is 0.
    const auto n = static_cast<size_t>(std::min<uint64_t>(size, range_.length - at_));
    const ReadOnlyFile::Read read = file_->ReadAt(range_.offset + at_, out, n);
    if (read.error != 0 || read.bytes < n) {
        const std::string reason =
            read.error != 0
                ? std::string("its data cannot be read from the file: ") + std::strerror(read.error)
                : "its data cannot be read: the file ends inside it";
        if (report_ && report_->failure.empty()) {
            report_->failure = reason;
        }
        throw ImageError(reason);
    }
    at_ += read.bytes;
    return read.bytes;
}

} // namespace neld::host
