// A PDF document as a source of images for the filter. Open() reads the file with qpdf;
// images() lists every image the pages use, through nested form XObjects and with inline
// images; Prepare() turns one of them into a host stream that serves the descriptor blocks,
// the data parts and the information items. One Document is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/pdf/errors.h"
#include "neld/descriptor.h"
#include "neld/host_io.h"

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

// The sense of the mask rows the filter delivers (bytes, 0 to 255 after widening).
enum class MaskSense {
    None,         // no separate mask
    Opacity,      // 255 paints the pixel
    Transparency, // 255 leaves it unpainted
};

class PreparedImage {
public:
    virtual ~PreparedImage() = default;
    // The stream the filter reads; it stays valid as long as this object.
    virtual HostIO* io() = 0;
    virtual const DescriptorA& descriptor() const = 0;

    MaskSense maskSense = MaskSense::None;
    // False when a JPEG 2000 image has alpha the PDF says not to use (SMaskInData 0).
    bool useJpxAlpha = true;
    // What the host converted so that the filter can deliver the image; empty for nothing.
    std::string conversions;
    // Which decoder takes each JBIG2 page, as "image: filter; mask: host (why)"; empty for
    // images without JBIG2 data.
    std::string jbig2Paths;

    // Whether the filter decodes a JBIG2 page of this image (the image's or its mask's).
    virtual bool Jbig2OnFilterPath() const { return false; }
    // After the filter failed on this image for `why`: every JBIG2 page it was to decode goes
    // to the host's page decoder instead, jbig2Paths says so, and io() reads from its start
    // again. Throws ImageError when the host cannot decode such a page either.
    virtual void MoveJbig2ToHost(const std::string& /*why*/) {}
};

// A standalone JBIG2 file (its first page) or JPEG 2000 file (JP2 or a raw codestream) made
// ready for the filter. Throws DocumentError for bytes that are neither, ImageError for data
// that cannot be decoded.
std::unique_ptr<PreparedImage> PrepareStandalone(std::vector<uint8_t> bytes);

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
