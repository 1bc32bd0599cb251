// The tool's own commands with the Nth allocation failing: operator new of this program fails
// once, on the call a run arms, for every call a whole run makes. Whatever fails must come out
// as a reason on stderr and an exit status, never as an exception that leaves the command (a
// crash in the program) nor as success, and under the leak checker no run may leave a block behind.
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>

#include <gtest/gtest.h>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "host/jasper/testing/jpeg2000_fixtures.h"
#include "host/t88/encoder.h"
#include "tools/neld/commands.h"
#include "tools/neld/options.h"
#include "tools/sample/pdf_builder.h"

namespace {

// 0: nothing fails; n: the nth allocation counted from the arming fails.
std::atomic<uint64_t> gFailAt{0};
std::atomic<uint64_t> gCounted{0};

// qpdf's destructor allocates as it takes a document apart, and no program survives a failure
// there (qpdf's own): an allocation made below it is never the one that fails.
struct CodeRange {
    uintptr_t begin = 0;
    uintptr_t end = 0;
};
CodeRange gQpdfDestructor;

CodeRange RangeOf(const char* symbol) {
    void* address = dlsym(RTLD_DEFAULT, symbol);
    Dl_info info{};
    void* found = nullptr;
    if (address == nullptr || dladdr1(address, &info, &found, RTLD_DL_SYMENT) == 0 ||
        found == nullptr) {
        return {};
    }
    const auto* entry = static_cast<const ElfW(Sym)*>(found);
    const auto begin = reinterpret_cast<uintptr_t>(address);
    return {begin, begin + entry->st_size};
}

bool BelowQpdfDestructor() {
    void* frames[128];
    const int count = backtrace(frames, 128);
    for (int i = 0; i < count; ++i) {
        const auto at = reinterpret_cast<uintptr_t>(frames[i]);
        if (at >= gQpdfDestructor.begin && at < gQpdfDestructor.end) {
            return true;
        }
    }
    return false;
}

} // namespace

#ifdef __SANITIZE_ADDRESS__
// qpdf leaks blocks of its own when one of its allocations fails (a program of qpdf alone shows
// it), so blocks that qpdf allocated are left out of the leak check.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqpdf.so\n";
}
// Each run's check would list the suppression again.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif

