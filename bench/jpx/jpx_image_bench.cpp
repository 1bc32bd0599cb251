// A 4000 x 3000 RGB JP2 through the loaded library, against OpenJPEG decoding the same bytes
// with as many threads as the machine has; and whole processes: `neld decode` to a PNG against
// `opj_decompress` writing raw samples on as many threads, the bare decode the PNG is measured
// against. The JP2 file is written to the temporary folder for the run and kept there
// (neld-jpx-bench.jp2), so that other tools can time or profile the same bytes.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "host/jasper/testing/jpeg2000_fixtures.h"
#include "host/loader/loader.h"
#include "host/stream/memory_stream.h"
#include "support/baseline.h"
#include "support/command.h"

namespace {

constexpr uint32_t kWidth = 4000, kHeight = 3000;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

const std::vector<uint8_t>& Jp2() {
    static const std::vector<uint8_t> bytes = [] {
        neld::testing::Jpeg2000Recipe recipe = neld::testing::MakeRecipe(
            kWidth, kHeight, 3, 8, neld::testing::Container::Jp2, neld::testing::EnumSrgb);
        recipe.tileSize = 1024;
        return neld::testing::MakeJpeg2000(recipe).bytes;
    }();
    return bytes;
}

int Threads() {
    return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}

void OpenJpegDecode(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = Jp2();
    for (auto _ : state) {
        const neld::testing::Jpeg2000Reference decoded =
            neld::testing::DecodeReference(bytes, Threads());
        benchmark::DoNotOptimize(decoded.components.data());
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(OpenJpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void LoadedFilterDecode(benchmark::State& state) {
    static const neld::host::Filter filter;
    DescriptorA a;
    std::memset(&a, 0, sizeof a);
    a.colorSpaceInfo.family = FamilyRgb;
    a.bitsPerComponent = 8;
    a.componentCount = 3;
    a.width = kWidth;
    a.height = kHeight;
    a.imageEncoding = EncodingJpx;
    const std::vector<uint8_t> blockB(DescriptorBSize, 0);
    auto data = neld::host::MemoryStream::Single(Jp2());
    data->setKeepLog(false);
    neld::host::MemoryStream stream;
    stream.setKeepLog(false);
    stream.SetInfoValue(InfoJpxImageStream, data->io());
    for (auto _ : state) {
        stream.SetPart(SelectDescriptorA,
                       std::span(reinterpret_cast<const uint8_t*>(&a), sizeof a));
        stream.SetPart(SelectDescriptorB, blockB);
        const neld::host::DecodedImage decoded = filter.DecodeImage(stream.io());
        if (!decoded.ok()) {
            state.SkipWithError(decoded.Failure().c_str());
            return;
        }
        benchmark::DoNotOptimize(decoded.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
    neld::bench::CompareWith(state, "OpenJpegDecode/real_time");
}
BENCHMARK(LoadedFilterDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

std::filesystem::path TemporaryPath(const std::string& name) {
    return std::filesystem::temp_directory_path() / name;
}

// The JP2 file both commands read.
const std::string& Jp2File() {
    static const std::string path = [] {
        const std::string file = TemporaryPath("neld-jpx-bench.jp2").string();
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(Jp2().data()),
                   static_cast<std::streamsize>(Jp2().size()));
        return file;
    }();
    return path;
}

// Runs the command (argv[0] first) over the file; a missing command skips the run with why.
void TimeCommand(benchmark::State& state, const std::string& command, const char* why,
                 std::vector<std::string> args, const std::filesystem::path& out) {
    if (command.empty()) {
        state.SkipWithError(why);
        return;
    }
    for (auto _ : state) {
        if (neld::bench::RunCommand(command, args) != 0) {
            state.SkipWithError((command + " failed on " + Jp2File()).c_str());
            break;
        }
    }
    std::filesystem::remove(out);
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void PeerDecodeToRaw(benchmark::State& state) {
    static const std::string peer = neld::bench::FindCommand("opj_decompress");
    const auto out = TemporaryPath("neld-jpx-bench-" + std::to_string(getpid()) + ".raw");
    TimeCommand(state, peer, "opj_decompress is missing (Debian package libopenjp2-tools)",
                {peer, "-i", Jp2File(), "-o", out.string(), "-threads", std::to_string(Threads()),
                 "-quiet"},
                out);
}
BENCHMARK(PeerDecodeToRaw)->Unit(benchmark::kMillisecond)->UseRealTime();

void NeldDecodeToPng(benchmark::State& state) {
    static const std::string neld = access(NELD_COMMAND, X_OK) == 0 ? NELD_COMMAND : "";
    const auto out = TemporaryPath("neld-jpx-bench-" + std::to_string(getpid()) + ".png");
    TimeCommand(state, neld, "the neld command is not built",
                {neld, "decode", Jp2File(), out.string(), "--force"}, out);
    neld::bench::CompareWith(state, "PeerDecodeToRaw/real_time");
}
BENCHMARK(NeldDecodeToPng)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
