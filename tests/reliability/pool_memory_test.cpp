// What the jobs of `neld extract` hold at once, counted by this program's operator new: images
// prepared and waiting for a worker count against the memory budget as decodes do, so that
// eight jobs over many images stay within a small budget, and an image that needs more than its
// dictionary said waits for its memory rather than overcommit or deadlock.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <sstream>

#include <gtest/gtest.h>

#include "tools/neld/commands.h"
#include "tools/neld/memory_budget.h"
#include "tools/neld/options.h"
#include "tools/sample/pdf_builder.h"

namespace {

std::atomic<int64_t> gLive{0};
std::atomic<int64_t> gPeak{0};

void Count(int64_t bytes) {
    const int64_t live = gLive.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    int64_t peak = gPeak.load(std::memory_order_relaxed);
    while (live > peak && !gPeak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

} // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    Count(static_cast<int64_t>(malloc_usable_size(p)));
    return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) {
        Count(static_cast<int64_t>(malloc_usable_size(p)));
    }
    return p;
}
void operator delete(void* p) noexcept {
    if (p != nullptr) {
        Count(-static_cast<int64_t>(malloc_usable_size(p)));
        std::free(p);
    }
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    operator delete(p);
}

namespace neld::testing {
namespace {

namespace fs = std::filesystem;
using sample::Deflate;
using sample::HexText;

std::string Samples(size_t count, int seed) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 1536 * 13 + seed) & 0xFF);
    }
    return bytes;
}

struct ExtractRun {
    int status = 0;
    std::string err;
    int64_t peakAbove = 0; // the most this program's operator new held above its start
};

ExtractRun Extract(const fs::path& pdf, const fs::path& out, const std::string& jobs,
                   const std::string& budget) {
    const tool::Options o = tool::ParseOptions({"extract", pdf.string(), "-o", out.string(), "-j",
                                                jobs, "-m", budget, "-z", "9", "--no-progress"});
    std::ostringstream sink, err;
    const int64_t start = gLive.load();
    gPeak = start;
    ExtractRun r;
    r.status = tool::RunExtract(o, sink, err, false);
    r.peakAbove = gPeak.load() - start;
    r.err = err.str();
    return r;
}

constexpr int kImages = 24;

// Images whose soft masks (1 MiB each) are read whole when they are prepared, quickly, so that
// each holds its mask from its preparation to the end of its decode; one whose soft mask is far
// larger than the image (its dictionary says little of what it needs); and a large Flate image,
// inflated as it is read, whose dictionary's size is more than the whole budget.
fs::path MakePdf(const fs::path& dir) {
    sample::PdfBuilder b;
    std::vector<QPDFObjectHandle> images;
    const std::string gray =
        "<< /Width 1024 /Height 1024 /ColorSpace /DeviceGray /BitsPerComponent 8 >>";
    for (int i = 0; i < kImages; ++i) {
        auto image = b.Image(gray, Samples(1024 * 1024, i));
        image.getDict().replaceKey("/SMask", b.Image(gray, Samples(1024 * 1024, i + 100)));
        images.push_back(image);
    }
    auto mask = b.Image("<< /Width 1024 /Height 1024 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                        "/Filter [/ASCIIHexDecode /FlateDecode] >>",
                        HexText(Deflate(Samples(1024 * 1024, 5))));
    auto masked = b.Image("<< /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                          Samples(64, 1));
    masked.getDict().replaceKey("/SMask", mask);
    images.push_back(masked);
    images.push_back(
        b.Image("<< /Width 2048 /Height 2048 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                "/Filter /FlateDecode >>",
                Deflate(Samples(2048 * 2048 * 3, 3))));
    b.Page(images);
    const fs::path pdf = dir / "many.pdf";
    b.Write(pdf.string());
    return pdf;
}

TEST(PoolMemory, ReservationsNeverWaitAndGrowOnlyIntoWhatIsFree) {
    tool::MemoryBudget budget(100);
    auto estimate = budget.TryReserve(1000); // more than the whole: the whole
    ASSERT_TRUE(estimate.has_value());
    EXPECT_EQ(estimate->bytes(), 100U);
    EXPECT_FALSE(budget.TryReserve(1).has_value());
    EXPECT_TRUE(estimate->Resize(30)); // settled to a smaller need: the rest is free again
    auto other = budget.TryReserve(60);
    ASSERT_TRUE(other.has_value());
    EXPECT_FALSE(estimate->Resize(50)); // 30 + 60 held; 20 more does not fit
    EXPECT_EQ(estimate->bytes(), 30U);
    EXPECT_TRUE(estimate->Resize(40));
    other.reset(); // an image done gives its memory back
    EXPECT_TRUE(estimate->Resize(100));
    *estimate = *budget.TryReserve(0); // replaced: what it held is given back
    EXPECT_TRUE(budget.TryReserve(100).has_value());
}

// An image's PNG threads grow to its share of the processors only as far as its reservation can
// grow to hold their bands now; it never waits for that, and never gives back what it holds.
TEST(PoolMemory, PngThreadsGrowOnlyAsFarAsTheirMemoryFits) {
    DescriptorA d{};
    d.width = 2000; // 6000-byte RGB rows: 43 rows a band, 47 bands
    d.height = 2000;
    d.bitsPerComponent = 8;
    d.componentCount = 3;
    d.imageEncoding = EncodingRaw3;
    auto need = [&](unsigned threads) { return tool::NeedOf(tool::HoldingOf(d), threads).bytes; };
    ASSERT_LT(need(1), need(4));
    ASSERT_LT(need(4), need(8));

    struct Case {
        const char* name;
        uint64_t free; // beside the image's own reservation for one thread
        unsigned wanted, threads;
    };
    const Case cases[] = {
        {"room for all", need(8) - need(1), 8, 8},
        {"room for four", need(4) - need(1) + 1, 8, 4},
        {"room for none more", need(2) - need(1) - 1, 8, 1},
        {"no more wanted", need(8), 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tool::MemoryBudget budget(need(1) + c.free);
        auto memory = budget.TryReserve(need(1));
        ASSERT_TRUE(memory.has_value());
        EXPECT_EQ(tool::GrowPngThreads(*memory, tool::HoldingOf(d), 1, c.wanted), c.threads);
        EXPECT_EQ(memory->bytes(), need(c.threads));
    }

    // A reservation already larger than the need (the estimate it was made from) is kept.
    tool::MemoryBudget budget(need(8) * 2);
    auto memory = budget.TryReserve(need(8) * 2);
    EXPECT_EQ(tool::GrowPngThreads(*memory, tool::HoldingOf(d), 1, 8), 8U);
    EXPECT_EQ(memory->bytes(), need(8) * 2);
}

TEST(PoolMemory, WaitingImagesCountAgainstTheBudget) {
    const fs::path dir =
        fs::temp_directory_path() / ("neld-pool-memory-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path pdf = MakePdf(dir);
    constexpr int64_t kBudget = 6 << 20;
    const ExtractRun r = Extract(pdf, dir / "out", "8", "6M");
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < kImages + 2; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p001-%03d.png", i);
        EXPECT_TRUE(fs::exists(dir / "out" / name)) << name;
    }
    // Besides what the budget counts: the document, and what a preparation holds for a moment
    // (qpdf's copy of a mask before the image takes it). With the waiting images uncounted, the
    // queue (two images a job) holds their masks, 16 MiB.
    EXPECT_LT(r.peakAbove, kBudget + (2 << 20)) << "held at most " << (r.peakAbove >> 10) << " KiB";
    fs::remove_all(dir);
}

} // namespace
} // namespace neld::testing