// The nothrow forms are replaced too, counting and failing alike: the sanitizers provide their
// own, and no block of theirs may reach the free below.
void* operator new(std::size_t size) {
    if (void* p = operator new(size, std::nothrow)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    const uint64_t at = gFailAt.load(std::memory_order_relaxed);
    if (at != 0 && gCounted.fetch_add(1, std::memory_order_relaxed) + 1 == at &&
        !BelowQpdfDestructor()) {
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace neld::testing {
namespace {

namespace fs = std::filesystem;

struct ArmedRun {
    int status = 0;
    std::string err;
    bool escaped = false; // an exception left the command
};

// Whether any block is left that nothing points to; false without a leak checker.
bool Leaked() {
#ifdef __SANITIZE_ADDRESS__
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

ArmedRun RunArmed(const std::vector<std::string>& args, uint64_t failAt) {
    const tool::Options o = tool::ParseOptions(args);
    std::ostringstream out, err;
    ArmedRun r;
    // Each run starts from nothing, so that it makes the same calls as the run that recorded
    // them (an earlier run's manifest and files would be read).
    fs::remove_all(o.output);
    gCounted = 0;
    gFailAt = failAt;
    try {
        r.status = o.command == tool::Command::Decode ? tool::RunDecode(o, out, err)
                                                      : tool::RunExtract(o, out, err, false);
    } catch (...) {
        r.escaped = true;
    }
    gFailAt = 0;
    r.err = err.str();
    return r;
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

fs::path Folder() {
    auto dir = fs::temp_directory_path() / ("neld-tool-allocation-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

std::vector<std::vector<std::string>> Commands(const fs::path& dir) {
    host::t88::Bitmap page(40, 24);
    for (uint32_t y = 0; y < 24; ++y) {
        for (uint32_t x = 0; x < 40; ++x) {
            page.Set(x, y, (x * y) % 5 == 0 ? 1 : 0);
        }
    }
    WriteBytes(dir / "page.jb2", host::t88::Jbig2FileOfPage(page));
    WriteBytes(dir / "image.jp2",
               MakeJpeg2000(MakeRecipe(24, 16, 3, 8, Container::Jp2, EnumSrgb)).bytes);
    // Tiled YCbCr: its rows are decoded a row of tiles at a time and converted as they are read.
    Jpeg2000Recipe tiled = MakeRecipe(24, 16, 3, 8, Container::Jp2, EnumSycc);
    tiled.tileSize = 8;
    WriteBytes(dir / "tiled.jp2", MakeJpeg2000(tiled).bytes);
    // A raw image, one with a soft mask and a JBIG2 page, the raw ones Flate-encoded.
    sample::PdfBuilder b;
    const std::string grey = "/ColorSpace /DeviceGray /BitsPerComponent 8";
    auto mask =
        b.Image("<< /Width 4 /Height 2 " + grey + " >>", "\x10\x80\xff\x00\x40\x50\x60\x70");
    auto masked =
        b.Image("<< /Width 4 /Height 2 " + grey + " >>", "\x10\x20\x30\x40\x50\x60\x70\x80");
    masked.getDict().replaceKey("/SMask", mask);
    const auto jbig2 = host::t88::EmbeddedPage(page);
    b.Page({b.Image("<< /Width 3 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>",
                    std::string(18, '\x7f')),
            masked,
            b.Image("<< /Width 40 /Height 24 /ColorSpace /DeviceGray /BitsPerComponent 1 "
                    "/Filter /JBIG2Decode >>",
                    std::string(jbig2.begin(), jbig2.end()))});
    b.Write((dir / "images.pdf").string(), true);
    const std::string png = (dir / "out.png").string();
    return {
        {"decode", (dir / "page.jb2").string(), png, "--force"},
        {"decode", (dir / "image.jp2").string(), png, "--force"},
        {"decode", (dir / "tiled.jp2").string(), png, "--force"},
        {"extract", (dir / "images.pdf").string(), "-o", (dir / "out").string(), "--force"},
    };
}

TEST(ToolAllocations, EveryFailedAllocationComesOutAsAReasonAndLeavesNothing) {
    gQpdfDestructor = RangeOf("_ZN4QPDFD1Ev");
    ASSERT_NE(gQpdfDestructor.begin, 0U) << "qpdf's destructor is not found";
    const fs::path dir = Folder();
    for (const auto& args : Commands(dir)) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const ArmedRun base = RunArmed(args, UINT64_MAX);
        ASSERT_EQ(base.status, 0) << base.err;
        const uint64_t calls = gCounted;
        ASSERT_GT(calls, 0U);
        ASSERT_FALSE(Leaked()) << "a run where nothing fails leaves blocks";
        // Every call where there are few, an even spread of a thousand where there are many.
        const uint64_t step = std::max<uint64_t>(1, calls / 1000);
        for (uint64_t nth = 1; nth <= calls; nth += step) {
            const ArmedRun r = RunArmed(args, nth);
            ASSERT_FALSE(r.escaped) << "allocation " << nth << " of " << calls;
            if (r.status != 0) {
                EXPECT_NE(r.err.find("neld: "), std::string::npos)
                    << "allocation " << nth << " of " << calls << ": status " << r.status
                    << " without a reason";
            }
            // Memory that ran out is said so, and is never taken for damage to the file (qpdf
            // repairs an object it could not read for want of memory, and goes on).
            EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos)
                << "allocation " << nth << " of " << calls << ": " << r.err;
            if (r.err.find("out of memory") != std::string::npos) {
                EXPECT_NE(r.status, 0) << "allocation " << nth << " of " << calls << ": " << r.err;
            }
        }
        // One check for all the runs, whose cost is a scan of the heap: the report above names
        // where the blocks were allocated.
        ASSERT_FALSE(Leaked()) << "runs with a failing allocation leave blocks";
    }
    fs::remove_all(dir);
}

} // namespace
} // namespace neld::testing
