// Peak memory of whole `neld extract` runs, each in a child process (its maximum resident size
// from wait4), as a ratio to the size of the image it decodes and, where pdfimages is
// installed, to pdfimages's peak on the same PDF in the same run. The documents are made here:
// a 20000 x 20000 RGB Flate image, a 10000 x 10000 gray JPEG 2000 image in 1024 x 1024 tiles,
// and a letter page of JBIG2 at 600 dpi. They are made by a child of their own: a child's
// maximum resident size starts from its parent's, which must stay small.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/jasper/testing/jpeg2000_fixtures.h"
#include "host/t88/encoder.h"
#include "support/command.h"
#include "tools/sample/pdf_builder.h"

namespace {

namespace fs = std::filesystem;

// zlib data of the rows that `row` makes, one at a time, so that the whole image never exists.
template <typename MakeRow>
std::string DeflateRows(uint32_t rows, size_t rowBytes, MakeRow&& row) {
    z_stream z{};
    deflateInit(&z, 1);
    std::string out;
    std::vector<uint8_t> bytes(rowBytes);
    std::vector<uint8_t> chunk(1 << 20);
    for (uint32_t y = 0; y < rows; ++y) {
        row(y, bytes.data());
        z.next_in = bytes.data();
        z.avail_in = static_cast<uInt>(bytes.size());
        const int flush = y + 1 == rows ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = chunk.data();
            z.avail_out = static_cast<uInt>(chunk.size());
            deflate(&z, flush);
            out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

std::string AsString(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

struct Case {
    std::string name;
    fs::path pdf;
    uint64_t decodedBytes;
};

Case RawRgb(const fs::path& dir) {
    constexpr uint32_t kSide = 20000;
    neld::sample::PdfBuilder b;
    auto data = DeflateRows(kSide, size_t{kSide} * 3, [](uint32_t y, uint8_t* row) {
        for (uint32_t x = 0; x < kSide; ++x) {
            row[3 * x] = static_cast<uint8_t>(x);
            row[3 * x + 1] = static_cast<uint8_t>(y);
            row[3 * x + 2] = static_cast<uint8_t>((x ^ y) >> 3);
        }
    });
    b.Page({b.Image("<< /Width 20000 /Height 20000 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                    "/Filter /FlateDecode >>",
                    data)});
    b.Write((dir / "raw-rgb-20000.pdf").string());
    return {"raw RGB Flate 20000 x 20000", dir / "raw-rgb-20000.pdf", uint64_t{kSide} * kSide * 3};
}

Case TiledJpx(const fs::path& dir) {
    auto recipe = neld::testing::MakeRecipe(
        10000, 10000, 1, 8, neld::testing::Container::Codestream, neld::testing::EnumGreyscale);
    recipe.tileSize = 1024;
    const auto fixture = neld::testing::MakeJpeg2000(recipe);
    neld::sample::PdfBuilder b;
    b.Page({b.Image("<< /Width 10000 /Height 10000 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                    "/Filter /JPXDecode >>",
                    AsString(fixture.bytes))});
    b.Write((dir / "jpx-10000-tiled.pdf").string());
    return {"JPEG 2000 gray 10000 x 10000, 1024 tiles", dir / "jpx-10000-tiled.pdf",
            uint64_t{10000} * 10000};
}

Case Jbig2Page(const fs::path& dir) {
    // A letter page at 600 dpi with lines of "text": blocks of strokes, as a scan has.
    constexpr uint32_t kWidth = 5100, kHeight = 6600;
    neld::host::t88::Bitmap page(kWidth, kHeight);
    for (uint32_t y = 300; y < kHeight - 300; ++y) {
        if (y % 90 >= 50) {
            continue;
        }
        for (uint32_t x = 300; x < kWidth - 300; ++x) {
            const uint32_t glyph = x / 40 + y / 90 * 7;
            if (glyph % 9 != 0 && (x % 40 < 6 || (y % 90) % 17 < 5 || (x + y) % 23 < 3)) {
                page.Set(x, y, 1);
            }
        }
    }
    neld::sample::PdfBuilder b;
    b.Page({b.Image("<< /Width 5100 /Height 6600 /ColorSpace /DeviceGray /BitsPerComponent 1 "
                    "/Filter /JBIG2Decode >>",
                    AsString(neld::host::t88::EmbeddedPage(page)))});
    b.Write((dir / "jbig2-600dpi.pdf").string());
    return {"JBIG2 letter page at 600 dpi", dir / "jbig2-600dpi.pdf",
            uint64_t{(kWidth + 7) / 8} * kHeight};
}

// The child's maximum resident size in bytes, or 0 when it failed.
uint64_t PeakOf(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        return 0;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

double Mib(uint64_t bytes) {
    return static_cast<double>(bytes) / (1 << 20);
}

} // namespace

int main(int argc, char** argv) {
    using Maker = Case (*)(const fs::path&);
    const Maker makers[] = {RawRgb, TiledJpx, Jbig2Page};
    if (argc == 4 && std::string(argv[1]) == "--make") {
        makers[std::stoi(argv[3])](argv[2]);
        return 0;
    }
    const fs::path dir =
        fs::temp_directory_path() / ("neld-peak-memory-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string pdfimages = neld::bench::FindCommand("pdfimages");
    std::printf("%-42s %10s %10s %8s %12s %8s\n", "image", "decoded", "neld peak", "/decoded",
                "pdfimages", "ratio");
    const std::vector<Case> cases = {
        {"raw RGB Flate 20000 x 20000", dir / "raw-rgb-20000.pdf", uint64_t{20000} * 20000 * 3},
        {"JPEG 2000 gray 10000 x 10000, 1024 tiles", dir / "jpx-10000-tiled.pdf",
         uint64_t{10000} * 10000},
        {"JBIG2 letter page at 600 dpi", dir / "jbig2-600dpi.pdf", uint64_t{(5100 + 7) / 8} * 6600},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        if (PeakOf({"/proc/self/exe", "--make", dir.string(), std::to_string(i)}) == 0) {
            std::printf("%-42s could not be made\n", c.name.c_str());
            continue;
        }
        const uint64_t neld = PeakOf({NELD_COMMAND, "extract", c.pdf.string(), "-o",
                                      (dir / "out").string(), "--force", "--max-memory", "64G"});
        uint64_t peer = 0;
        if (!pdfimages.empty()) {
            peer = PeakOf({pdfimages, "-png", c.pdf.string(), (dir / "peer").string()});
        }
        std::printf("%-42s %8.1fMi %8.1fMi %8.2f", c.name.c_str(), Mib(c.decodedBytes), Mib(neld),
                    static_cast<double>(neld) / static_cast<double>(c.decodedBytes));
        if (peer != 0) {
            std::printf(" %10.1fMi %8.2f\n", Mib(peer),
                        static_cast<double>(neld) / static_cast<double>(peer));
        } else {
            std::printf(" %12s %8s\n", "-", "-");
        }
        std::fflush(stdout);
        fs::remove_all(dir / "out");
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().filename().string().starts_with("peer")) {
                fs::remove(entry.path());
            }
        }
        fs::remove(c.pdf);
    }
    fs::remove_all(dir);
    return 0;
}
