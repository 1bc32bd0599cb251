// Process start-up, whole process, against jbig2dec started in the same run: `--version` on both
// sides, and a 400 x 400 JBIG2 page (one generic region, made by the fixture encoder) decoded to
// PNG at zlib level 6 on both sides, where starting and loading are most of the time.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/t88/encoder.h"
#include "support/baseline.h"
#include "support/command.h"

namespace {

using neld::host::t88::Bitmap;

std::string TemporaryPath(const std::string& what) {
    return (std::filesystem::temp_directory_path() /
            ("neld-startup-" + std::to_string(getpid()) + "-" + what))
        .string();
}

// A small page of crossing strokes, written once as a JBIG2 file that both sides read (kept in
// the temporary folder, for timing it by other means).
const std::string& TinyPage() {
    static const std::string path = [] {
        Bitmap page(400, 400);
        for (uint32_t i = 0; i < 400; ++i) {
            for (uint32_t t = 0; t < 4; ++t) {
                page.Set(i, (i * 7 + t) % 400, 1);
                page.Set((i * 3 + t) % 400, i, 1);
            }
        }
        const std::vector<uint8_t> file = neld::host::t88::Jbig2FileOfPage(page);
        const std::string where =
            (std::filesystem::temp_directory_path() / "neld-startup-page.jbig2").string();
        std::ofstream(where, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
        return where;
    }();
    return path;
}

const std::string& Peer() {
    static const std::string command = neld::bench::FindCommand("jbig2dec");
    return command;
}

const std::string& Neld() {
    static const std::string command = access(NELD_COMMAND, X_OK) == 0 ? NELD_COMMAND : "";
    return command;
}

// Runs the command once per iteration, one item a run.
void Time(benchmark::State& state, const std::string& command, std::vector<std::string> args) {
    if (command.empty()) {
        state.SkipWithError("jbig2dec (Debian package jbig2dec) or the neld program is missing");
        return;
    }
    args.insert(args.begin(), command);
    for (auto _ : state) {
        if (neld::bench::RunCommand(command, args, true) != 0) {
            state.SkipWithError((command + " failed").c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void PeerVersion(benchmark::State& state) {
    Time(state, Peer(), {"--version"});
}
BENCHMARK(PeerVersion)->UseRealTime();

void NeldVersion(benchmark::State& state) {
    Time(state, Neld(), {"--version"});
    neld::bench::CompareWith(state, "PeerVersion/real_time");
}
BENCHMARK(NeldVersion)->UseRealTime();

void PeerTinyPage(benchmark::State& state) {
    const std::string out = TemporaryPath("peer.png");
    Time(state, Peer(), {"-q", "-t", "png", "-o", out, TinyPage()});
    std::filesystem::remove(out);
}
BENCHMARK(PeerTinyPage)->UseRealTime();

void NeldTinyPage(benchmark::State& state) {
    const std::string out = TemporaryPath("neld.png");
    Time(state, Neld(), {"decode", TinyPage(), out, "--compression", "6", "--force"});
    std::filesystem::remove(out);
    neld::bench::CompareWith(state, "PeerTinyPage/real_time");
}
BENCHMARK(NeldTinyPage)->UseRealTime();

} // namespace
