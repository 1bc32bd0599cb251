#include "tools/neld/commands.h"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

#include "host/pdf/document.h"
#include "tools/neld/extract.h"
#include "tools/neld/runner.h"

namespace neld::tool {
namespace {

using host::pdf::Document;
using host::pdf::ImageSummary;

// The images of the chosen pages, or nothing when the document cannot be read (told on err).
struct Opened {
    std::unique_ptr<Document> document;
    std::vector<ImageSummary> images;
};

std::optional<Opened> OpenDocument(const Options& o, std::ostream& err) {
    Opened opened;
    try {
        opened.document = Document::Open(o.input);
    } catch (std::exception& e) {
        err << "neld: " << o.input << ": cannot read the file: " << WordsOf(e) << "\n";
        return std::nullopt;
    }
    for (const auto& s : opened.document->images()) {
        if (PageChosen(s.page, o.firstPage, o.lastPage)) {
            opened.images.push_back(s);
        }
    }
    auto warnings = opened.document->warnings();
    if (std::any_of(warnings.begin(), warnings.end(), TellsOfOutOfMemory) ||
        TellsOfOutOfMemory(opened.document->pageTreeProblem())) {
        err << "neld: " << o.input << ": out of memory\n";
        return std::nullopt;
    }
    if (!warnings.empty()) {
        err << "neld: " << o.input << ": damaged, read with " << warnings.size() << " repair"
            << (warnings.size() == 1 ? "" : "s") << "; first: " << warnings.front() << "\n";
    }
    if (std::string problem = opened.document->pageTreeProblem(); !problem.empty()) {
        err << "neld: " << o.input << ": " << problem
            << (opened.document->images().empty()
                    ? ", and it holds no image"
                    : "; every image of the file is taken, numbered as page 0")
            << "\n";
    }
    return opened;
}

// The columns every listing has, from the image's dictionary; the object is padded to
// `objectWidth` when a column follows.
std::string DictionaryColumns(const ImageSummary& s, int objectWidth = 0) {
    std::ostringstream line;
    line << std::setw(4) << s.page << " " << std::setw(5) << s.number << "  " << std::left
         << std::setw(8) << s.type << std::right << std::setw(6) << s.width << " " << std::setw(6)
         << s.height << " " << std::left << std::setw(7) << s.colour << std::right << std::setw(5)
         << s.components << std::setw(4) << s.bits << "  " << std::left << std::setw(6)
         << s.encoding << " " << std::setw(8) << s.mask << " " << std::setw(objectWidth)
         << s.object;
    return line.str();
}

} // namespace

int RunList(const Options& o, std::ostream& out, std::ostream& err) {
    auto opened = OpenDocument(o, err);
    if (!opened) {
        return 2;
    }
    constexpr const char* kHeader =
        "page   num  type     width height color   comp bpc  enc    mask     object";
    const std::string rule(74, '-');
    // Without the announcement nothing is decoded and no filter is loaded: the columns come
    // from the dictionaries, and the listing costs what reading the pages costs.
    // A file whose pages cannot be read and that holds no image has nothing to show: a
    // failure, not an empty listing.
    const int nothingFound =
        !opened->document->pageTreeProblem().empty() && opened->document->images().empty() ? 1 : 0;
    if (!o.announced) {
        out << kHeader << "\n" << rule << "\n";
        for (const auto& s : opened->images) {
            out << DictionaryColumns(s) << "\n";
        }
        return nothingFound;
    }
    auto filter = LoadFilter(err);
    if (!filter) {
        return 2;
    }
    out << kHeader << "   announced\n" << rule << std::string(14, '-') << "\n";
    int failed = 0;
    for (const auto& s : opened->images) {
        ImageOutcome r = RunImage(*opened->document, *filter, s.number, Depth::Announcement);
        std::ostringstream line;
        line << DictionaryColumns(s, 8) << " ";
        if (r.ok) {
            line << r.announced;
            if (!r.conversions.empty()) {
                line << "; host: " << r.conversions;
            }
            if (!r.jbig2Paths.empty()) {
                line << "; JBIG2 " << r.jbig2Paths;
            }
        } else {
            line << "failed: " << r.reason;
            ++failed;
        }
        out << line.str() << "\n";
    }
    return failed == 0 && nothingFound == 0 ? 0 : 1;
}

int RunExtract(const Options& o, std::ostream& out, std::ostream& err, bool terminal) {
    // Each image's failures are named inside; this catches what fails around them.
    int status = 2;
    if (auto failure = FailureOf([&] { status = RunExtractSources(o, out, err, terminal); })) {
        err << "neld: " << *failure << "\n";
        return 2;
    }
    return status;
}

} // namespace neld::tool
