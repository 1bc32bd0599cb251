// What the memory budget counts for an image against what decoding it holds: each kind of image
// is prepared, counted and written to a PNG in a child process, whose peak resident size, less
// that of a child doing the same with a tiny image of the same kind, is what the decode held.
// The count must cover it, and stay close enough above it that images which would fit
// together are not made to wait for one another. A program of its own, so that no other
// test's threads run when it forks.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_DCT.hh>

#include "host/jasper/testing/jpeg2000_fixtures.h"
#include "host/loader/loader.h"
#include "host/pdf/document.h"
#include "host/t88/encoder.h"
#include "tools/neld/memory_budget.h"
#include "tools/neld/runner.h"
#include "tools/sample/pdf_builder.h"

namespace neld::testing {
namespace {

namespace fs = std::filesystem;

std::string Dimensions(uint32_t width, uint32_t height) {
    return "/Width " + std::to_string(width) + " /Height " + std::to_string(height);
}

// Samples that deflate poorly, so that the data is large enough to be decoded as it is read.
std::string Noise(size_t count, uint32_t seed) {
    std::string bytes(count, '\0');
    uint32_t state = seed * 2654435761U + 1;
    for (char& b : bytes) {
        state = state * 1664525U + 1013904223U;
        b = static_cast<char>(state >> 24);
    }
    return bytes;
}

// A smooth picture, as a photograph is: what JPEG and JPEG 2000 encode.
std::string Smooth(uint32_t width, uint32_t height, uint32_t components) {
    std::string bytes(size_t{width} * height * components, '\0');
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t c = 0; c < components; ++c) {
                bytes[(size_t{y} * width + x) * components + c] =
                    static_cast<char>((x * (c + 1) + y * (3 - c)) / 8);
            }
        }
    }
    return bytes;
}

struct Progression final : Pl_DCT::CompressConfig {
    void apply(jpeg_compress_struct* c) override { jpeg_simple_progression(c); }
};

std::string Jpeg(uint32_t width, uint32_t height, bool progressive) {
    Progression progression;
    Pl_Buffer buffer("jpeg");
    Pl_DCT dct("dct", &buffer, width, height, 3, JCS_RGB, progressive ? &progression : nullptr);
    const std::string samples = Smooth(width, height, 3);
    dct.write(reinterpret_cast<const unsigned char*>(samples.data()), samples.size());
    dct.finish();
    auto data = buffer.getBufferSharedPointer();
    return {reinterpret_cast<const char*>(data->getBuffer()), data->getSize()};
}

std::string Jpx(uint32_t width, uint32_t height, uint32_t components, uint32_t tileSize,
                testing::Container container, uint32_t space, std::vector<uint32_t> steps = {}) {
    auto recipe = testing::MakeRecipe(width, height, components, 8, container, space, steps);
    recipe.tileSize = tileSize;
    const auto fixture = testing::MakeJpeg2000(recipe);
    return {fixture.bytes.begin(), fixture.bytes.end()};
}

// Lines of strokes, as a scanned page of text has.
std::string Jbig2Page(uint32_t width, uint32_t height) {
    host::t88::Bitmap page(width, height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            if (x % 40 < 6 || (y % 90) % 17 < 5) {
                page.Set(x, y, 1);
            }
        }
    }
    const auto bytes = host::t88::EmbeddedPage(page);
    return {bytes.begin(), bytes.end()};
}

// One kind of image: its document at a size and, for the baseline, at 64 x 64.
struct Kind {
    const char* name;
    std::function<void(sample::PdfBuilder&, uint32_t width, uint32_t height)> image;
    uint32_t width, height;
    // What the count holds beyond this image's need by design, allowed above the margin.
    uint64_t countedBeyond = 0;
};

void AddImage(sample::PdfBuilder& b, const std::string& dict, const std::string& data) {
    b.Page({b.Image(dict, data)});
}

const std::string kRgb = " /ColorSpace /DeviceRGB /BitsPerComponent 8";
const std::string kGray = " /ColorSpace /DeviceGray /BitsPerComponent 8";

Kind JpxKind(const char* name, uint32_t components, uint32_t tileSize, testing::Container container,
             uint32_t space, std::vector<uint32_t> steps, uint32_t width, uint32_t height) {
    return {name,
            [=](sample::PdfBuilder& b, uint32_t w, uint32_t h) {
                AddImage(b,
                         "<< " + Dimensions(w, h) + (components == 1 ? kGray : kRgb) +
                             " /Filter /JPXDecode >>",
                         Jpx(w, h, components, tileSize, container, space, steps));
            },
            width, height};
}

