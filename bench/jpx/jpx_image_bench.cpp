// A 4000 x 3000 RGB JP2 through the loaded library, against OpenJPEG decoding the same bytes
// with as many threads as the host's JasPer interface gives it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "host/jasper/testing/jpeg2000_fixtures.h"
#include "host/loader/loader.h"
#include "host/stream/memory_stream.h"
#include "support/baseline.h"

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
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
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

} // namespace
