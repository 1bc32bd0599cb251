// Real JBIG2 pages of the shared corpus against the jbig2dec command, in the same run: a
// scanned page coded as one generic region, and a text page of symbols. Each page is written
// out as a JBIG2 file (the PDF's stream with its globals in front), which both sides read. The
// files are kept in the temporary folder (neld-jbig2-generic.jb2, neld-jbig2-text.jb2), so that
// other tools can time or profile the same bytes.
//
// For each page, three comparisons:
// - whole process to PNG at zlib level 6, which is what jbig2dec writes (`neld decode
//   --compression 6` against `jbig2dec -t png`);
// - whole process with neld's defaults (`neld decode`, zlib level 1) against the same;
// - decoding alone, whole process: neld_decode_to_pbm (built beside this program: the decode
//   of `neld decode`, then the page written as a PBM) against `jbig2dec -t pbm`, the same work;
// - decoding alone in this process (no start-up, nothing written) against the same peer run.
// Without jbig2dec, without the corpus or without the neld programs, those runs are skipped
// with the reason; the rest still run.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/image/standalone.h"
#include "host/loader/loader.h"
#include "host/pdf/document.h"
#include "neld/host_io.h"
#include "support/baseline.h"
#include "support/command.h"

extern char** environ;

namespace {

struct Page {
    std::string file;  // a JBIG2 file of the page, written here and kept
    std::string error; // why the page is missing, when it is
    int64_t pixels = 0;
};

std::vector<uint8_t> WholePart(HostIO* io, uint32_t selector) {
    if (io->seek(io, SeekStart, 0) != 0) {
        return {};
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (;;) {
        uint32_t count = selector;
        const int32_t status = io->read(io, chunk, sizeof chunk, &count);
        if (status != 0 && status != NeldEndOfData) {
            return {};
        }
        bytes.insert(bytes.end(), chunk, chunk + std::min<uint32_t>(count, sizeof chunk));
        if (status == NeldEndOfData || count == 0) {
            return bytes;
        }
    }
}

// The first image of the PDF as a sequential JBIG2 file of one page.
Page PageOf(const std::string& corpusPath, const std::string& name) {
    Page page;
    const std::string path = std::string(NELD_TESTDATA_DIR) + "/corpus/" + corpusPath;
    if (!std::filesystem::exists(path)) {
        page.error = path + " is missing";
        return page;
    }
    try {
        const auto document = neld::host::pdf::Document::Open(path);
        const auto prepared = document->Prepare(0);
        const std::vector<uint8_t> stream = WholePart(prepared->io(), SelectImage);
        page.pixels =
            int64_t{prepared->descriptor().width} * int64_t{prepared->descriptor().height};
        std::vector<uint8_t> file = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A,
                                     0x0A, 0x01, 0,    0,    0,    1};
        file.insert(file.end(), stream.begin(), stream.end());
        // Written beside and renamed, so that a run beside this one never reads half a file.
        const auto kept = std::filesystem::temp_directory_path() / ("neld-jbig2-" + name + ".jb2");
        const auto written = kept.string() + "." + std::to_string(getpid());
        std::ofstream(written, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
        std::filesystem::rename(written, kept);
        page.file = kept.string();
    } catch (const std::exception& e) {
        page.error = path + ": " + e.what();
    }
    return page;
}

const Page& GenericPage() {
    static const Page page = PageOf("ocrmypdf/linn.pdf", "generic");
    return page;
}

const Page& TextPage() {
    static const Page page = PageOf("ocrmypdf/jbig2.pdf", "text");
    return page;
}

std::string OutputPath(const std::string& what) {
    return (std::filesystem::temp_directory_path() /
            ("neld-peer-out-" + std::to_string(getpid()) + "-" + what))
        .string();
}

// Times one command over the page; `command` empty means it is not there, for `why`.
void TimeCommand(benchmark::State& state, const Page& page, const std::string& command,
                 const std::string& why, std::vector<std::string> args, const std::string& out) {
    if (!page.error.empty()) {
        state.SkipWithError(page.error.c_str());
        return;
    }
    if (command.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    args.insert(args.begin(), command);
    for (auto _ : state) {
        if (neld::bench::RunCommand(command, args) != 0) {
            state.SkipWithError((command + " failed on " + page.file).c_str());
            break;
        }
    }
    std::filesystem::remove(out);
    state.SetItemsProcessed(state.iterations() * page.pixels);
}

const std::string& Peer() {
    static const std::string command = neld::bench::FindCommand("jbig2dec");
    return command;
}

std::string Built(const char* path) {
    return access(path, X_OK) == 0 ? path : "";
}

const std::string& Neld() {
    static const std::string command = Built(NELD_COMMAND);
    return command;
}

const std::string& NeldToPbm() {
    static const std::string command = Built(NELD_DECODE_TO_PBM);
    return command;
}

const char* const kNoPeer = "jbig2dec is missing (Debian package jbig2dec): no comparison";
const char* const kNoNeld = "the neld programs are not built";

using PageSource = const Page& (*)();

// Runs are named Peer.../<page> and Neld.../<page>; each of neld's names its baseline.
std::string Baseline(const char* peerRun, const std::string& pageName) {
    return std::string(peerRun) + "/" + pageName + "/real_time";
}

void PeerPng(benchmark::State& state, PageSource page, const std::string&) {
    const std::string out = OutputPath("peer.png");
    TimeCommand(state, page(), Peer(), kNoPeer, {"-q", "-t", "png", "-o", out, page().file}, out);
}

void PeerPbm(benchmark::State& state, PageSource page, const std::string&) {
    const std::string out = OutputPath("peer.pbm");
    TimeCommand(state, page(), Peer(), kNoPeer, {"-q", "-t", "pbm", "-o", out, page().file}, out);
}

// `level` empty: neld's default.
void NeldPng(benchmark::State& state, PageSource page, const std::string& name,
             const std::string& level) {
    const std::string out = OutputPath("neld.png");
    std::vector<std::string> args = {"decode", page().file, out};
    if (!level.empty()) {
        args.insert(args.end(), {"--compression", level});
    }
    TimeCommand(state, page(), Neld(), kNoNeld, args, out);
    neld::bench::CompareWith(state, Baseline("PeerPng", name));
}

void NeldDecodeOnly(benchmark::State& state, PageSource page, const std::string& name) {
    const std::string out = OutputPath("neld.pbm");
    TimeCommand(state, page(), NeldToPbm(), kNoNeld, {page().file, out}, out);
    neld::bench::CompareWith(state, Baseline("PeerPbm", name));
}

// What `neld decode` does before it writes: read the file, prepare it, run the filter.
void NeldDecodeInProcess(benchmark::State& state, PageSource source, const std::string& name) {
    const Page& page = source();
    if (!page.error.empty()) {
        state.SkipWithError(page.error.c_str());
        return;
    }
    static const neld::host::Filter filter;
    neld::host::DecodedImage image;
    for (auto _ : state) {
        std::ifstream in(page.file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        const auto prepared = neld::host::PrepareStandalone(std::move(bytes));
        image.Clear();
        filter.DecodeImage(prepared->io(), image);
        if (!image.ok()) {
            state.SkipWithError(("neld did not decode the page: " + image.Failure()).c_str());
            break;
        }
        benchmark::DoNotOptimize(image.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * page.pixels);
    neld::bench::CompareWith(state, Baseline("PeerPbm", name));
}

// Each page's runs, the peer's before neld's that compare with it.
const bool kRegistered = [] {
    const std::pair<const char*, PageSource> pages[] = {{"generic", GenericPage},
                                                        {"text", TextPage}};
    for (const auto& [name, page] : pages) {
        auto add = [&](const std::string& run, auto function, auto... args) {
            benchmark::RegisterBenchmark((run + "/" + name).c_str(), function, page,
                                         std::string(name), args...)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        };
        add("PeerPng", PeerPng);
        add("NeldPngLevel6", NeldPng, std::string("6"));
        add("NeldPngDefault", NeldPng, std::string());
        add("PeerPbm", PeerPbm);
        add("NeldDecodeOnly", NeldDecodeOnly);
        add("NeldDecodeInProcess", NeldDecodeInProcess);
    }
    return true;
}();

} // namespace
