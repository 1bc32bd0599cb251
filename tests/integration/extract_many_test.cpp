// `neld extract` over many documents: files and folders, each document's images in a folder
// of its own, the manifest, documents that cannot be read, and a second run that resumes.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pdf_helpers.h"

namespace neld::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using sample::Hex;

std::string GrayDict(uint32_t w, uint32_t h, const std::string& rest = "") {
    return "<< /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
           " /ColorSpace /DeviceGray /BitsPerComponent 8 " + rest + " >>";
}

void OneGoodImage(const fs::path& file, int pages) {
    sample::PdfBuilder b;
    for (int p = 0; p < pages; ++p) {
        b.Page({b.Image(GrayDict(2, 1), Hex("10 20"))});
    }
    fs::create_directories(file.parent_path());
    b.Write(file.string());
}

// in/a.pdf (two images), in/deep/er/b.pdf (one good image, one failing), in/broken.pdf (not
// a PDF), in/allfail.pdf (every image fails), in/notes.txt (not searched).
fs::path Collection(const fs::path& dir) {
    const fs::path in = dir / "in";
    OneGoodImage(in / "a.pdf", 2);
    {
        sample::PdfBuilder b;
        b.Page({b.Image(GrayDict(2, 1), Hex("10 20")),
                b.Image(GrayDict(2, 1, "/Filter /FooDecode"), Hex("10 20"))});
        fs::create_directories(in / "deep" / "er");
        b.Write((in / "deep" / "er" / "b.pdf").string());
    }
    {
        sample::PdfBuilder b;
        b.Page({b.Image(GrayDict(2, 1, "/Filter /FooDecode"), Hex("10 20")),
                b.Image(GrayDict(2, 1, "/Filter /BarDecode"), Hex("10 20"))});
        b.Write((in / "allfail.pdf").string());
    }
    std::ofstream(in / "broken.pdf") << "this is not a PDF\n";
    std::ofstream(in / "notes.txt") << "nor is this\n";
    return in;
}

std::vector<json> Manifest(const fs::path& out) {
    std::vector<json> lines;
    std::ifstream in(out / "manifest.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(json::parse(line));
    }
    return lines;
}

std::vector<std::string> Sorted(const std::vector<json>& lines) {
    std::vector<std::string> text;
    for (const auto& j : lines) {
        text.push_back(j.dump());
    }
    std::sort(text.begin(), text.end());
    return text;
}

const json* Find(const std::vector<json>& lines, const std::string& record,
                 const std::string& document, int number = -1) {
    for (const auto& j : lines) {
        if (j["record"] == record && j["document"] == document &&
            (number < 0 || j["number"] == number)) {
            return &j;
        }
    }
    return nullptr;
}

