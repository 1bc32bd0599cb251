// Peak memory of whole `neld extract` runs, each in a child process (its maximum resident size
// from wait4), as a ratio to the size of the image it decodes and, where pdfimages is
// installed, to pdfimages's peak on the same PDF in the same run. The documents are made here:
// a 20000 x 20000 RGB Flate image, a 10000 x 10000 gray JPEG 2000 image in 1024 x 1024 tiles,
// and a letter page of JBIG2 at 600 dpi. They are made by a child of their own: a child's
// maximum resident size starts from its parent's, which must stay small.
//
// A process's peak includes what it holds before it decodes anything (its libraries, the PDF
// host, thread stacks). So each kind is also extracted from a tiny image of the same kind, with
// the same command, and that peak is the baseline: the peak above it, as a ratio to the decoded
// size, is what the decode of the large image itself held.
//
// Usage: neld_peak_memory_bench [--neld PATH]... [--only raw|jpx|jbig2]: each --neld program is
// measured in turn on the same documents (the build's own neld without one).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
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

std::string Dimensions(uint32_t width, uint32_t height) {
    return "/Width " + std::to_string(width) + " /Height " + std::to_string(height);
}

void WriteRawRgb(const fs::path& pdf, uint32_t width, uint32_t height) {
    neld::sample::PdfBuilder b;
    auto data = DeflateRows(height, size_t{width} * 3, [width](uint32_t y, uint8_t* row) {
        for (uint32_t x = 0; x < width; ++x) {
            row[3 * x] = static_cast<uint8_t>(x);
            row[3 * x + 1] = static_cast<uint8_t>(y);
            row[3 * x + 2] = static_cast<uint8_t>((x ^ y) >> 3);
        }
    });
    b.Page({b.Image("<< " + Dimensions(width, height) +
                        " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode >>",
                    data)});
    b.Write(pdf.string());
}

void WriteTiledJpx(const fs::path& pdf, uint32_t width, uint32_t height) {
    auto recipe = neld::testing::MakeRecipe(
        width, height, 1, 8, neld::testing::Container::Codestream, neld::testing::EnumGreyscale);
    recipe.tileSize = 1024;
    const auto fixture = neld::testing::MakeJpeg2000(recipe);
    neld::sample::PdfBuilder b;
    b.Page({b.Image("<< " + Dimensions(width, height) +
                        " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /JPXDecode >>",
                    AsString(fixture.bytes))});
    b.Write(pdf.string());
}

// Lines of "text" within margins of 300 pixels: blocks of strokes, as a scan has. A page
// smaller than its margins is blank.
void WriteJbig2Page(const fs::path& pdf, uint32_t width, uint32_t height) {
    neld::host::t88::Bitmap page(width, height);
    for (uint32_t y = 300; y + 300 < height; ++y) {
        if (y % 90 >= 50) {
            continue;
        }
        for (uint32_t x = 300; x + 300 < width; ++x) {
            const uint32_t glyph = x / 40 + y / 90 * 7;
            if (glyph % 9 != 0 && (x % 40 < 6 || (y % 90) % 17 < 5 || (x + y) % 23 < 3)) {
                page.Set(x, y, 1);
            }
        }
    }
    neld::sample::PdfBuilder b;
    b.Page({b.Image("<< " + Dimensions(width, height) +
                        " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode >>",
                    AsString(neld::host::t88::EmbeddedPage(page)))});
    b.Write(pdf.string());
}

struct Kind {
    const char* key;  // for --only, and the first column, for scripts that read the table
    const char* name; // what the image is
    uint32_t width, height;
    uint32_t bitsPerPixel;
    void (*write)(const fs::path& pdf, uint32_t width, uint32_t height);

    uint64_t DecodedBytes() const { return (uint64_t{width} * bitsPerPixel + 7) / 8 * height; }
    fs::path Pdf(const fs::path& dir) const { return dir / (std::string(key) + ".pdf"); }
    // The baseline: the same kind of image, 64 x 64.
    fs::path TinyPdf(const fs::path& dir) const { return dir / (std::string(key) + "-tiny.pdf"); }
};

