// The host's whole-page decoder on the pages the filter leaves to it: a halftone page (a gray
// ramp with noise through 4 x 4 patterns of 17 levels, MMR coded, made here) and the pages of
// a corpus file of refined text (its path under NELD_TESTDATA_DIR). Each is compared with the
// jbig2dec command decoding the same file in the same run; without the command, or without
// the corpus file, those runs are skipped.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/t88/encoder.h"
#include "host/t88/file_reader.h"
#include "host/t88/halftone_encoder.h"
#include "host/t88/page_decoder.h"
#include "support/baseline.h"
#include "support/command.h"

extern char** environ;

namespace {

namespace t88 = neld::host::t88;

constexpr uint32_t kWidth = 2400;
constexpr uint32_t kHeight = 3200;
constexpr uint32_t kCell = 4;
constexpr uint32_t kLevels = 17;

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A sequential JBIG2 file of one page: page information, pattern dictionary, halftone
// region, end of page, end of file.
std::vector<uint8_t> HalftoneFile() {
    std::vector<t88::Bitmap> patterns;
    for (uint32_t level = 0; level < kLevels; ++level) {
        t88::Bitmap p(kCell, kCell);
        // Pixels in a fixed dither order, `level` of them set.
        static constexpr uint32_t kOrder[16] = {0, 10, 2, 8, 5, 15, 7, 13,
                                                1, 11, 3, 9, 4, 14, 6, 12};
        for (uint32_t i = 0; i < 16; ++i) {
            if (kOrder[i] < level) {
                p.Set(i % kCell, i / kCell, 1);
            }
        }
        patterns.push_back(std::move(p));
    }
    std::mt19937 engine(7);
    t88::HalftoneGrid grid{kWidth / kCell, {}, kLevels, kCell * 256, 0};
    for (uint32_t y = 0; y < kHeight / kCell; ++y) {
        for (uint32_t x = 0; x < grid.width; ++x) {
            const uint32_t ramp = (x + y) * kLevels / (grid.width + kHeight / kCell);
            grid.gray.push_back(
                std::min<uint32_t>(kLevels - 1, ramp + static_cast<uint32_t>(engine() % 2)));
        }
    }
    std::vector<uint8_t> file = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01};
    PutU32(file, 1);
    Append(file, t88::SegmentBytes(0, t88::PageInformation, 1, {},
                                   t88::PageInformationData(kWidth, kHeight)));
    Append(file, t88::SegmentBytes(1, 16, 1, {}, t88::PatternDictionarySegmentData(patterns)));
    Append(file, t88::SegmentBytes(2, 23, 1, {1},
                                   t88::HalftoneRegionSegmentData(kWidth, kHeight, 0, 0, grid)));
    Append(file, t88::SegmentBytes(3, t88::EndOfPage, 1, {}, {}));
    Append(file, t88::SegmentBytes(4, t88::EndOfFile, 0, {}, {}));
    return file;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Sample {
    std::string path; // the file jbig2dec reads
    std::vector<uint8_t> bytes;
    int64_t pixels = 0;
    bool temporary = false;
    ~Sample() {
        if (temporary) {
            std::filesystem::remove(path);
        }
    }
};

const Sample& Halftone() {
    static const Sample sample = [] {
        Sample s;
        s.bytes = HalftoneFile();
        s.pixels = int64_t{kWidth} * kHeight;
        s.path = (std::filesystem::temp_directory_path() /
                  ("neld-halftone-" + std::to_string(getpid()) + ".jb2"))
                     .string();
        s.temporary = true;
        std::ofstream(s.path, std::ios::binary)
            .write(reinterpret_cast<const char*>(s.bytes.data()),
                   static_cast<std::streamsize>(s.bytes.size()));
        return s;
    }();
    return sample;
}

const Sample& RefinedText() {
    static const Sample sample = [] {
        Sample s;
        s.path = std::string(NELD_TESTDATA_DIR) + "/corpus/pdfbox-jbig2/images/20123110001.jb2";
        if (std::filesystem::exists(s.path)) {
            s.bytes = ReadBytes(s.path);
        }
        return s;
    }();
    return sample;
}

// Every page of the file, as the host decodes it; the pixels decoded.
int64_t DecodeAllPages(const std::vector<uint8_t>& bytes) {
    const t88::Jbig2File file = t88::ReadJbig2File(bytes);
    int64_t pixels = 0;
    for (const t88::Segment& s : file.segments) {
        if (s.type == t88::PageInformation && s.page != 0) {
            const t88::Bitmap page = t88::DecodeFilePage(file, s.page);
            benchmark::DoNotOptimize(page.bytes().data());
            pixels += int64_t{page.width()} * page.height();
        }
    }
    return pixels;
}

void RunJbig2dec(benchmark::State& state, const Sample& sample, int64_t pixels) {
    const std::string command = neld::bench::FindCommand("jbig2dec");
    if (command.empty() || sample.bytes.empty()) {
        state.SkipWithError("jbig2dec or the file is missing: no comparison");
        return;
    }
    const std::string out = (std::filesystem::temp_directory_path() /
                             ("neld-jbig2dec-" + std::to_string(getpid()) + ".pbm"))
                                .string();
    for (auto _ : state) {
        // Its exit status is not looked at: it is only timed.
        if (neld::bench::RunCommand(command, {command, "-q", "-o", out, sample.path}) < 0) {
            state.SkipWithError("jbig2dec failed");
            break;
        }
    }
    std::filesystem::remove(out);
    state.SetItemsProcessed(state.iterations() * pixels);
}

void RunHost(benchmark::State& state, const Sample& sample, const std::string& baseline) {
    if (sample.bytes.empty()) {
        state.SkipWithError("the file is missing");
        return;
    }
    int64_t pixels = 0;
    for (auto _ : state) {
        pixels = DecodeAllPages(sample.bytes);
    }
    state.SetItemsProcessed(state.iterations() * pixels);
    neld::bench::CompareWith(state, baseline);
}

int64_t PixelsOf(const Sample& sample) {
    return sample.bytes.empty() ? 0 : DecodeAllPages(sample.bytes);
}

void Jbig2decHalftone(benchmark::State& state) {
    RunJbig2dec(state, Halftone(), PixelsOf(Halftone()));
}
BENCHMARK(Jbig2decHalftone)->Unit(benchmark::kMillisecond)->UseRealTime();

void HostHalftone(benchmark::State& state) {
    RunHost(state, Halftone(), "Jbig2decHalftone/real_time");
}
BENCHMARK(HostHalftone)->Unit(benchmark::kMillisecond)->UseRealTime();

void Jbig2decRefinedText(benchmark::State& state) {
    RunJbig2dec(state, RefinedText(), PixelsOf(RefinedText()));
}
BENCHMARK(Jbig2decRefinedText)->Unit(benchmark::kMillisecond)->UseRealTime();

void HostRefinedText(benchmark::State& state) {
    RunHost(state, RefinedText(), "Jbig2decRefinedText/real_time");
}
BENCHMARK(HostRefinedText)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
