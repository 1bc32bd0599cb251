#include "tools/neld/runner.h"

#include <mutex>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "host/image/errors.h"
#include "host/jasper/messages.h"
#include "host/pdf/document.h"
#include "host/t88/decoder_stream.h"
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

// Holds a decode back at its first row when the filter has already reported a failure and
// the image's JBIG2 pages can go to the host's decoder instead. The filter decodes a JBIG2
// page whole before it delivers a row, so a page it fails on gives the sink no row at all,
// and the sink (a PNG being written, say) sees only the second decode.
class HoldingSink : public host::RowSink {
public:
    HoldingSink(host::RowSink& next, bool armed) : next_(next), armed_(armed) {}

    void Begin(const host::DecodeReport& report, bool masked) override {
        if (armed_ && !report.errors.empty()) {
            held_ = true;
            throw std::runtime_error("the filter failed before its first row");
        }
        begun_ = true;
        next_.Begin(report, masked);
    }
    void Row(const uint8_t* row) override { next_.Row(row); }
    void MaskedRow(const uint8_t* row, const uint8_t* mask, int32_t form) override {
        next_.MaskedRow(row, mask, form);
    }

    bool held() const { return held_; }
    // Whether the sink was given the decode's announcement (and so its rows).
    bool begun() const { return begun_; }

private:
    host::RowSink& next_;
    bool armed_;
    bool held_ = false;
    bool begun_ = false;
};

// Why the filter failed on an image whose JBIG2 pages can go to the host's decoder instead;
// empty when it did not fail, or failed where the host's decoder is no help (memory, the
// sink, rows already written).
std::string JBIG2FailureOf(const host::DecodeReport& decoded, const HoldingSink& held,
                           const host::t88::RegionFailureCapture& regions, bool announcement) {
    // An announcement stops after its first read, so an unfinished section is no failure.
    const bool sectionFailed =
        announcement ? decoded.sectionStatus != 0 || decoded.openStatus != 0 || decoded.bailOut
                     : !decoded.ok();
    const bool failed = held.held() || (!held.begun() && decoded.sinkFailure.empty() &&
                                        (sectionFailed || !decoded.errors.empty()));
    if (!failed || decoded.outOfMemory) {
        return {};
    }
    std::string reason = !decoded.errors.empty()
                             ? "status " + std::to_string(decoded.errors.front())
                             : decoded.Failure();
    if (!regions.Reasons().empty()) {
        reason += ", " + regions.Reasons().front();
    }
    return reason;
}

