#include "tools/neld/commands.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <memory>
#include <sstream>
#include <string_view>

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

// `text` padded with spaces to `width`, after it or before it.
void AppendPadded(std::string& line, std::string_view text, int width, bool left) {
    const size_t padding =
        text.size() < static_cast<size_t>(width) ? static_cast<size_t>(width) - text.size() : 0;
    if (!left) {
        line.append(padding, ' ');
    }
    line += text;
    if (left) {
        line.append(padding, ' ');
    }
}

void AppendNumber(std::string& line, long long value, int width) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    AppendPadded(line, std::string_view(digits, static_cast<size_t>(end - digits)), width, false);
}

// The columns every listing has, from the image's dictionary; the object is padded to
// `objectWidth` when a column follows. Written by hand: a stream or printf per line costs more
// than the rest of a listing.
void AppendDictionaryColumns(std::string& line, const ImageSummary& s, int objectWidth = 0) {
    AppendNumber(line, s.page, 4);
    line += ' ';
    AppendNumber(line, s.number, 5);
    line += "  ";
    AppendPadded(line, s.type, 8, true);
    AppendNumber(line, s.width, 6);
    line += ' ';
    AppendNumber(line, s.height, 6);
    line += ' ';
    AppendPadded(line, s.colour, 7, true);
    AppendNumber(line, s.components, 5);
    AppendNumber(line, s.bits, 4);
    line += "  ";
    AppendPadded(line, s.encoding, 6, true);
    line += ' ';
    AppendPadded(line, s.mask, 8, true);
    line += ' ';
    AppendPadded(line, s.object, objectWidth, true);
}

// The listing of the opened document; the exit status.
int List(const Options& o, Opened& opened, std::ostream& out, std::ostream& err) {
    constexpr const char* kHeader =
        "page   num  type     width height color   comp bpc  enc    mask     object";
    const std::string rule(74, '-');
    // Without the announcement nothing is decoded and no filter is loaded: the columns come
    // from the dictionaries, and the listing costs what reading the pages costs.
    // A file whose pages cannot be read and that holds no image has nothing to show: a
    // failure, not an empty listing.
    const int nothingFound =
        !opened.document->pageTreeProblem().empty() && opened.document->images().empty() ? 1 : 0;
    if (!o.announced) {
        std::string listing = std::string(kHeader) + "\n" + rule + "\n";
        for (const auto& s : opened.images) {
            AppendDictionaryColumns(listing, s);
            listing += '\n';
        }
        out << listing;
        return nothingFound;
    }
    auto filter = LoadFilter(err);
    if (!filter) {
        return 2;
    }
    out << kHeader << "   announced\n" << rule << std::string(14, '-') << "\n";
    int failed = 0;
    for (const auto& s : opened.images) {
        ImageOutcome r = RunImage(*opened.document, *filter, s.number, Depth::Announcement);
        std::string columns;
        AppendDictionaryColumns(columns, s, 8);
        std::ostringstream line;
        line << columns << " ";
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

} // namespace

int RunList(const Options& o, std::ostream& out, std::ostream& err) {
    auto opened = OpenDocument(o, err);
    if (!opened) {
        return 2;
    }
    const int status = List(o, *opened, out, err);
    if (o.processEnds) {
        KeepUntilExit(std::move(opened->document));
    }
    return status;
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
