// Standalone image files, as `neld decode` takes them: a JBIG2 file (its first page) or a
// JPEG 2000 file (JP2 or a raw codestream), prepared by the PDF host, decoded by the filter and
// made into a picture. Input: the file.
#include <exception>

#include "fuzz_host.h"
#include "host/image/standalone.h"
#include "host/jasper/messages.h"
#include "host/jasper/testing/jpeg2000_fixtures.h"
#include "host/t88/encoder.h"
#include "tools/neld/runner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    neld::host::SetJasperMessageSink([](std::string_view) {});
    const neld::fuzz::HostMemoryMark mark;
    try {
        auto prepared = neld::host::PrepareStandalone({data, data + size});
        const DescriptorA& d = prepared->descriptor();
        // A page or an image may declare any size; like a host with a budget, this one takes
        // those it can decode in a fuzzer's time.
        if (uint64_t{d.width} * d.height > neld::fuzz::kPixelBudget) {
            return 0;
        }
        (void)neld::tool::RunPrepared(std::move(prepared), neld::fuzz::LinkedFilter(),
                                      neld::tool::Depth::Picture);
    } catch (const std::exception&) {
        // A named failure, as `neld decode` reports it.
    }
    mark.Check("by the file");
    return 0;
}

std::vector<neld::fuzz::Seed> NeldFuzzSeeds() {
    using neld::fuzz::Seed;
    using namespace neld::host::t88;
    using namespace neld::testing;
    Bitmap page(40, 24);
    for (uint32_t y = 0; y < page.height(); ++y) {
        for (uint32_t x = 0; x < page.width(); ++x) {
            page.Set(x, y, (x * y / 7 + x) % 3 == 0 ? 1 : 0);
        }
    }
    std::vector<Seed> seeds = {
        {"jbig2-arith", Jbig2FileOfPage(page)},
        {"jbig2-tpgdon", Jbig2FileOfPage(page, {false, true})},
        {"jbig2-mmr", Jbig2FileOfPage(page, {true, false})},
    };
    auto recipe = [](uint32_t n, uint32_t prec, Container c, uint32_t space) {
        return MakeRecipe(24, 16, n, prec, c, space, {});
    };
    seeds.push_back({"jp2-rgb", MakeJpeg2000(recipe(3, 8, Container::Jp2, EnumSrgb)).bytes});
    seeds.push_back({"jp2-gray-alpha",
                     MakeJpeg2000(WithOpacity(recipe(1, 8, Container::Jp2, EnumGreyscale))).bytes});
    seeds.push_back({"j2k-cmyk", MakeJpeg2000(recipe(4, 8, Container::Codestream, 0)).bytes});
    return seeds;
}