const Kind kKinds[] = {
    {"raw", "RGB Flate 20000 x 20000", 20000, 20000, 24, WriteRawRgb},
    {"jpx", "JPEG 2000 gray 10000 x 10000, 1024 tiles", 10000, 10000, 8, WriteTiledJpx},
    {"jbig2", "JBIG2 letter page at 600 dpi", 5100, 6600, 1, WriteJbig2Page},
};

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

double Ratio(uint64_t a, uint64_t b) {
    return static_cast<double>(a) / static_cast<double>(b);
}

int Usage() {
    std::fprintf(stderr, "usage: neld_peak_memory_bench [--neld PATH]... [--only raw|jpx|jbig2]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--make") {
        // In a child: both documents of one kind.
        const Kind& kind = kKinds[std::stoi(argv[3])];
        kind.write(kind.Pdf(argv[2]), kind.width, kind.height);
        kind.write(kind.TinyPdf(argv[2]), 64, 64);
        return 0;
    }
    // Several neld programs (builds of different versions, say) are measured on the same
    // documents against one pdfimages run.
    std::vector<std::string> nelds;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--neld" && i + 1 < argc) {
            nelds.push_back(fs::absolute(argv[++i]).string());
        } else if (a == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else {
            return Usage();
        }
    }
    if (nelds.empty()) {
        nelds.emplace_back(NELD_COMMAND);
    }
    for (size_t n = 0; n < nelds.size(); ++n) {
        if (access(nelds[n].c_str(), X_OK) != 0) {
            std::fprintf(stderr, "%s is not a program\n", nelds[n].c_str());
            return 2;
        }
        std::printf("neld %zu: %s\n", n + 1, nelds[n].c_str());
    }
    const fs::path dir =
        fs::temp_directory_path() / ("neld-peak-memory-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string pdfimages = neld::bench::FindCommand("pdfimages");
    std::printf("%-6s %4s %-42s %9s %10s %8s %9s %10s %11s %8s\n", "kind", "neld", "image",
                "decoded", "neld peak", "/decoded", "baseline", "above/dec", "pdfimages", "/pdfim");
    for (size_t i = 0; i < std::size(kKinds); ++i) {
        const Kind& kind = kKinds[i];
        if (!only.empty() && only != kind.key) {
            continue;
        }
        if (PeakOf({"/proc/self/exe", "--make", dir.string(), std::to_string(i)}) == 0) {
            std::printf("%-6s %4s %-42s could not be made\n", kind.key, "-", kind.name);
            continue;
        }
        const uint64_t decoded = kind.DecodedBytes();
        uint64_t peer = 0;
        if (!pdfimages.empty()) {
            peer = PeakOf({pdfimages, "-png", kind.Pdf(dir).string(), (dir / "peer").string()});
            for (const auto& entry : fs::directory_iterator(dir)) {
                if (entry.path().filename().string().starts_with("peer")) {
                    fs::remove(entry.path());
                }
            }
        }
        for (size_t n = 0; n < nelds.size(); ++n) {
            auto extract = [&](const fs::path& pdf) {
                const uint64_t peak =
                    PeakOf({nelds[n], "extract", pdf.string(), "-o", (dir / "out").string(),
                            "--force", "--max-memory", "64G"});
                fs::remove_all(dir / "out");
                return peak;
            };
            const uint64_t peak = extract(kind.Pdf(dir));
            const uint64_t base = extract(kind.TinyPdf(dir));
            std::printf("%-6s %4zu %-42s %7.1fMi", kind.key, n + 1, kind.name, Mib(decoded));
            if (peak == 0) {
                std::printf(" %10s\n", "failed");
                continue;
            }
            std::printf(" %8.1fMi %8.2f", Mib(peak), Ratio(peak, decoded));
            if (base != 0) {
                const uint64_t above = peak > base ? peak - base : 0;
                std::printf(" %7.1fMi %10.2f", Mib(base), Ratio(above, decoded));
            } else {
                std::printf(" %9s %10s", "failed", "-");
            }
            if (peer != 0) {
                std::printf(" %9.1fMi %8.2f\n", Mib(peer), Ratio(peak, peer));
            } else {
                std::printf(" %11s %8s\n", "-", "-");
            }
            std::fflush(stdout);
        }
        fs::remove(kind.Pdf(dir));
        fs::remove(kind.TinyPdf(dir));
    }
    fs::remove_all(dir);
    return 0;
}
