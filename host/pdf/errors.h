// Failures of the PDF host. Their messages name the reason; the caller adds the file, the page
// and the image number.
#pragma once

#include <stdexcept>

namespace neld::host::pdf {

// The file cannot be opened or read as a PDF at all.
class DocumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One image cannot be prepared: unreadable data or a feature the host does not support.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace neld::host::pdf
