#include "tools/neld/runner.h"

#include <utility>

#include "host/jasper/messages.h"
#include "tools/neld/output_file.h"

namespace neld::tool {

namespace {

// Rows of a decode that only asks what the filter announces.
class DiscardingSink : public host::RowSink {
public:
    void Begin(const host::DecodeReport&, bool) override {}
    void Row(const uint8_t*) override {}
    void MaskedRow(const uint8_t*, const uint8_t*, int32_t) override {}
};

// `out` is null for an announcement alone.
ImageOutcome Run(std::unique_ptr<host::pdf::PreparedImage> prepared, const host::Filter& filter,
                 PictureSink* out) {
    ImageOutcome outcome;
    if (out != nullptr) {
        const DescriptorA& d = prepared->descriptor();
        if (auto fault = PngSizeFault(d.width, d.height)) {
            outcome.reason = *fault;
            return outcome;
        }
    }
    outcome.conversions = prepared->conversions;
    outcome.jbig2Paths = prepared->jbig2Paths;
    host::DecodeOptions options;
    if (out == nullptr) {
        options.rowsPerRead = 1;
        options.maxReadCalls = 1;
    }
    DiscardingSink discarding;
    std::optional<ConvertingSink> converting;
    if (out != nullptr) {
        converting.emplace(*out, MaskUse{prepared->maskSense, prepared->useJpxAlpha});
    }
    host::RowSink& sink = converting ? static_cast<host::RowSink&>(*converting) : discarding;
    // The JPEG 2000 decoder says why data cannot be decoded; that goes into the reason.
    host::JasperMessageCapture decoderMessages;
    const host::DecodeReport decoded = filter.Decode(prepared->io(), sink, options);
    prepared.reset();
    outcome.announced = DescribeAnnouncement(decoded);
    auto withCause = [&](std::string reason) {
        const auto& messages = decoderMessages.Messages();
        return messages.empty() ? reason : reason + " (" + messages.front() + ")";
    };
    if (!converting) {
        outcome.ok = decoded.sectionStatus == 0 && decoded.openStatus == 0 && !decoded.bailOut;
        if (!outcome.ok) {
            outcome.reason = withCause(decoded.Failure());
        }
        return outcome;
    }
    // Data that ends early still gives the rows that came, as other tools give them; the
    // rest are written as zero bytes and the picture comes with a warning.
    const bool endedEarly = decoded.readStatus == NeldEndOfData && !decoded.bailOut &&
                            decoded.openStatus == 0 && decoded.sectionStatus == 0 &&
                            !decoded.outOfMemory && decoded.sinkFailure.empty();
    if (!decoded.ok() && !(endedEarly && converting->rows() != 0)) {
        outcome.reason = withCause(decoded.Failure());
        return outcome;
    }
    if (!decoded.errors.empty()) {
        outcome.reason = "the filter reported status " + std::to_string(decoded.errors.front()) +
                         " while decoding";
        return outcome;
    }
    if (decoded.header && converting->rows() < decoded.header->bitmapHeight) {
        outcome.warning = "the image data ended after " + std::to_string(converting->rows()) +
                          " of " + std::to_string(decoded.header->bitmapHeight) +
                          " rows; the missing rows are zero samples as delivered (black in "
                          "gray or RGB, the first colour of a palette) and fully opaque";
    }
    converting->Finish();
    outcome.width = decoded.header->bitmapWidth;
    outcome.height = decoded.header->bitmapHeight;
    outcome.ok = true;
    return outcome;
}

ImageOutcome Failed(std::string reason) {
    ImageOutcome outcome;
    outcome.reason = std::move(reason);
    return outcome;
}

} // namespace

ImageOutcome RunPrepared(std::unique_ptr<host::pdf::PreparedImage> prepared,
                         const host::Filter& filter, PictureSink& sink) {
    ImageOutcome outcome;
    if (auto failure = FailureOf([&] { outcome = Run(std::move(prepared), filter, &sink); })) {
        return Failed(*failure);
    }
    return outcome;
}

ImageOutcome RunPrepared(std::unique_ptr<host::pdf::PreparedImage> prepared,
                         const host::Filter& filter, Depth depth) {
    if (depth == Depth::Announcement) {
        ImageOutcome outcome;
        if (auto failure =
                FailureOf([&] { outcome = Run(std::move(prepared), filter, nullptr); })) {
            return Failed(*failure);
        }
        return outcome;
    }
    PictureCollector collector;
    ImageOutcome outcome = RunPrepared(std::move(prepared), filter, collector);
    if (outcome.ok) {
        outcome.picture = collector.Take();
    }
    return outcome;
}

ImageOutcome RunImage(host::pdf::Document& document, const host::Filter& filter, int number,
                      Depth depth) {
    std::unique_ptr<host::pdf::PreparedImage> prepared;
    if (auto failure = FailureOf([&] { prepared = document.Prepare(number); })) {
        return Failed(*failure);
    }
    return RunPrepared(std::move(prepared), filter, depth);
}

ImageOutcome RunToPng(std::unique_ptr<host::pdf::PreparedImage> prepared,
                      const host::Filter& filter, const PngOutput& output) {
    ImageOutcome outcome;
    if (auto failure = FailureOf([&] {
            // A worker that waits for memory holds none, so that waiting never deadlocks.
            std::optional<MemoryBudget::Reservation> memory;
            if (output.budget != nullptr) {
                memory.emplace(output.budget->Reserve(NeedOf(prepared->descriptor())));
            }
            OutputFile file(output.path, output.replace);
            PngSink png(file.stream(), output.path.string(), output.settings);
            outcome = RunPrepared(std::move(prepared), filter, png);
            if (outcome.ok) {
                file.Commit();
            }
        })) {
        return Failed(*failure);
    }
    return outcome;
}

} // namespace neld::tool
