// One image through the filter: prepared by the host, decoded by the loaded filter, judged,
// and its rows converted as they come into a picture or a PNG file.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "host/image/prepared_image.h"
#include "host/loader/loader.h"
#include "tools/neld/memory_budget.h"
#include "tools/neld/picture.h"
#include "tools/neld/png_writer.h"

namespace neld::host::pdf {
class Document;
struct ImageObjects;
} // namespace neld::host::pdf

namespace neld::tool {

struct ImageOutcome {
    bool ok = false;
    std::string reason;      // why it failed, when !ok
    std::string warning;     // what is wrong with a picture that still came, when ok
    std::string announced;   // what the filter announced
    std::string conversions; // what the host converted
    std::string jbig2Paths;  // which decoder took each JBIG2 page
    uint32_t width = 0;      // of the picture, when ok and its rows were decoded
    uint32_t height = 0;
    Picture picture; // when ok and a picture was asked for
};

enum class Depth {
    Announcement, // only the set-up and the first row: enough to say what the filter announced
    Picture,      // every row, made into a picture
};

// A caught failure's words, copied; when the copy itself runs out of memory, that is the
// reason (short enough to need no allocation).
inline std::string ReasonOf(const char* words) noexcept {
    try {
        return words;
    } catch (...) {
        return "out of memory";
    }
}

// Whether a text from qpdf tells of memory that ran out: qpdf takes a std::bad_alloc while it
// reads an object for damage, repairs the object (as null) and says so in a warning.
inline bool TellsOfOutOfMemory(std::string_view text) {
    return text.find("std::bad_alloc") != std::string_view::npos;
}

// What a caught exception says, with memory that ran out (ours or qpdf's) said so.
inline const char* WordsOf(const std::exception& e) noexcept {
    const bool memory =
        dynamic_cast<const std::bad_alloc*>(&e) != nullptr || TellsOfOutOfMemory(e.what());
    return memory ? "out of memory" : e.what();
}

// Runs `work`; whatever it throws, std::bad_alloc and exceptions of no known type included,
// comes back as the reason. Each image's work runs inside one of these, so that a failure in
// one image never ends the run.
template <typename Work>
std::optional<std::string> FailureOf(Work&& work) {
    try {
        work();
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return ReasonOf("out of memory");
    } catch (const std::exception& e) {
        return ReasonOf(WordsOf(e));
    } catch (...) {
        return ReasonOf("an unknown failure");
    }
}

// The filter, or null after telling `err` why it cannot be loaded.
std::unique_ptr<host::Filter> LoadFilter(std::ostream& err);

// Image `number` of the document, prepared for the filter. Throws what Prepare throws, and
// std::bad_alloc when qpdf ran out of memory while it read the image's objects (which it takes
// for damage, and goes on).
std::unique_ptr<host::PreparedImage> PrepareImage(host::pdf::Document& document, int number);
// The same for an image another reading of the document found, by its objects.
std::unique_ptr<host::PreparedImage> PrepareImage(host::pdf::Document& document,
                                                  const host::pdf::ImageObjects& objects);

// A document done with when the process is about to end, never taken apart: the system takes
// back its memory at once, where qpdf's destructor frees it object by object (on a file of many
// objects, a third of the whole run). It stays reachable, so that leak checkers count it as held.
void KeepUntilExit(std::unique_ptr<host::pdf::Document> document);

// Never throws: failures of the host, the filter or the picture come back as a reason.
ImageOutcome RunImage(host::pdf::Document& document, const host::Filter& filter, int number,
                      Depth depth);
// Takes the prepared image and lets it go as soon as the filter is done with it.
ImageOutcome RunPrepared(std::unique_ptr<host::PreparedImage> prepared, const host::Filter& filter,
                         Depth depth);
// Every row, converted as it comes, into `sink`, which is given the whole picture only when
// the outcome is ok (rows that never came are written as its warning says).
ImageOutcome RunPrepared(std::unique_ptr<host::PreparedImage> prepared, const host::Filter& filter,
                         PictureSink& sink);

// Where and how RunToPng writes an image.
struct PngOutput {
    std::filesystem::path path;
    PngSettings settings;
    bool replace = false; // replace a file already at `path`
    // Reserved from before decoding, and waited for, unless the image comes with its memory
    // reserved; none: no bound.
    MemoryBudget* budget = nullptr;
};

// The image into a PNG file written as its rows come, under a temporary name that is renamed
// to `output.path` only when the image is complete (see OutputFile). `memory`, when given, is
// what was reserved for the image written on `output.settings.threads` (its PlanOf), released
// when it is done; otherwise the image is planned and its memory waited for here. Never throws.
ImageOutcome RunToPng(std::unique_ptr<host::PreparedImage> prepared, const host::Filter& filter,
                      const PngOutput& output,
                      std::optional<MemoryBudget::Reservation> memory = std::nullopt);

} // namespace neld::tool
