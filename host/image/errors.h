// Failures of the host's preparation of an image. Their messages name the reason; the caller
// adds the file, the page and the image number.
#pragma once

#include <stdexcept>

namespace neld::host {

// The file cannot be read at all: not a PDF, or not an image file.
class DocumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One image cannot be prepared: unreadable data or a feature the host does not support.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace neld::host
