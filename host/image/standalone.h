// A JBIG2 or JPEG 2000 file of its own, made ready for the filter without a document around it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/image/prepared_image.h"

namespace neld::host {

// A standalone JBIG2 file (its first page) or JPEG 2000 file (JP2 or a raw codestream).
// Throws DocumentError for bytes that are neither, ImageError for data that cannot be decoded.
std::unique_ptr<PreparedImage> PrepareStandalone(std::vector<uint8_t> bytes);

// The same for the file at `path`; JPEG 2000 data stays in the file, read by the decoder as it
// needs it. Null when the path is no regular file that can be read.
std::unique_ptr<PreparedImage> PrepareStandaloneFile(const std::string& path);

} // namespace neld::host