// Run by the thread sanitizer's preset too: one pool of threads over many documents.
TEST(ExtractManyThreads, EachDocumentHasItsFolderAndItsLinesInTheManifest) {
    const auto dir = FreshDir("extract-many");
    const auto in = Collection(dir);
    std::vector<std::vector<std::string>> manifests;
    for (const char* jobs : {"1", "4"}) {
        const auto out = dir / (std::string("out") + jobs);
        auto r = RunCommand({"extract", in.string(), (dir / "missing.pdf").string(), "-o",
                             out.string(), "--jobs", jobs});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.out.find("5 documents, 2 unreadable, 3 of 6 images"), std::string::npos)
            << r.out;
        EXPECT_NE(r.err.find("broken.pdf: cannot read the file"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("b.pdf: page 1, image 1: the filter FooDecode is not supported"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(ReadPng(out / "a" / "p001-000.png").has_value());
        EXPECT_TRUE(ReadPng(out / "a" / "p002-001.png").has_value());
        EXPECT_TRUE(ReadPng(out / "deep" / "er" / "b" / "p001-000.png").has_value());
        EXPECT_FALSE(fs::exists(out / "deep" / "er" / "b" / "p001-001.png"));

        const auto lines = Manifest(out);
        ASSERT_EQ(lines.size(), 6U + 5U);
        const json* image = Find(lines, "image", "deep/er/b.pdf", 0);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ((*image)["output"], "deep/er/b/p001-000.png");
        EXPECT_EQ((*image)["status"], "ok");
        EXPECT_EQ((*image)["colour"], "gray");
        EXPECT_EQ((*image)["width"], 2);
        EXPECT_EQ((*image)["bits"], 8);
        EXPECT_EQ((*image)["encoding"], "image");
        EXPECT_EQ((*image)["mask"], "-");
        EXPECT_FALSE((*image)["path"].get<std::string>().empty());
        const json* failed = Find(lines, "image", "deep/er/b.pdf", 1);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ((*failed)["status"], "failed");
        EXPECT_EQ((*failed)["output"], "");
        EXPECT_EQ((*failed)["reason"], "the filter FooDecode is not supported");

        const std::vector<std::pair<std::string, std::string>> documents = {
            {"a.pdf", "ok"},
            {"deep/er/b.pdf", "partial"},
            {"allfail.pdf", "failed"},
            {"broken.pdf", "failed"},
            {"missing.pdf", "failed"}};
        for (const auto& [name, status] : documents) {
            const json* d = Find(lines, "document", name);
            ASSERT_NE(d, nullptr) << name;
            EXPECT_EQ((*d)["status"], status) << name;
        }
        EXPECT_EQ((*Find(lines, "document", "allfail.pdf"))["failed"], 2);
        EXPECT_EQ((*Find(lines, "document", "allfail.pdf"))["reason"],
                  "none of its 2 images could be decoded; the first: the filter FooDecode is "
                  "not supported");
        EXPECT_NE((*Find(lines, "document", "missing.pdf"))["reason"], "");
        manifests.push_back(Sorted(lines));
    }
    EXPECT_EQ(manifests[0], manifests[1]);
}

TEST(ExtractMany, ASecondRunSkipsWhatIsDoneAndForceRedoesIt) {
    const auto dir = FreshDir("extract-resume");
    const auto in = Collection(dir);
    const auto out = dir / "out";
    auto first = RunCommand({"extract", in.string(), "-o", out.string(), "--jobs", "2"});
    const auto firstLines = Sorted(Manifest(out));

    // A run killed part way may leave a torn line; the document it belonged to is redone.
    { std::ofstream(out / "manifest.jsonl", std::ios::app) << "{\"record\": \"ima"; }
    fs::remove(out / "a" / "p001-000.png");
    auto second = RunCommand({"extract", in.string(), "-o", out.string(), "--jobs", "2"});
    EXPECT_NE(second.out.find("4 documents (3 done in an earlier run, skipped"), std::string::npos)
        << second.out;
    // Only the unreadable document ran again.
    EXPECT_NE(second.out.find("0 of 0 images"), std::string::npos) << second.out;
    EXPECT_FALSE(fs::exists(out / "a" / "p001-000.png"));
    EXPECT_EQ(Sorted(Manifest(out)), firstLines);

    auto forced = RunCommand({"extract", in.string(), "-o", out.string(), "--force"});
    EXPECT_NE(forced.out.find("3 of 6 images"), std::string::npos) << forced.out;
    EXPECT_TRUE(fs::exists(out / "a" / "p001-000.png"));
    EXPECT_EQ(Sorted(Manifest(out)), firstLines);

    // Other pages are other work: the document is done again for them.
    auto pages = RunCommand({"extract", (in / "a.pdf").string(), "-o", out.string(), "-l", "1"});
    EXPECT_NE(pages.out.find("1 of 1 images"), std::string::npos) << pages.out;
    const auto lines = Manifest(out);
    const json* a = Find(lines, "document", "a.pdf");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ((*a)["pages"], "1-1");
}

TEST(ExtractMany, NoPartialFileIsLeftBehind) {
    const auto dir = FreshDir("extract-no-partial");
    const auto in = Collection(dir);
    const auto out = dir / "out";
    RunCommand({"extract", in.string(), "-o", out.string(), "--jobs", "3"});
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        EXPECT_EQ(entry.path().extension() == ".part", false) << entry.path();
    }
}

} // namespace
} // namespace neld::testing
