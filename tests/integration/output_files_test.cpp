// PNG files are written under a temporary name and renamed into place: a failed write leaves
// nothing behind, a planted symlink is replaced and never followed, and a file already there
// is replaced only with --force (or by the same bytes).
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "host/t88/encoder.h"
#include "pdf_helpers.h"

namespace neld::testing {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    std::string bytes(fs::file_size(path), '\0');
    std::ifstream(path, std::ios::binary)
        .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// One 128 x 128 RGB image of noise, which no PNG compresses below 48 KB.
fs::path NoisePdf(const fs::path& dir) {
    std::mt19937 random(7);
    std::string samples(128 * 128 * 3, '\0');
    for (char& c : samples) {
        c = static_cast<char>(random());
    }
    sample::PdfBuilder b;
    b.Page({b.Image("<< /Width 128 /Height 128 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>",
                    samples)});
    return WritePdf(b, dir, "noise.pdf");
}

// What the folder holds besides the run's manifest.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename() != "manifest.jsonl") {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(OutputFiles, AFailedWriteLeavesNoFile) {
    auto dir = FreshDir("output-failed-write");
    auto pdf = NoisePdf(dir);
    fs::create_directories(dir / "out");
    // Files may grow to 16 KB only: the PNG's write fails part way.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 16 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = RunCommand({"extract", pdf.string(), "-o", (dir / "out").string()});
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("page 1, image 0: cannot write"), std::string::npos) << r.err;
    EXPECT_TRUE(Names(dir / "out").empty());
}

TEST(OutputFiles, ASymlinkIsReplacedNeverFollowed) {
    auto dir = FreshDir("output-symlink");
    auto pdf = NoisePdf(dir);
    fs::create_directories(dir / "out");
    std::ofstream(dir / "victim") << "keep me";
    fs::create_symlink(dir / "victim", dir / "out" / "p001-000.png");

    auto r = RunCommand({"extract", pdf.string(), "-o", (dir / "out").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("p001-000.png exists; --force replaces it"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "out" / "p001-000.png"));

    r = RunCommand({"extract", pdf.string(), "-o", (dir / "out").string(), "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadAll(dir / "victim"), "keep me");
    EXPECT_FALSE(fs::is_symlink(dir / "out" / "p001-000.png"));
    EXPECT_TRUE(ReadPng(dir / "out" / "p001-000.png").has_value());
    EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{"p001-000.png"});
}

TEST(OutputFiles, AnExistingFileIsKeptWithoutForce) {
    auto dir = FreshDir("output-existing");
    auto pdf = NoisePdf(dir);
    const auto png = dir / "decoded.png";
    std::ofstream(png) << "an earlier file";
    fs::create_directories(dir / "out");
    std::ofstream(dir / "out" / "p001-000.png") << "an earlier file";
    struct Case {
        std::vector<std::string> args;
        fs::path file;
    };
    const auto jbig2 = host::t88::Jbig2FileOfPage(host::t88::Bitmap(16, 8));
    std::ofstream(dir / "page.jb2", std::ios::binary)
        .write(reinterpret_cast<const char*>(jbig2.data()),
               static_cast<std::streamsize>(jbig2.size()));
    const Case cases[] = {
        {{"decode", (dir / "page.jb2").string(), png.string()}, png},
        {{"extract", pdf.string(), "-o", (dir / "out").string()}, dir / "out" / "p001-000.png"},
    };
    for (const auto& c : cases) {
        auto r = RunCommand(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("exists; --force replaces it"), std::string::npos) << r.err;
        EXPECT_EQ(ReadAll(c.file), "an earlier file");
        auto forced = c.args;
        forced.push_back("--force");
        r = RunCommand(forced);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(ReadPng(c.file).has_value());
        // The same file made again, as a resumed run makes it, loses nothing.
        const std::string made = ReadAll(c.file);
        r = RunCommand(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadAll(c.file), made);
    }
}

} // namespace
} // namespace neld::testing
