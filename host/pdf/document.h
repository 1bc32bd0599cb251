// A PDF document as a source of images for the filter. Open() reads the file with qpdf;
// images() lists every image the pages use, through nested form XObjects and with inline
// images; Prepare() turns one of them into a host stream that serves the descriptor blocks,
// the data parts and the information items. One Document is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/image/errors.h"
#include "host/image/prepared_image.h"

namespace neld::host::pdf {

// One line of `neld list`.
struct ImageSummary {
    int page = 0;     // from 1; 0 for the images of a file whose pages cannot be read
    int number = 0;   // within the document, from 0, in page order
    std::string type; // "image" or "stencil"
    uint32_t width = 0;
    uint32_t height = 0;
    std::string colour; // gray, rgb, cmyk, calgray, calrgb, lab, icc, index, sep, devn, "-"
    int components = 0;
    int bits = 0;
    std::string encoding; // image, jpeg, jpx, jbig2, ccitt
    std::string mask;     // "-", "smask", "mask" (an image), "colorkey"
    std::string object;   // "12 0", or "inline"
    // The filter chain, as "flate+jpeg".
    std::string filters;
};

class Document {
public:
    virtual ~Document() = default;
    // Throws DocumentError.
    static std::unique_ptr<Document> Open(const std::string& path);
    // The document held in `bytes`; `name` stands for it in messages. Throws DocumentError.
    static std::unique_ptr<Document> Read(std::vector<uint8_t> bytes, const std::string& name);

    virtual int pageCount() const = 0;
    virtual const std::vector<ImageSummary>& images() const = 0;
    // Throws ImageError with the reason.
    virtual std::unique_ptr<PreparedImage> Prepare(int number) = 0;
    // Why the images come from the file's objects, every image XObject numbered as page 0,
    // rather than from its pages: "it has no pages" or why they cannot be read. Empty when
    // the pages were read.
    virtual std::string pageTreeProblem() const = 0;
    // Warnings qpdf gave while reading, for a damaged file.
    virtual std::vector<std::string> warnings() const = 0;
};

} // namespace neld::host::pdf
