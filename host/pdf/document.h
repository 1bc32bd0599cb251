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

// What opening a document reads: the content of every page, for its images, or only the page
// tree, so that the pages' images are found later, a range of pages at a time (ScanPages), and
// those of different ranges may be found on different threads, each with a document of its own.
enum class PageScan { Whole, Later };

// The objects an image is prepared from, by number, so that another reading of the same
// document can prepare it: the image XObject and the resources it was named in, when those are
// objects of their own (or there are none).
struct ImageObjects {
    int image = 0;
    int imageGeneration = 0;
    int resources = 0; // 0: none
    int resourcesGeneration = 0;
    // The resources are that object's /Resources entry, written inside it.
    bool resourcesEntry = false;
};

class Document {
public:
    virtual ~Document() = default;
    // Throws DocumentError.
    static std::unique_ptr<Document> Open(const std::string& path, PageScan scan = PageScan::Whole);
    // The document held in `bytes`; `name` stands for it in messages. Throws DocumentError.
    static std::unique_ptr<Document> Read(std::vector<uint8_t> bytes, const std::string& name,
                                          PageScan scan = PageScan::Whole);

    virtual int pageCount() const = 0;
    // The images found so far, numbered from 0 in the order found.
    virtual const std::vector<ImageSummary>& images() const = 0;
    // Finds the images of pages `first` to `last` (from 1; clamped to the pages there are) and
    // lists them after those found so far. Each page is scanned once: `first` comes after every
    // page scanned before (otherwise std::invalid_argument). Whatever qpdf warns of meanwhile
    // is told by warnings(), as for the open.
    virtual void ScanPages(int first, int last) = 0;
    // Another reading of the same document, its pages to be scanned: for another thread to scan
    // pages and prepare images beside this one. Its pages are this one's, found without walking
    // the page tree again. Safe while another thread uses this document. Throws DocumentError.
    virtual std::unique_ptr<Document> Reopen() const = 0;
    // Throws ImageError with the reason.
    virtual std::unique_ptr<PreparedImage> Prepare(int number) = 0;
    // Image `number`'s objects, for another reading to prepare it with PrepareObjects; nothing
    // for an inline image or one named in resources written inside another object.
    virtual std::optional<ImageObjects> ObjectsOf(int number) const = 0;
    // The image those objects make, prepared as Prepare prepares the image this reading found
    // with them. Throws ImageError.
    virtual std::unique_ptr<PreparedImage> PrepareObjects(const ImageObjects& objects) = 0;
    // Why the images come from the file's objects, every image XObject numbered as page 0,
    // rather than from its pages: "it has no pages" or why they cannot be read. Empty when
    // the pages were read.
    virtual std::string pageTreeProblem() const = 0;
    // Warnings qpdf gave while reading, for a damaged file.
    virtual std::vector<std::string> warnings() const = 0;
};

} // namespace neld::host::pdf
