// The host's whole-page JBIG2 decoding: an embedded stream through the choice of path and the
// page decoder, as the PDF host runs them. Input: the stream.
#include "fuzz_host.h"
#include "host/t88/encoder.h"
#include "host/t88/halftone_encoder.h"
#include "host/t88/jbig2_path.h"
#include "host/t88/page_decoder.h"

namespace {

using neld::fuzz::Seed;
using namespace neld::host::t88;

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> stream(data, size);
    // Pages are bounded by their declared size; large ones are slow under the sanitizers,
    // so the fuzzer keeps to small ones (the choice reads the page size).
    const PathChoice choice = ChoosePath(stream);
    if (uint64_t{choice.width} * (choice.height == 0xFFFFFFFF ? 1024 : choice.height) >
        (uint64_t{1} << 20)) {
        return 0;
    }
    try {
        const Bitmap page = DecodeEmbeddedPage(stream);
        if (choice.path == Jbig2Path::Filter) {
            StreamForFilter(stream);
        }
        (void)page;
    } catch (const DecodeError&) {
    }
    return 0;
}

std::vector<Seed> NeldFuzzSeeds() {
    std::vector<Bitmap> patterns;
    for (uint32_t level = 0; level < 5; ++level) {
        Bitmap p(2, 2);
        for (uint32_t i = 0; i < level && i < 4; ++i) {
            p.Set(i % 2, i / 2, 1);
        }
        patterns.push_back(std::move(p));
    }
    HalftoneGrid grid{8, {}, 5, 2 * 256, 0};
    for (uint32_t i = 0; i < 48; ++i) {
        grid.gray.push_back(i % 5);
    }
    std::vector<uint8_t> halftone =
        SegmentBytes(0, PageInformation, 1, {}, PageInformationData(16, 12));
    Append(halftone, SegmentBytes(1, 16, 1, {}, PatternDictionarySegmentData(patterns)));
    Append(halftone, SegmentBytes(2, 23, 1, {1}, HalftoneRegionSegmentData(16, 12, 0, 0, grid)));
    Bitmap region(20, 9);
    for (uint32_t y = 0; y < region.height(); ++y) {
        region.Set((y * 3) % region.width(), y, 1);
    }
    std::vector<uint8_t> xored = GenericRegionSegmentData(region, 2, 1);
    xored[16] = 2;
    std::vector<uint8_t> generic = EmbeddedPage(region);
    Append(generic, SegmentBytes(2, ImmediateLosslessGenericRegion, 1, {}, xored));
    return {{"halftone", halftone}, {"generic-xor", generic}};
}
