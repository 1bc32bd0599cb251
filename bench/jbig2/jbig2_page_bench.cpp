// A text-like page of 2500 x 3300 pixels in one generic region (arithmetic, template 0, made
// by the fixture encoder), decoded by the host's procedures alone, by the filter's JBIG2 side
// over the region decoder stream, and through the loaded library; each compared with the
// jbig2dec command decoding the same page as a JBIG2 file in the same run (skipped when the
// command is not installed).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/loader/loader.h"
#include "host/stream/memory_stream.h"
#include "host/t88/encoder.h"
#include "host/t88/segments.h"
#include "interface/filter_proc.h"
#include "neld/decoders.h"
#include "neld/descriptor.h"
#include "neld/entry.h"
#include "support/baseline.h"
#include "support/command.h"

// Times four ways of decoding one generated page. They share a Fixture, built at the first call of
// TheFixture() and kept until exit, which holds the page encoded three ways: a file for the
// command, embedded data for the filter and the loader, and region segment data for the host's
// procedures. The other three name Jbig2decCommand as their baseline, with the /real_time suffix
// that UseRealTime() adds to its name. A failure inside a timed loop breaks out rather than
// returning, so the clean-up after the loop still runs.
extern char** environ;

namespace {

using neld::host::t88::Bitmap;

constexpr uint32_t kWidth = 2500;
constexpr uint32_t kHeight = 3300;
// 8,250,000 pixels, held in 64 bits because the product with the iteration count passes 32 bits
// after 520 rounds.
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

// Lines of glyphs drawn from a set of 80 made of strokes, words apart, margins around.
Bitmap TextPage() {
    // A fixed seed and plain remainders give the same page on each run and platform; adding or
    // moving a call to random() changes all that is drawn after it.
    std::mt19937 engine(2024);
    auto random = [&engine] { return static_cast<uint32_t>(engine()); };
    std::vector<Bitmap> glyphs;
    for (int g = 0; g < 80; ++g) {
        Bitmap glyph(10 + random() % 12, 22);
        for (int stroke = 0; stroke < 3; ++stroke) {
            const bool vertical = random() % 2 == 0;
            const uint32_t at = random() % (vertical ? glyph.width() : glyph.height());
            for (uint32_t i = 0; i < (vertical ? glyph.height() : glyph.width()); ++i) {
                for (uint32_t t = 0; t < 3; ++t) {
                    // Strokes are three pixels thick but held inside the glyph: at column 11 of a
                    // glyph 12 wide, all three fall on column 11.
                    const uint32_t x = vertical ? std::min(at + t, glyph.width() - 1) : i;
                    const uint32_t y = vertical ? i : std::min(at + t, glyph.height() - 1);
                    glyph.Set(x, y, 1);
                }
            }
        }
        glyphs.push_back(std::move(glyph));
    }
    Bitmap page(kWidth, kHeight);
    // Lines start at 200, 240 and so on to 3040, which makes 72; the lowest glyph row stays above
    // the bottom margin at 3100.
    for (uint32_t y = 200; y + 40 < kHeight - 200; y += 40) {
        uint32_t x = 200;
        // The last glyph starts at 2269 at most and is at most 21 wide, so it ends before the
        // right margin at 2300.
        while (x + 30 < kWidth - 200) {
            const Bitmap& glyph = glyphs[random() % glyphs.size()];
            page.Compose(glyph.view(), x, y + random() % 3, neld::host::t88::ComposeOp::Or);
            // Two pixels part the letters; about one glyph in seven is followed by 14 more, which
            // ends a word.
            x += glyph.width() + 2 + (random() % 7 == 0 ? 14 : 0);
        }
    }
    return page;
}

struct Fixture {
    // Members are initialised in the order declared, so the page must stay ahead of the two
    // encodings made from it.
    Bitmap page = TextPage();
    std::vector<uint8_t> embedded = neld::host::t88::EmbeddedPage(page);
    std::vector<uint8_t> regionData = neld::host::t88::GenericRegionSegmentData(page, 0, 0);
    std::string file;