const Kind kKinds[] = {
    {"RGB Flate, inflated as it is read",
     [](sample::PdfBuilder& b, uint32_t w, uint32_t h) {
         AddImage(b, "<< " + Dimensions(w, h) + kRgb + " /Filter /FlateDecode >>",
                  sample::Deflate(Noise(size_t{w} * h * 3, 1)));
     },
     3000, 2000},
    {"16-bit RGB converted to 8 bits as it is read",
     [](sample::PdfBuilder& b, uint32_t w, uint32_t h) {
         AddImage(b,
                  "<< " + Dimensions(w, h) +
                      " /ColorSpace /DeviceRGB /BitsPerComponent 16 /Filter /FlateDecode >>",
                  sample::Deflate(Noise(size_t{w} * h * 6, 2)));
     },
     2000, 1500},
    {"baseline JPEG, decoded as it is read",
     [](sample::PdfBuilder& b, uint32_t w, uint32_t h) {
         AddImage(b, "<< " + Dimensions(w, h) + kRgb + " /Filter /DCTDecode >>", Jpeg(w, h, false));
     },
     3000, 2000},
    {"progressive JPEG, its coefficients held",
     [](sample::PdfBuilder& b, uint32_t w, uint32_t h) {
         AddImage(b, "<< " + Dimensions(w, h) + kRgb + " /Filter /DCTDecode >>", Jpeg(w, h, true));
     },
     2000, 2000},
    JpxKind("JPEG 2000 gray in rows of tiles", 1, 512, testing::Container::Codestream,
            testing::EnumGreyscale, {}, 4000, 4000),
    JpxKind("JPEG 2000 RGB in one tile, decoded whole", 3, 0, testing::Container::Jp2,
            testing::EnumSrgb, {}, 1500, 1500),
    JpxKind("JPEG 2000 RGB in one row of tiles, decoded whole", 3, 512, testing::Container::Jp2,
            testing::EnumSrgb, {}, 4000, 500),
    JpxKind("JPEG 2000 YCbCr with subsampled chroma, decoded whole, converted a row at a time", 3,
            0, testing::Container::Codestream, testing::EnumSrgb, {1, 2, 2}, 1500, 1500),
    {"JBIG2 page",
     [](sample::PdfBuilder& b, uint32_t w, uint32_t h) {
         AddImage(b,
                  "<< " + Dimensions(w, h) +
                      " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode >>",
                  Jbig2Page(w, h));
     },
     5100, 6600,
     // A region of up to the page, which a text region is decoded into and a generic one not.
     (5100 + 7) / 8 * 6600},
    {"gray image with a soft mask of its size",
     [](sample::PdfBuilder& b, uint32_t w, uint32_t h) {
         const std::string dict = "<< " + Dimensions(w, h) + kGray + " /Filter /FlateDecode >>";
         auto image = b.Image(dict, sample::Deflate(Noise(size_t{w} * h, 3)));
         image.getDict().replaceKey("/SMask",
                                    b.Image(dict, sample::Deflate(Noise(size_t{w} * h, 4))));
         b.Page({image});
     },
     3000, 3000},
};

// Runs `work` in a child; its peak resident size in bytes and the number it wrote to the pipe,
// or zeros when it failed.
struct ChildRun {
    uint64_t peak = 0;
    uint64_t counted = 0;
};

ChildRun InChild(const std::function<uint64_t()>& work) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        uint64_t counted = 0;
        try {
            counted = work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the child failed: %s\n", e.what());
            _exit(1);
        }
        const bool sent = write(pipeEnds[1], &counted, sizeof counted) == sizeof counted;
        _exit(sent && counted != 0 ? 0 : 1);
    }
    close(pipeEnds[1]);
    ChildRun run;
    if (child > 0 && read(pipeEnds[0], &run.counted, sizeof run.counted) != sizeof run.counted) {
        run.counted = 0;
    }
    close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return {};
    }
    run.peak = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
    return run;
}

// Prepares the document's image, counts what the budget would reserve for it on one PNG
// thread, and writes it as the extract command does.
uint64_t CountAndWrite(const fs::path& pdf, const fs::path& png) {
    const host::Filter filter(NELD_LIBRARY_PATH);
    auto document = host::pdf::Document::Open(pdf.string());
    auto prepared = tool::PrepareImage(*document, 0);
    const uint64_t counted = tool::NeedOf(tool::HoldingOf(*prepared), 1).bytes;
    tool::PngOutput output;
    output.path = png;
    output.replace = true;
    const tool::ImageOutcome outcome = tool::RunToPng(std::move(prepared), filter, output);
    if (!outcome.ok) {
        throw std::runtime_error(outcome.reason);
    }
    return counted;
}

uint64_t Kib(uint64_t bytes) {
    return bytes >> 10;
}

TEST(DecodeHolding, TheBudgetCountsWhatEachKindOfImageHolds) {
#ifdef NELD_SANITIZED
    GTEST_SKIP() << "resident sizes mean nothing under the sanitizers";
#endif
    const fs::path dir = fs::temp_directory_path() / ("neld-holding-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Beside what the count covers: the allocator's rounding and the pages of code and data a
    // large image touches that a tiny one does not.
    constexpr uint64_t kSlack = uint64_t{2} << 20;
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const fs::path pdf = dir / "image.pdf", tiny = dir / "tiny.pdf";
        // Made in children, so that this process stays small for the ones that measure.
        ASSERT_NE(InChild([&] {
                      for (const auto& [path, w, h] :
                           {std::tuple{pdf, kind.width, kind.height}, std::tuple{tiny, 64U, 64U}}) {
                          sample::PdfBuilder b;
                          kind.image(b, w, h);
                          b.Write(path.string());
                      }
                      return uint64_t{1};
                  }).peak,
                  0U);
        const ChildRun base = InChild([&] { return CountAndWrite(tiny, dir / "tiny.png"); });
        const ChildRun run = InChild([&] { return CountAndWrite(pdf, dir / "image.png"); });
        ASSERT_NE(base.peak, 0U);
        ASSERT_NE(run.peak, 0U);
        const uint64_t held = run.peak > base.peak ? run.peak - base.peak : 0;
        const std::string figures = "held " + std::to_string(Kib(held)) + " KiB, counted " +
                                    std::to_string(Kib(run.counted)) + " KiB";
        EXPECT_LE(held, run.counted + kSlack) << figures;
        EXPECT_LE(run.counted, held + held / 2 + kSlack + kind.countedBeyond) << figures;
        std::printf("%s: %s\n", kind.name, figures.c_str());
    }
    fs::remove_all(dir);
}

} // namespace
} // namespace neld::testing
