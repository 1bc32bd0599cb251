// JPEG 2000 files written by other encoders, through `neld decode`: the ones with a reference
// image must match it, and every file either decodes or fails with a message naming it, within a
// time limit. The files are read from the shared corpus at run time; the tests skip without it.
#include <cstdlib>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "corpus_helpers.h"
#include "host/image/jpx_header.h"
#include "pdf_helpers.h"

namespace neld::testing {
namespace {

namespace fs = std::filesystem;

// What the reference table allows: 0 for "exact", N for "max abs diff N ...", none when the
// reference was not compared.
std::optional<int> Tolerance(const std::string& result) {
    if (result == "exact") {
        return 0;
    }
    static const std::string prefix = "max abs diff ";
    if (result.starts_with(prefix)) {
        return std::stoi(result.substr(prefix.size()));
    }
    return std::nullopt;
}

TEST(Jpeg2000Corpus, FilesWithAReferenceImageDecodeAsIt) {
    const auto table = Corpus() / "VERIFY.tsv";
    if (!fs::exists(table)) {
        GTEST_SKIP() << "no corpus at " << Corpus();
    }
    auto dir = FreshDir("jpeg2000-corpus");
    int compared = 0;
    for (const auto& row : ReadTable(table)) {
        if (row.size() < 4 || !row[1].ends_with(".png")) {
            continue;
        }
        const auto tolerance = Tolerance(row[3]);
        if (!tolerance) {
            continue;
        }
        SCOPED_TRACE(row[0]);
        const auto out = dir / (fs::path(row[0]).stem().string() + ".png");
        auto r = RunCommand({"decode", (Corpus() / row[0]).string(), out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        auto got = ReadPng(out);
        auto want = ReadPng(Corpus() / row[1]);
        ASSERT_TRUE(got && want);
        ASSERT_EQ(got->width, want->width);
        ASSERT_EQ(got->height, want->height);
        int worst = 0;
        size_t worstAt = 0;
        for (size_t i = 0; i < want->pixels.size(); ++i) {
            const int d = std::abs(int{got->pixels[i]} - int{want->pixels[i]});
            if (d > worst) {
                worst = d;
                worstAt = i;
            }
        }
        const auto pixel = worstAt / 4;
        EXPECT_LE(worst, *tolerance) << "channel " << worstAt % 4 << " at " << pixel % want->width
                                     << ", " << pixel / want->width;
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

// A JP2 file with a palette of its own comes out in the palette's colours through `neld decode`;
// in a PDF under an Indexed ColorSpace the dictionary's lookup table wins over the palette, as
// pdfimages draws it.
TEST(Jpeg2000Corpus, PaletteImagesTakeAPdfsIndexedSpaceOverTheirOwn) {
    const auto pdf = Corpus() / "serenity/pdf/jpeg2000-indexed-small.pdf";
    const auto jp2 = Corpus() / "serenity/jpeg2000/indexed-small.jp2";
    if (!fs::exists(pdf) || !fs::exists(jp2)) {
        GTEST_SKIP() << "no corpus at " << Corpus();
    }
    auto dir = FreshDir("jpeg2000-palette");
    auto extracted = RunCommand({"extract", pdf.string(), "-o", (dir / "pdf").string()});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    auto decoded = RunCommand({"decode", jp2.string(), (dir / "jp2.png").string()});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    auto fromPdf = ReadPng(dir / "pdf" / "p001-000.png");
    auto fromJp2 = ReadPng(dir / "jp2.png");
    ASSERT_TRUE(fromPdf && fromJp2);
    EXPECT_EQ(fromPdf->width, 3u);
    EXPECT_EQ(fromPdf->height, 2u);
    EXPECT_EQ(fromJp2->at(0, 0), (Rgba{255, 0, 0, 255}));
    const std::string command = "pdftoppm -v > /dev/null 2>&1 && pdfimages -png " + pdf.string() +
                                " " + (dir / "peer").string() + " > /dev/null 2>&1";
    if (std::system(command.c_str()) == 0) {
        auto peer = ReadPng(dir / "peer-000.png");
        ASSERT_TRUE(peer.has_value());
        EXPECT_EQ(fromPdf->pixels, peer->pixels);
    }

    for (const char* name : {"pdfium/pixel/bug_71.pdf", "pdfium/pixel/jpxdecode_indexed2.pdf"}) {
        if (fs::exists(Corpus() / name)) {
            auto r = RunCommand({"extract", (Corpus() / name).string(), "-o",
                                 (dir / fs::path(name).stem()).string()});
            EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        }
    }
}

// A JP2 file whose image header states another size than its codestream (OpenJPEG refuses it)
// comes out at the codestream's size, which `neld list` announces and notes too.
TEST(Jpeg2000Corpus, AJp2HeaderOfAnotherSizeGivesWayToItsCodestream) {
    const auto pdf = Corpus() / "pdfium/pixel/bug_557223.pdf";
    if (!fs::exists(pdf)) {
        GTEST_SKIP() << "no corpus at " << Corpus();
    }
    auto dir = FreshDir("jpeg2000-header-size");
    auto extracted = RunCommand({"extract", pdf.string(), "-o", dir.string()});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    auto png = ReadPng(dir / "p001-000.png");
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->width, 707u);
    EXPECT_EQ(png->height, 6131u);
    auto listed = RunCommand({"list", pdf.string(), "--announced"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("rgb 24-bit 707x6131"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("its JP2 header says 720x243"), std::string::npos) << listed.out;
}

// Files that OpenJPEG's own tool decoded must decode; the others (damaged on purpose) may fail,
// but only with a message that names the file.
TEST(Jpeg2000Corpus, EveryFileDecodesOrFailsByName) {
    const auto peers = Corpus() / "PEERS.tsv";
    if (!fs::exists(peers)) {
        GTEST_SKIP() << "no corpus at " << Corpus();
    }
    std::map<std::string, bool> peerDecoded;
    for (const auto& row : ReadTable(peers)) {
        if (row.size() >= 6) {
            peerDecoded[row[0]] = row[4] == "0" && row[5] != "0";
        }
    }
    auto dir = FreshDir("jpeg2000-every-file");
    int decoded = 0, failed = 0;
    for (const char* folder : {"openjpeg-data/conformance", "serenity/jpeg2000"}) {
        if (!fs::is_directory(Corpus() / folder)) {
            continue;
        }
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(Corpus() / folder)) {
            const auto ext = entry.path().extension();
            if (ext == ".jp2" || ext == ".j2k" || ext == ".j2c" || ext == ".jpf") {
                files.push_back(entry.path());
            }
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            const std::string name = fs::relative(file, Corpus()).string();
            SCOPED_TRACE(name);
            const auto out = dir / (file.stem().string() + ".png");
            auto run = RunTool({"decode", file.string(), out.string()}, dir / "log.txt",
                               std::chrono::seconds(60));
            ASSERT_TRUE(run.finished) << "no end within 60 s";
            ASSERT_TRUE(run.status == 0 || run.status == 1) << "status " << run.status << "\n"
                                                            << run.err;
            if (run.status == 0) {
                // The whole image, as its header states the size.
                auto png = ReadPng(out);
                ASSERT_TRUE(png.has_value());
                std::ifstream in(file, std::ios::binary);
                std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
                auto header = host::ReadJpxHeader(bytes);
                ASSERT_TRUE(header.has_value());
                EXPECT_EQ(png->width, header->width);
                EXPECT_EQ(png->height, header->height);
                ++decoded;
                continue;
            }
            ++failed;
            // The line names the file, and the decoder's own account follows the status.
            const auto line = run.err.find("neld: " + file.string() + ": ");
            ASSERT_NE(line, std::string::npos) << run.err;
            EXPECT_NE(run.err.find("(jpeg2000: ", line), std::string::npos) << run.err;
            auto peer = peerDecoded.find(name);
            EXPECT_FALSE(peer != peerDecoded.end() && peer->second)
                << "OpenJPEG's own tool decodes it:\n"
                << run.err;
        }
    }
    EXPECT_GT(decoded + failed, 0);
}

} // namespace
} // namespace neld::testing
