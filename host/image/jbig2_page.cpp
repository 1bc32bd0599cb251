/*
 * Picks the decoder of a JBIG2 page and prepares what it takes: segments for the filter, or rows
 * decoded here. A DecodeError while preparing either becomes an ImageError.
 */
#include "host/image/jbig2_page.h"

#include "host/image/errors.h"
#include "host/t88/bitmap.h"
#include "host/t88/page_decoder.h"

namespace neld::host {

std::string Jbig2Page::Describe() const {
    return path == t88::Jbig2Path::Filter ? "filter" : "host (" + reason + ")";
}

Jbig2Page RouteJbig2(const std::vector<uint8_t>& stream, uint32_t width, uint32_t height,
                     const std::string& what, bool hostOnly) {
    Jbig2Page out;
    // With hostOnly the path is not chosen from the stream, and Describe gives "host ()" until the
    // caller sets a reason.
    const t88::PathChoice choice = hostOnly
                                       ? t88::PathChoice{.path = t88::Jbig2Path::Host, .reason = {}}
                                       : t88::ChoosePath(stream);
    out.path = choice.path;
    out.reason = choice.reason;
    try {
        if (choice.path == t88::Jbig2Path::Filter) {
            out.bytes = t88::StreamForFilter(stream);
            out.width = width != 0 ? width : choice.width;
            out.height = height != 0 ? height : choice.height;
            return out;
        }
        t88::Bitmap page = t88::DecodeEmbeddedPage(stream);
        // Each dimension falls back to the page's own separately: 100 x 0 asked of a 200 x 80 page
        // gives 100 x 80.
        out.width = width != 0 ? width : page.width();
        out.height = height != 0 ? height : page.height();
        if (out.width != page.width() || out.height != page.height()) {
            t88::Bitmap sized(out.width, out.height);
            // Placed at 0, 0, the page keeps its top left corner, so cutting or padding happens at
            // the right and bottom.
            sized.Compose(page.view(), 0, 0, t88::ComposeOp::Replace);
            page = std::move(sized);
        }
        // The rows themselves, not a copy: the page is held once while the filter reads it.
        out.bytes = std::move(page).TakeBytes();
    } catch (const t88::DecodeError& e) {
        throw ImageError(what + " is JBIG2 data that cannot be decoded: " + e.what());
    }
    return out;
}

} // namespace neld::host