    Fixture() {
        // The process id keeps two runs at the same time from writing one file.
        file = (std::filesystem::temp_directory_path() /
                ("neld-bench-" + std::to_string(getpid()) + ".jb2"))
                   .string();
        const std::vector<uint8_t> bytes = neld::host::t88::Jbig2FileOfPage(page);
        // The unnamed stream closes at the end of this statement, so the data is flushed before
        // the command opens the file.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    ~Fixture() { std::filesystem::remove(file); }
};

const Fixture& TheFixture() {
    static const Fixture fixture;
    return fixture;
}

void Jbig2decCommand(benchmark::State& state) {
    // Looked up before the fixture is asked for, so a missing command does not cost the making of
    // the page.
    const std::string command = neld::bench::FindCommand("jbig2dec");
    if (command.empty()) {
        state.SkipWithError("jbig2dec is not installed: no comparison");
        return;
    }
    const Fixture& f = TheFixture();
    std::string out = f.file + ".pbm";
    for (auto _ : state) {
        // The time covers starting the process, reading the file and writing the PBM as well as
        // decoding.
        if (neld::bench::RunCommand(command, {command, "-q", "-o", out, f.file}) != 0) {
            state.SkipWithError("jbig2dec failed");
            break;
        }
    }
    std::filesystem::remove(out);
    state.SetItemsProcessed(state.iterations() * kPixels);
}
// The work is done in a child process, whose processor time is not counted as this thread's, so
// wall time is measured.
BENCHMARK(Jbig2decCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

void HostProcedures(benchmark::State& state) {
    const Fixture& f = TheFixture();
    for (auto _ : state) {
        const auto segment = neld::host::t88::DecodeGenericRegionSegment(f.regionData);
        benchmark::DoNotOptimize(segment.bitmap.bytes().data());
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
    neld::bench::CompareWith(state, "Jbig2decCommand/real_time");
}
BENCHMARK(HostProcedures)->Unit(benchmark::kMillisecond)->UseRealTime();

// The filter's page set-up and dispatcher with the region decoder stream: the whole JBIG2
// decode of an image, into the filter's page buffer.
void FilterJbig2Side(benchmark::State& state) {
    const Fixture& f = TheFixture();
    neld::host::MemoryStream input;
    // Served once for all rounds: each page set-up has to begin again at the first byte of the
    // image.
    input.SetPart(SelectImage, f.embedded);
    FilterProc* proc = VwAllocProc();
    NeldHandle unused = 0;
    VwLocalUp(0, &unused, proc);
    for (auto _ : state) {
        if (JBIG2VwStreamSectionFunc(input.io(), SelectImage, proc) != 0) {
            state.SkipWithError("page set-up failed");
            break;
        }
        const NeldStatus status = JBIG2VwStreamReadFunc(input.io(), SelectImage, proc);
        // The end of the data is a normal finish here, as good as zero.
        if (status != 0 && status != NeldEndOfData) {
            state.SkipWithError("page decode failed");
            break;
        }
        JBIG2VwStreamCloseFunc(input.io(), proc);
    }
    VwFreeProc(proc);
    state.SetItemsProcessed(state.iterations() * kPixels);
    neld::bench::CompareWith(state, "Jbig2decCommand/real_time");
}
BENCHMARK(FilterJbig2Side)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole image through the loaded library, rows delivered to the loader.
void ThroughTheLoader(benchmark::State& state) {
    // Static, because the library may call this function several times while it settles the
    // iteration count, and the filter need be loaded only once.
    static const neld::host::Filter filter;
    const Fixture& f = TheFixture();
    DescriptorA a{};
    a.colorSpaceInfo.family = FamilyGray;
    a.bitsPerComponent = 1;
    a.componentCount = 1;
    a.width = kWidth;
    a.height = kHeight;
    a.imageEncoding = EncodingJbig2;
    const std::vector<uint8_t> blockB(DescriptorBSize, 0);
    neld::host::MemoryStream stream;
    for (auto _ : state) {
        // All three parts are set again each round, inside the timing, so that each decode reads
        // them from the start.
        stream.SetPart(SelectDescriptorA,
                       std::span(reinterpret_cast<const uint8_t*>(&a), sizeof a));
        stream.SetPart(SelectDescriptorB, blockB);
        stream.SetPart(SelectImage, f.embedded);
        const neld::host::DecodedImage decoded = filter.DecodeImage(stream.io());
        if (!decoded.ok()) {
            state.SkipWithError(
                ("the loader did not decode the page: " + decoded.Failure()).c_str());
            break;
        }
        benchmark::DoNotOptimize(decoded.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
    neld::bench::CompareWith(state, "Jbig2decCommand/real_time");
}
BENCHMARK(ThroughTheLoader)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
