// `neld extract --jobs 8` writes the same files as `--jobs 1`, byte for byte: on the project's
// sample and on the shared corpus. The manifest's lines are the same, in another order.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "pdf_helpers.h"
#include "support/shared_data.h"
#include "tools/neld/processor_share.h"
#include "tools/sample/sample_images.h"

namespace neld::testing {
namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Every file below `root` by its relative path; the manifest as its sorted lines.
std::map<std::string, std::string> Files(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const std::string name = fs::relative(entry.path(), root).generic_string();
        std::string text = Contents(entry.path());
        if (name == "manifest.jsonl") {
            std::vector<std::string> lines;
            std::istringstream in(text);
            for (std::string line; std::getline(in, line);) {
                lines.push_back(line);
            }
            std::sort(lines.begin(), lines.end());
            text.clear();
            for (const auto& line : lines) {
                text += line + "\n";
            }
        }
        files[name] = std::move(text);
    }
    return files;
}

// `worstStatus`: the exit status allowed, 1 where some images may fail.
void ExpectSameFiles(const fs::path& input, const std::string& name,
                     const std::vector<std::string>& options = {}, int worstStatus = 1) {
    const fs::path dir = FreshDir(name);
    std::map<std::string, std::string> first;
    for (const char* jobs : {"1", "8"}) {
        const fs::path out = dir / (std::string("jobs") + jobs);
        std::vector<std::string> args{"extract",    input.string(), "-o",
                                      out.string(), "--jobs",       jobs};
        args.insert(args.end(), options.begin(), options.end());
        const auto r = RunCommand(args);
        ASSERT_LE(r.status, worstStatus) << r.err;
        auto files = Files(out);
        ASSERT_GT(files.size(), 1U) << "nothing was written";
        if (first.empty()) {
            first = std::move(files);
            continue;
        }
        std::vector<std::string> names, otherNames;
        for (const auto& [file, bytes] : first) {
            names.push_back(file);
        }
        for (const auto& [file, bytes] : files) {
            otherNames.push_back(file);
        }
        ASSERT_EQ(otherNames, names) << "--jobs " << jobs << " writes other files";
        for (const auto& [file, bytes] : first) {
            EXPECT_TRUE(files[file] == bytes) << file << " differs with --jobs " << jobs;
        }
    }
    fs::remove_all(dir);
}

// Each busy thread's image has an equal share of the processors, rounded up so that none idles,
// and the share grows back as the others finish.
TEST(JobsIdentity, ImagesShareTheProcessorsAndTakeBackWhatOthersLeave) {
    tool::ProcessorShare share(15);
    std::vector<tool::ProcessorShare::Seat> seats;
    seats.push_back(share.Take());
    EXPECT_EQ(seats[0].Threads(), 15U);
    seats.push_back(share.Take());
    EXPECT_EQ(seats[0].Threads(), 8U);
    while (seats.size() < 20) {
        seats.push_back(share.Take());
    }
    EXPECT_EQ(seats[0].Threads(), 1U);
    while (seats.size() > 8) {
        seats.pop_back();
    }
    EXPECT_EQ(seats[7].Threads(), 2U);
    while (seats.size() > 1) {
        seats.pop_back();
    }
    EXPECT_EQ(seats[0].Threads(), 15U);
}

TEST(JobsIdentity, TheSampleComesOutTheSameWithEightJobs) {
    sample::PdfBuilder b;
    sample::AddSampleImages(b);
    const fs::path dir = FreshDir("jobs-identity-sample");
    ExpectSameFiles(WritePdf(b, dir, "sample.pdf"), "jobs-identity-sample-out");
}

// Twelve pages: images shared between pages, inline images and pages without images, most
// pages' resources objects of their own (so that any reading can prepare their images); with
// `damaged`, a page whose content cannot be inflated.
fs::path WriteTwelvePages(const fs::path& dir, const std::string& name, bool damaged) {
    sample::PdfBuilder b;
    auto gray = b.Image("<< /Width 3 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                        std::string("\x10\x20\x30\x40\x50\x60"));
    for (int page = 0; page < 12; ++page) {
        const auto value = static_cast<char>(page * 20);
        auto own = b.Image("<< /Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>",
                           std::string(6, value));
        std::vector<QPDFObjectHandle> drawn;
        if (page % 3 != 2) {
            drawn = page % 2 == 0 ? std::vector{own, gray} : std::vector{b.Form({own})};
        }
        b.Page(drawn, page == 7 ? "BI /W 1 /H 1 /CS /G /BPC 8 ID \x77 EI\n" : "");
    }
    auto pages = b.pdf().getRoot().getKey("/Pages").getKey("/Kids");
    for (int page = 0; page < 12; page += page % 4 == 2 ? 2 : 1) {
        auto kid = pages.getArrayItem(page);
        kid.replaceKey("/Resources", b.pdf().makeIndirectObject(kid.getKey("/Resources")));
    }
    if (damaged) {
        pages.getArrayItem(5).replaceKey(
            "/Contents", b.Stream("<< /Filter /FlateDecode >>", "not deflated at all"));
    }
    return WritePdf(b, dir, name + ".pdf");
}

// Pages scanned on several threads number their images as one job does, with and without a
// range of pages; a document whose page is damaged is read again as one job reads it.
TEST(JobsIdentity, PagesScannedApartNumberTheirImagesAsOneJobDoes) {
    const fs::path dir = FreshDir("jobs-identity-pages");
    for (const bool damaged : {false, true}) {
        const std::string name = damaged ? "damaged" : "pages";
        const fs::path pdf = WriteTwelvePages(dir, name, damaged);
        ExpectSameFiles(pdf, "jobs-identity-" + name + "-all");
        ExpectSameFiles(pdf, "jobs-identity-" + name + "-some", {"--pages", "4-9"});
    }
    fs::remove_all(dir);
}

// Budgets whose part for the documents' readings holds one reading (so each document waits for
// the one before to close), or a few (so documents are read on fewer threads than the jobs).
TEST(JobsIdentity, DocumentsWaitingForRoomToBeReadComeOutAsWithOneJob) {
    const fs::path dir = FreshDir("jobs-identity-readings");
    for (int i = 0; i < 4; ++i) {
        WriteTwelvePages(dir, "document-" + std::to_string(i), i == 2);
    }
    for (const char* budget : {"512K", "4M"}) {
        ExpectSameFiles(dir, std::string("jobs-identity-readings-") + budget, {"-m", budget}, 0);
    }
    fs::remove_all(dir);
}

TEST(JobsIdentity, TheCorpusComesOutTheSameWithEightJobs) {
    const fs::path corpus = neld::test::SharedTestData("corpus");
    if (!fs::is_directory(corpus)) {
        GTEST_SKIP() << "the shared corpus is missing: " << corpus;
    }
    ExpectSameFiles(corpus, "jobs-identity-corpus");
}

} // namespace
} // namespace neld::testing
