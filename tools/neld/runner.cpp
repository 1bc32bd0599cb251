#include "tools/neld/runner.h"

#include <utility>

#include "host/jasper/messages.h"

namespace neld::tool {

ImageOutcome RunPrepared(std::unique_ptr<host::pdf::PreparedImage> prepared,
                         const host::Filter& filter, Depth depth) {
    ImageOutcome outcome;
    outcome.conversions = prepared->conversions;
    const MaskUse mask{prepared->maskSense, prepared->useJpxAlpha};
    outcome.jbig2Paths = prepared->jbig2Paths;
    host::DecodeOptions options;
    if (depth == Depth::Announcement) {
        options.rowsPerRead = 1;
        options.maxReadCalls = 1;
    }
    // The JPEG 2000 decoder says why data cannot be decoded; that goes into the reason.
    host::JasperMessageCapture decoderMessages;
    host::DecodedImage decoded = filter.DecodeImage(prepared->io(), options);
    prepared.reset();
    outcome.announced = DescribeAnnouncement(decoded);
    auto withCause = [&](std::string reason) {
        const auto& messages = decoderMessages.Messages();
        return messages.empty() ? reason : reason + " (" + messages.front() + ")";
    };
    if (depth == Depth::Announcement) {
        outcome.ok = decoded.sectionStatus == 0 && decoded.openStatus == 0 && !decoded.bailOut;
        if (!outcome.ok) {
            outcome.reason = withCause(decoded.Failure());
        }
        return outcome;
    }
    // Data that ends early still gives the rows that came, as other tools give them; the
    // rest are left as zero bytes and the picture comes with a warning.
    const bool endedEarly = decoded.readStatus == NeldEndOfData && !decoded.bailOut &&
                            decoded.openStatus == 0 && decoded.sectionStatus == 0;
    if (!decoded.ok() && !(endedEarly && decoded.rowCount != 0)) {
        outcome.reason = withCause(decoded.Failure());
        return outcome;
    }
    if (!decoded.errors.empty()) {
        outcome.reason = "the filter reported status " + std::to_string(decoded.errors.front()) +
                         " while decoding";
        return outcome;
    }
    if (decoded.header && decoded.rowCount < decoded.header->bitmapHeight) {
        outcome.warning = "the image data ended after " + std::to_string(decoded.rowCount) +
                          " of " + std::to_string(decoded.header->bitmapHeight) +
                          " rows; the missing rows are zero samples as delivered (black in "
                          "gray or RGB, the first colour of a palette) and fully opaque";
        decoded.rowCount = decoded.header->bitmapHeight;
        decoded.pixels.resize(size_t{decoded.rowBytes} * decoded.rowCount, 0);
    }
    try {
        outcome.picture = ToPicture(std::move(decoded), mask);
        outcome.ok = true;
    } catch (std::exception& e) {
        outcome.reason = e.what();
    }
    return outcome;
}

ImageOutcome RunImage(host::pdf::Document& document, const host::Filter& filter, int number,
                      Depth depth) {
    try {
        return RunPrepared(document.Prepare(number), filter, depth);
    } catch (std::exception& e) {
        ImageOutcome outcome;
        outcome.reason = e.what();
        return outcome;
    }
}

} // namespace neld::tool