// `out` is null for an announcement alone.
ImageOutcome Run(std::unique_ptr<host::PreparedImage> prepared, const host::Filter& filter,
                 PictureSink* out) {
    ImageOutcome outcome;
    if (out != nullptr) {
        const DescriptorA& d = prepared->descriptor();
        if (auto fault = PngSizeFault(d.width, d.height)) {
            outcome.reason = *fault;
            return outcome;
        }
    }
    host::DecodeOptions options;
    if (out == nullptr) {
        options.rowsPerRead = 1;
        options.maxReadCalls = 1;
    }
    DiscardingSink discarding;
    std::optional<ConvertingSink> converting;
    // The JPEG 2000 decoder says why data cannot be decoded; that goes into the reason.
    host::JasperMessageCapture decoderMessages;
    host::DecodeReport decoded;
    // Set when the filter failed on a JBIG2 page and the host's decoder took the pages over.
    std::string filterFailure;
    for (;;) {
        outcome.jbig2Paths = prepared->jbig2Paths;
        if (out != nullptr) {
            converting.emplace(*out, MaskUse{prepared->maskSense, prepared->useJpxAlpha});
        }
        host::RowSink& sink = converting ? static_cast<host::RowSink&>(*converting) : discarding;
        const bool canMove = filterFailure.empty() && prepared->Jbig2OnFilterPath();
        HoldingSink holding(sink, canMove);
        host::t88::RegionFailureCapture regions;
        decoded = filter.Decode(prepared->io(), holding, options);
        if (!canMove) {
            break;
        }
        filterFailure = JBIG2FailureOf(decoded, holding, regions, out == nullptr);
        if (filterFailure.empty()) {
            break;
        }
        try {
            prepared->MoveJbig2ToHost(filterFailure);
        } catch (const host::ImageError& e) {
            outcome.reason = "the filter failed on its JBIG2 data (" + filterFailure +
                             "), and so did the host's page decoder: " + WordsOf(e);
            return outcome;
        }
    }
    // Samples inflated as they were read tell what they found only now.
    outcome.conversions = prepared->conversions;
    if (std::string note = prepared->dataNote(); !note.empty()) {
        outcome.conversions += (outcome.conversions.empty() ? "" : "; ") + note;
    }
    const std::string dataFailure = prepared->dataFailure();
    prepared.reset();
    if (!dataFailure.empty()) {
        outcome.reason = dataFailure;
        return outcome;
    }
    outcome.announced = DescribeAnnouncement(decoded);
    auto withCause = [&](std::string reason) {
        const auto& messages = decoderMessages.Messages();
        if (messages.empty()) {
            return reason;
        }
        return reason + " (" +
               (TellsOfOutOfMemory(messages.front()) ? "out of memory" : messages.front()) + ")";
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
        outcome.reason = withCause("the filter reported status " +
                                   std::to_string(decoded.errors.front()) + " while decoding");
        return outcome;
    }
    std::vector<std::string> warnings;
    if (!filterFailure.empty()) {
        warnings.push_back("the filter failed on its JBIG2 data (" + filterFailure +
                           "); the host's page decoder decoded it instead");
    }
    if (decoded.header && converting->rows() < decoded.header->bitmapHeight) {
        warnings.push_back("the image data ended after " + std::to_string(converting->rows()) +
                           " of " + std::to_string(decoded.header->bitmapHeight) +
                           " rows; the missing rows are zero samples as delivered (black in "
                           "gray or RGB, the first colour of a palette) and fully opaque");
    }
    for (const std::string& w : warnings) {
        outcome.warning += (outcome.warning.empty() ? "" : "; ") + w;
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

std::unique_ptr<host::Filter> LoadFilter(std::ostream& err) {
    try {
        return std::make_unique<host::Filter>();
    } catch (std::exception& e) {
        err << "neld: " << WordsOf(e) << "\n";
        return nullptr;
    }
}

ImageOutcome RunPrepared(std::unique_ptr<host::PreparedImage> prepared, const host::Filter& filter,
                         PictureSink& sink) {
    ImageOutcome outcome;
    if (auto failure = FailureOf([&] { outcome = Run(std::move(prepared), filter, &sink); })) {
        return Failed(*failure);
    }
    return outcome;
}

ImageOutcome RunPrepared(std::unique_ptr<host::PreparedImage> prepared, const host::Filter& filter,
                         Depth depth) {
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

namespace {

std::unique_ptr<host::PreparedImage> Checked(host::pdf::Document& document,
                                             std::unique_ptr<host::PreparedImage> prepared) {
    for (const std::string& w : document.warnings()) {
        if (TellsOfOutOfMemory(w)) {
            throw std::bad_alloc();
        }
    }
    return prepared;
}

} // namespace

std::unique_ptr<host::PreparedImage> PrepareImage(host::pdf::Document& document, int number) {
    return Checked(document, document.Prepare(number));
}

std::unique_ptr<host::PreparedImage> PrepareImage(host::pdf::Document& document,
                                                  const host::pdf::ImageObjects& objects) {
    return Checked(document, document.PrepareObjects(objects));
}

void KeepUntilExit(std::unique_ptr<host::pdf::Document> document) {
    static auto* mutex = new std::mutex;
    static auto* kept = new std::vector<std::unique_ptr<host::pdf::Document>>;
    std::lock_guard lock(*mutex);
    try {
        kept->push_back(std::move(document));
    } catch (const std::bad_alloc&) {
        // taken apart after all, as it leaves
    }
}

ImageOutcome RunImage(host::pdf::Document& document, const host::Filter& filter, int number,
                      Depth depth) {
    std::unique_ptr<host::PreparedImage> prepared;
    if (auto failure = FailureOf([&] { prepared = PrepareImage(document, number); })) {
        return Failed(*failure);
    }
    return RunPrepared(std::move(prepared), filter, depth);
}

ImageOutcome RunToPng(std::unique_ptr<host::PreparedImage> prepared, const host::Filter& filter,
                      const PngOutput& output, std::optional<MemoryBudget::Reservation> memory) {
    ImageOutcome outcome;
    if (auto failure = FailureOf([&] {
            // A worker that waits for memory holds none, so that waiting never deadlocks.
            PngSettings settings = output.settings;
            if (output.budget != nullptr && !memory) {
                const DecodePlan plan =
                    PlanOf(HoldingOf(*prepared), settings.threads, output.budget->total());
                settings.threads = plan.pngThreads;
                memory.emplace(output.budget->Reserve(plan.need));
            }
            OutputFile file(output.path, output.replace);
            PngSink png(file.stream(), output.path.string(), settings);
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
