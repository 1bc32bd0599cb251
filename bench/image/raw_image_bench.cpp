// Raw images of 4000 x 4000 pixels through the loaded library, as a host decodes them: 8-bit
// RGB against one copy of the same bytes, and CMYK and Lab in pixels per second.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "host/loader/loader.h"
#include "host/stream/memory_stream.h"
#include "support/baseline.h"
#include "support/samples.h"

namespace {

using neld::bench::Samples;

constexpr uint32_t kSide = 4000;
constexpr std::size_t kPixels = std::size_t{kSide} * kSide;

const neld::host::Filter& TheFilter() {
    static const neld::host::Filter filter;
    return filter;
}

DescriptorA Descriptor(uint32_t family, uint16_t components) {
    DescriptorA a;
    std::memset(&a, 0, sizeof a);
    a.colorSpaceInfo.family = family;
    a.bitsPerComponent = 8;
    a.componentCount = components;
    a.width = kSide;
    a.height = kSide;
    if (family == FamilyLab) {
        ColourParams& p = a.colorSpaceInfo.params.colour;
        p.whitePoint[0] = 0.9505;
        p.whitePoint[1] = 1.0;
        p.whitePoint[2] = 1.089;
        p.u.lab.range[0] = p.u.lab.range[2] = -128;
        p.u.lab.range[1] = p.u.lab.range[3] = 127;
    }
    return a;
}

std::unique_ptr<neld::host::MemoryStream> ImageStream(const DescriptorA& a,
                                                      const std::vector<uint8_t>& image) {
    auto stream = std::make_unique<neld::host::MemoryStream>();
    stream->SetPart(SelectDescriptorA, std::span(reinterpret_cast<const uint8_t*>(&a), sizeof a));
    const std::vector<uint8_t> blockB(DescriptorBSize, 0);
    stream->SetPart(SelectDescriptorB, blockB);
    stream->SetPart(SelectImage, image);
    return stream;
}

void CopyImage(benchmark::State& state) {
    const std::vector<uint8_t> source = Samples(kPixels * 3);
    std::vector<uint8_t> out(source.size());
    for (auto _ : state) {
        std::memcpy(out.data(), source.data(), source.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPixels));
}
BENCHMARK(CopyImage)->Unit(benchmark::kMillisecond);

// Through the loader as a host that decodes image after image does: into one DecodedImage,
// whose storage the first decode makes. With `fresh`, a new DecodedImage per decode.
void DecodeRaw(benchmark::State& state, uint32_t family, uint16_t components, bool fresh = false) {
    const DescriptorA a = Descriptor(family, components);
    const std::vector<uint8_t> image = Samples(kPixels * components);
    auto stream = ImageStream(a, image);
    const std::vector<uint8_t> blockB(DescriptorBSize, 0);
    stream->setKeepLog(false);
    neld::host::DecodedImage decoded;
    for (auto _ : state) {
        // The descriptors are served again from their start; the set-up itself puts the
        // image data back at its first byte.
        stream->SetPart(SelectDescriptorA,
                        std::span(reinterpret_cast<const uint8_t*>(&a), sizeof a));
        stream->SetPart(SelectDescriptorB, blockB);
        if (fresh) {
            decoded = TheFilter().DecodeImage(stream->io());
        } else {
            TheFilter().DecodeImage(stream->io(), decoded);
        }
        if (!decoded.ok()) {
            state.SkipWithError(decoded.Failure().c_str());
            return;
        }
        benchmark::DoNotOptimize(decoded.pixels.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPixels));
    neld::bench::CompareWith(state, "CopyImage");
}

// The filter's own share: the same entry points, with a host that looks at each row and
// keeps nothing, so that no collection of the rows is timed.
void OnRow(const uint8_t* row, uint64_t, uint64_t) {
    benchmark::DoNotOptimize(row[0]);
}

void FilterOnly(benchmark::State& state, uint32_t family, uint16_t components) {
    const NeldEntryTable& t = TheFilter().entries();
    const DescriptorA a = Descriptor(family, components);
    const std::vector<uint8_t> image = Samples(kPixels * components);
    auto stream = ImageStream(a, image);
    stream->setKeepLog(false);
    const std::vector<uint8_t> blockB(DescriptorBSize, 0);
    FilterProc* proc = t.allocProc();
    NeldHandle out = 0;
    t.localUp(0, &out, proc);
    t.setSoRtn(RoutineOutScanLine, reinterpret_cast<NeldRoutine>(&OnRow), proc);
    HostIO* io = stream->io();
    for (auto _ : state) {
        stream->SetPart(SelectDescriptorA,
                        std::span(reinterpret_cast<const uint8_t*>(&a), sizeof a));
        stream->SetPart(SelectDescriptorB, blockB);
        FileInfo info{};
        if (t.streamOpen(io, FileKindNeld, 0, &info, proc) != 0 || t.streamSection(io, proc) != 0 ||
            t.streamRead(io, proc) != 0) {
            state.SkipWithError("the image was not delivered");
            break;
        }
        t.streamClose(io, proc);
    }
    t.freeProc(proc);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPixels));
    neld::bench::CompareWith(state, "CopyImage");
}

void RgbFilterOnly(benchmark::State& state) {
    FilterOnly(state, FamilyRgb, 3);
}
BENCHMARK(RgbFilterOnly)->Unit(benchmark::kMillisecond);
void CmykFilterOnly(benchmark::State& state) {
    FilterOnly(state, FamilyCmyk, 4);
}
BENCHMARK(CmykFilterOnly)->Unit(benchmark::kMillisecond);
void LabFilterOnly(benchmark::State& state) {
    FilterOnly(state, FamilyLab, 3);
}
BENCHMARK(LabFilterOnly)->Unit(benchmark::kMillisecond);

void Rgb(benchmark::State& state) {
    DecodeRaw(state, FamilyRgb, 3);
}
BENCHMARK(Rgb)->Unit(benchmark::kMillisecond);
void RgbFreshImage(benchmark::State& state) {
    DecodeRaw(state, FamilyRgb, 3, true);
}
BENCHMARK(RgbFreshImage)->Unit(benchmark::kMillisecond);
void Cmyk(benchmark::State& state) {
    DecodeRaw(state, FamilyCmyk, 4);
}
BENCHMARK(Cmyk)->Unit(benchmark::kMillisecond);
void Lab(benchmark::State& state) {
    DecodeRaw(state, FamilyLab, 3);
}
BENCHMARK(Lab)->Unit(benchmark::kMillisecond);

} // namespace
