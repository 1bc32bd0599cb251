// `neld list` over every PDF of the corpus: no file crashes or hangs, and each finds at least
// the images pdfimages lists for it (IMAGES.tsv), paired by page and object number; a mask
// counts with its image. The corpus is read at run time; the test skips without it.
#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "corpus_helpers.h"
#include "pdf_helpers.h"

namespace neld::testing {
namespace {

namespace fs = std::filesystem;

// Files where neld lists fewer images than pdfimages, and why.
const std::map<std::string, std::string> kKnownMisses = {};

// "page object" for each image a listing names, as "3 12 0" or "1 inline".
std::set<std::string> Listed(const std::string& text) {
    std::set<std::string> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream split(line);
        std::vector<std::string> f;
        for (std::string field; split >> field;) {
            f.push_back(field);
        }
        if (f.size() < 12 || !std::all_of(f[0].begin(), f[0].end(), ::isdigit)) {
            continue;
        }
        out.insert(f[0] + " " + (f[10] == "inline" ? f[10] : f[10] + " " + f[11]));
    }
    return out;
}

TEST(PdfCorpus, ListFindsEveryImagePdfimagesListsAndNoFileCrashesOrHangs) {
#ifdef NELD_SANITIZED
    // Some corpus images take minutes each under the sanitizers; the default build runs the
    // whole corpus, and the fault sweeps cover the PDF host under the sanitizers.
    GTEST_SKIP() << "the whole corpus runs in the default build";
#endif
    const auto table = Corpus() / "IMAGES.tsv";
    if (!fs::exists(table)) {
        GTEST_SKIP() << "no corpus at " << Corpus();
    }
    std::map<std::string, std::set<std::string>> wanted;
    for (const auto& row : ReadTable(table)) {
        // Columns: file, page, number, type, ... object (the twelfth).
        if (row.size() >= 12 && (row[3] == "image" || row[3] == "stencil")) {
            wanted[row[0]].insert(row[1] + " " + row[11]);
        }
    }
    std::vector<fs::path> pdfs;
    for (const auto& entry : fs::recursive_directory_iterator(Corpus())) {
        if (entry.is_regular_file() && entry.path().extension() == ".pdf") {
            pdfs.push_back(entry.path());
        }
    }
    std::sort(pdfs.begin(), pdfs.end());
    auto dir = FreshDir("pdf-corpus-list");
    size_t want = 0, found = 0;
    for (const auto& pdf : pdfs) {
        const std::string name = fs::relative(pdf, Corpus()).string();
        // A limit only a hang reaches: the slowest file takes about 1 s.
        auto run = RunTool({"list", pdf.string(), "--announced"}, dir / "log.txt",
                           std::chrono::seconds(900));
        if (!run.finished) {
            ADD_FAILURE() << name << ": neld list did not end";
            continue;
        }
        EXPECT_LE(run.status, 1) << name << ": " << run.err;
        const auto listed = Listed(run.err);
        const bool known = kKnownMisses.contains(name);
        for (const auto& image : wanted[name]) {
            ++want;
            if (listed.contains(image)) {
                ++found;
            } else if (!known) {
                ADD_FAILURE() << name << ": pdfimages lists page and object " << image
                              << ", neld list does not";
            }
        }
    }
    std::cout << "neld list found " << found << " of the " << want
              << " images pdfimages lists (by page and object)\n";
}

} // namespace
} // namespace neld::testing
