// Hooks shared by every target: the lean host and the --write-seeds option.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fuzz_host.h"
#include "host/jasper/limits.h"
#include "host/platform/bail_out.h"
#include "host/platform/memory.h"
#include "host/t88/arith_decoder.h"
#include "neld/entry.h"

namespace neld::fuzz {
namespace {

// What the lean host knows of one run. A document may describe an image of any size; like a
// host with a budget per image, it stops reading once the pixels delivered pass a bound.
struct RunState {
    bool ended = false;
    bool gaveUp = false;
    uint64_t width = 0;
    uint64_t pixels = 0;
};

int32_t Break(int32_t kind, int32_t, uint64_t user1, uint64_t) {
    auto* run = reinterpret_cast<RunState*>(user1);
    if (kind == BreakSectionEnd) {
        run->ended = true;
        return 0;
    }
    run->pixels += std::max<uint64_t>(run->width, 1);
    run->gaveUp = run->pixels > kPixelBudget;
    return run->gaveUp ? 1 : 0;
}

void Header(const BitmapHeader* header, uint64_t user1, uint64_t) {
    auto* run = reinterpret_cast<RunState*>(user1);
    run->width = std::max<uint64_t>(run->width, header->bitmapWidth);
}

} // namespace

const host::Filter& LinkedFilter() {
    static const host::Filter filter = [] {
        NeldEntryTable table{};
        VwGetRtns(&table, NeldEntrySlots);
        return host::Filter(table);
    }();
    return filter;
}

HostMemoryMark::HostMemoryMark() : liveBlocks_(host::CurrentMemoryStats().liveBlocks) {}

void HostMemoryMark::Check(const char* after) const {
    if (host::CurrentMemoryStats().liveBlocks != liveBlocks_) {
        std::fprintf(stderr, "fuzz: host memory left behind %s\n", after);
        std::abort();
    }
}

DescriptorA DescriptorFrom(std::span<const uint8_t> bytes) {
    DescriptorA d{};
    std::memcpy(&d, bytes.data(), std::min(bytes.size(), sizeof d));
    return d;
}

void RunImage(HostIO* stream, uint32_t fileKind, uint64_t rowPixels) {
    const HostMemoryMark mark;
    FilterProc* proc = VwAllocProc();
    if (proc == nullptr) {
        return;
    }
    NeldHandle unused = 0;
    VwLocalUp(0, &unused, proc);
    RunState run;
    run.width = rowPixels;
    VwSetSoRtn(RoutineOutBreak, reinterpret_cast<NeldRoutine>(&Break), proc);
    VwSetSoRtn(RoutineOutBitmapHeader, reinterpret_cast<NeldRoutine>(&Header), proc);
    VwSetUser(reinterpret_cast<uint64_t>(&run), 0, proc);

    FileInfo info{};
    // A bail-out abandons the call; the close below still releases what it held.
    neld::host::CallWithBailOut([&] {
        if (VwStreamOpen(stream, fileKind, 0, &info, proc) != 0) {
            return;
        }
        if (VwStreamSection(stream, proc) == 0) {
            // A filter that neither fails nor ends the section within this many calls hangs.
            for (int calls = 0; calls < 1 << 16 && !run.ended && !run.gaveUp; ++calls) {
                if (VwStreamRead(stream, proc) != 0) {
                    break;
                }
            }
        }
    });
    VwStreamClose(stream, proc);
    VwFreeProc(proc);
    mark.Check("after close");
}

} // namespace neld::fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // A document may ask for any size; the host refuses what it will not hold, well below
    // the fuzzer's memory limit, and images too large to decode in a fuzzer's time.
    neld::host::LimitBlockSize(std::size_t{4} << 20);
    neld::host::LimitJasperSamples(uint64_t{1} << 24);
    // Any data codes up to 2^18 decisions a byte at the most probable state, which a few
    // hundred bytes of noise reach; under the sanitizers that is minutes of decoding.
    neld::host::t88::LimitJbig2Decisions(uint64_t{1} << 22);
    for (int i = 1; i + 1 < *argc; ++i) {
        if (std::strcmp((*argv)[i], "--write-seeds") == 0) {
            const std::filesystem::path dir = (*argv)[i + 1];
            std::filesystem::create_directories(dir);
            for (const neld::fuzz::Seed& seed : NeldFuzzSeeds()) {
                std::ofstream(dir / seed.name, std::ios::binary)
                    .write(reinterpret_cast<const char*>(seed.bytes.data()),
                           static_cast<std::streamsize>(seed.bytes.size()));
            }
            std::exit(0);
        }
    }
    return 0;
}
