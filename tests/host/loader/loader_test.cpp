// The loader's collection and read protocol, against a stand-in filter whose behaviour each
// test scripts. The real library goes through the loader in the integration tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "host/loader/loader.h"
#include "host/stream/memory_stream.h"
#include "neld/host_services.h"

namespace {

using neld::host::DecodedImage;
using neld::host::DecodeOptions;
using neld::host::Filter;

// The defaults describe a filter that succeeds with 4 unmasked rows of 3 pixels. Read builds its
// rows in fixed arrays, so keep width at 4 or less, and at 3 or less when masked.
struct Script {
    uint32_t width = 3;
    uint32_t height = 4;
    bool masked = false;
    NeldStatus sectionStatus = 0;
    // Compared with the number of the next row, which starts at 0, so -1 never matches.
    int bailOutAtRow = -1;
    // The open takes a block of the host's, as a filter's set-up would, then bails out.
    bool bailOutInOpen = false;
    bool readDoesNothing = false;
};

// Not guarded by a lock: a test sets it before it decodes, and nothing may change it while threads
// are decoding. The counters below are atomic because those threads do update them.
Script script;
std::atomic<int> liveInstances{0};
std::atomic<int> closes{0};
std::atomic<int> seeks{0};
std::atomic<int> liveBlocks{0};

// The state of one open filter, which the loader sees only as an opaque FilterProc pointer.
// AllocProc creates it and FreeProc deletes it.
struct Instance {
    // Indexed directly by routine id with no bounds check, so an id the loader registers must be
    // below 160.
    NeldRoutine routines[160] = {};
    // Handed back as the last two arguments of each callback, which is how the host side can tell
    // which decode a call belongs to.
    uint64_t user1 = 0, user2 = 0;
    // The next row to deliver. It lives here and not in Read, so a later read call carries on
    // where the one before stopped.
    uint32_t next = 0;
    uint32_t saved = 0;
    NeldHandle block = 0; // released by the close
};

Instance& Of(FilterProc* proc) {
    return *reinterpret_cast<Instance*>(proc);
}

// The stored pointer is cast back to Fn unchecked, so Fn must be the type the loader registered
// under that id. The routine must have been set, too: a null entry would be called as it is.
template <typename Fn, typename... Args>
auto CallRoutine(Instance& in, uint32_t id, Args... args) {
    return reinterpret_cast<Fn>(in.routines[id])(args..., in.user1, in.user2);
}

FilterProc* AllocProc() {
    ++liveInstances;
    return reinterpret_cast<FilterProc*>(new Instance);
}
void FreeProc(FilterProc* proc) {
    --liveInstances;
    delete &Of(proc);
}
void LocalUp(NeldHandle handle, NeldHandle* out, FilterProc*) {
    *out = handle;
}
void SetSoRtn(uint32_t id, NeldRoutine routine, FilterProc* proc) {
    Of(proc).routines[id] = routine;
}
void SetUser(uint64_t a, uint64_t b, FilterProc* proc) {
    Of(proc).user1 = a;
    Of(proc).user2 = b;
}
NeldStatus Open(HostIO*, uint32_t kind, uint64_t, FileInfo*, FilterProc* proc) {
    if (script.bailOutInOpen) {
        // The block is stored in the instance before the bail-out, so that Close can find and
        // release it when the open never completes.
        Of(proc).block = SYSNativeAlloc(64);
        ++liveBlocks;
        UTBailOutEx(BailOutNoDictionaryMemory, 0, 0);
    }
    return kind == FileKindNeld ? 0 : NeldErrData;
}
NeldStatus Section(HostIO*, FilterProc* proc) {
    Instance& in = Of(proc);
    // Fails before anything is announced, so such a decode has no section type, header or palette.
    if (script.sectionStatus != 0) {
        return script.sectionStatus;
    }
    CallRoutine<OutSectionTypeFn>(in, RoutineOutSectionType, 4, 0, 0);
    const BitmapHeader header{52,
                              BitmapKindGray,
                              script.width,
                              script.height,
                              script.width,
                              1,
                              8,
                              1,
                              0,
                              0,
                              script.masked ? 1u : 0u,
                              0,
                              0};
    CallRoutine<OutBitmapHeaderFn>(in, RoutineOutBitmapHeader, &header);
    CallRoutine<OutPaletteBeginFn>(in, RoutineOutPaletteBegin);
    // Palette components are signed here; the collector is expected to keep their low 8 bits, so
    // -1, -128, 0 arrive as 255, 128, 0.
    CallRoutine<OutPaletteEntryFn>(in, RoutineOutPaletteEntry, -1, -128, 0);
    CallRoutine<OutPaletteEndFn>(in, RoutineOutPaletteEnd);
    return 0;
}
NeldStatus Read(HostIO*, FilterProc* proc) {
    Instance& in = Of(proc);
    if (script.readDoesNothing) {
        return 0;
    }
    for (;;) {
        // Tested before the row is sent: a value of 2 delivers rows 0 and 1 and then bails out.
        if (static_cast<int>(in.next) == script.bailOutAtRow) {
            UTBailOutEx(BailOutNoDictionaryMemory, 0, 0);
        }
        // The first byte is the row number, so a test can tell rows apart and spot a lost or
        // repeated one. It wraps after row 255. For 3 pixels the 0xEE falls in the padding that
        // brings the row to 4 bytes.
        uint8_t row[4] = {static_cast<uint8_t>(in.next), 1, 2, 0xEE};
        uint8_t mask[3] = {255, 0, static_cast<uint8_t>(in.next)};
        if (script.masked) {
            CallRoutine<OutScanLineMaskedFn>(in, RoutineOutScanLineMasked, row, mask, 1);
        } else {
            CallRoutine<OutScanLineFn>(in, RoutineOutScanLine, row);
        }
        // The last row is followed by a break of type 2, whose answer is ignored, and the others
        // by type 8. Only there can the host stop the read, by answering 1 in the low 16 bits.
        if (++in.next == script.height) {
            CallRoutine<OutBreakFn>(in, RoutineOutBreak, 2, 0);
            return 0;
        }
        if ((CallRoutine<OutBreakFn>(in, RoutineOutBreak, 8, 0) & 0xFFFF) == 1) {
            return 0;
        }
    }
}
// Saving a position takes two steps: Tell copies the row number to `saved`, and GetData hands it
// out. Restoring goes the other way, SetData and then Seek, and `next` changes only in the Seek.
NeldStatus Tell(HostIO*, FilterProc* proc) {
    Of(proc).saved = Of(proc).next;
    return 0;
}
void GetData(void* dst, FilterProc* proc) {
    std::memcpy(dst, &Of(proc).saved, 4);
    // Fills 8 bytes in all, the row number and four zeros, so dst must have room for 8.
    std::memset(static_cast<uint8_t*>(dst) + 4, 0, 4);
}
void SetData(const void* src, FilterProc* proc) {
    std::memcpy(&Of(proc).saved, src, 4);
}
NeldStatus Seek(HostIO*, FilterProc* proc) {
    ++seeks;
    Of(proc).next = Of(proc).saved;
    return 0;
}
NeldStatus Close(HostIO*, FilterProc* proc) {
    ++closes;
    // The block is there only after an open that bailed out; other closes have nothing to give
    // back.
    if (Of(proc).block != 0) {
        SYSNativeFree(Of(proc).block);
        Of(proc).block = 0;
        --liveBlocks;
    }
    return 0;
}

// Value-initialised, so entries not filled in below are null.
NeldEntryTable StandIn() {
    NeldEntryTable t{};
    t.allocProc = AllocProc;
    t.freeProc = FreeProc;
    t.localUp = LocalUp;
    t.setSoRtn = SetSoRtn;
    t.setUser = SetUser;
    t.streamOpen = Open;
    t.streamSection = Section;
    t.streamRead = Read;
    t.streamTell = Tell;
    t.getData = GetData;
    t.setData = SetData;
    t.streamSeek = Seek;
    t.streamClose = Close;
    return t;
}

class LoaderTest : public ::testing::Test {
protected:
    // The script and counters are globals that outlast a test, so each one starts again from the
    // defaults. liveBlocks is left alone: it should already be back at 0.
    void SetUp() override {
        script = Script{};
        closes = 0;
        seeks = 0;
    }
    // The filter member still exists at this point, so the count is 0 only if each decode freed
    // its own instance.
    void TearDown() override { EXPECT_EQ(liveInstances, 0); }

    Filter filter{StandIn()};
    neld::host::MemoryStream stream;
};

TEST_F(LoaderTest, CollectsTheAnnouncementAndTheRowsOfOneRead) {
    const DecodedImage image = filter.DecodeImage(stream.io());
    ASSERT_TRUE(image.ok()) << image.Failure();
    EXPECT_EQ(image.Failure(), "");
    // With default options nothing asks the filter to stop, so all four rows come in a single
    // read.
    EXPECT_EQ(image.readCalls, 1u);
    EXPECT_EQ(image.sectionTypes, std::vector<int32_t>{4});
    ASSERT_TRUE(image.header);
    EXPECT_EQ(image.header->bitmapWidth, 3u);
    EXPECT_EQ(image.palette, (std::vector<std::array<uint8_t, 3>>{{255, 128, 0}}));
    // Three 8-bit pixels padded to a multiple of 4 bytes; the padding byte is kept, as the 0xEE in
    // row 3 shows.
    EXPECT_EQ(image.rowBytes, 4u);
    ASSERT_EQ(image.rowCount, 4u);
    EXPECT_EQ(std::vector(image.Row(3).begin(), image.Row(3).end()),
              (std::vector<uint8_t>{3, 1, 2, 0xEE}));
    EXPECT_FALSE(image.hasMask());
    EXPECT_EQ(closes, 1);
}

TEST_F(LoaderTest, MaskRowsHaveOneBytePerPixelUnlessTold) {
    script.masked = true;
    DecodedImage image = filter.DecodeImage(stream.io());
    ASSERT_EQ(image.maskRowCount, 4u);
    EXPECT_EQ(image.maskRowBytes, 3u);
    EXPECT_EQ(std::vector(image.MaskRow(2).begin(), image.MaskRow(2).end()),
              (std::vector<uint8_t>{255, 0, 2}));
    EXPECT_EQ(image.maskForms, (std::vector<int32_t>{1, 1, 1, 1}));

    DecodeOptions options;
    // Overrides the width of 3 pixels: four rows of 2 bytes make the 8 bytes expected below.
    options.maskRowBytes = 2;
    image = filter.DecodeImage(stream.io(), options);
    EXPECT_EQ(image.mask.size(), 8u);
}

// One DecodedImage serves image after image: each decode starts from nothing, whatever the
// one before it left, and one that fits the storage already there reuses it.
TEST_F(LoaderTest, ADecodedImageUsedAgainHoldsOnlyTheNewImage) {
    struct Step {
        const char* name;
        uint32_t width;
        uint32_t height;
        bool masked;
        NeldStatus sectionStatus;
    };
    // The order matters: an unmasked image after a masked one would show a leftover mask, the
    // failed section a leftover header or rows, and the sizes go both down and up.
    const Step steps[] = {
        {"masked 3 x 4", 3, 4, true, 0},    {"unmasked 1 x 2", 1, 2, false, 0},
        {"failed section", 3, 4, false, 9}, {"masked 2 x 6", 2, 6, true, 0},
        {"unmasked 3 x 4", 3, 4, false, 0},
    };
    DecodedImage reused;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        script = Script{};
        script.width = step.width;
        script.height = step.height;
        script.masked = step.masked;
        script.sectionStatus = step.sectionStatus;
        // A decode into a new object gives the expected values, so the two are compared field by
        // field without spelling out each result.
        const DecodedImage fresh = filter.DecodeImage(stream.io());
        filter.DecodeImage(stream.io(), reused);
        EXPECT_EQ(reused.ok(), fresh.ok());
        EXPECT_EQ(reused.Failure(), fresh.Failure());
        EXPECT_EQ(reused.sectionStatus, fresh.sectionStatus);
        EXPECT_EQ(reused.readCalls, fresh.readCalls);
        EXPECT_EQ(reused.sectionTypes, fresh.sectionTypes);
        EXPECT_EQ(reused.header.has_value(), fresh.header.has_value());
        EXPECT_EQ(reused.palette, fresh.palette);
        EXPECT_EQ(reused.rowBytes, fresh.rowBytes);
        EXPECT_EQ(reused.rowCount, fresh.rowCount);
        EXPECT_EQ(reused.pixels, fresh.pixels);
        EXPECT_EQ(reused.maskRowCount, fresh.maskRowCount);
        EXPECT_EQ(reused.mask, fresh.mask);
        EXPECT_EQ(reused.maskForms, fresh.maskForms);
    }
    script = Script{};
    // The first decode lets the storage settle at the size of this image; the second, of the same
    // size, must then keep the same address.
    filter.DecodeImage(stream.io(), reused);
    const uint8_t* storage = reused.pixels.data();
    filter.DecodeImage(stream.io(), reused);
    EXPECT_EQ(reused.pixels.data(), storage);
    EXPECT_EQ(reused.rowCount, 4u);
}

TEST_F(LoaderTest, ReadsAgainAfterAskingToStopAndRestoresThePosition) {
    DecodeOptions options;
    // Stopping after each of the 4 rows takes 4 read calls, with the position restored before each
    // but the first, hence 3 seeks.
    options.rowsPerRead = 1;
    options.savePosition = true;
    const DecodedImage image = filter.DecodeImage(stream.io(), options);
    ASSERT_TRUE(image.ok()) << image.Failure();
    EXPECT_EQ(image.readCalls, 4u);
    EXPECT_EQ(seeks, 3);
    ASSERT_EQ(image.rowCount, 4u);
    for (uint32_t r = 0; r < 4; ++r) {
        EXPECT_EQ(image.Row(r)[0], r);
    }
}

TEST_F(LoaderTest, FailuresStopTheDecodeAndStillCloseWhatWasOpened) {
    struct Case {
        const char* name;
        Script script;
        uint32_t fileKind;
        int closes;
        const char* failure;
    };
    Script failedSection;
    failedSection.sectionStatus = 9;
    Script bailOut;
    bailOut.bailOutAtRow = 2;
    Script stuck;
    stuck.readDoesNothing = true;
    Script openBailOut;
    openBailOut.bailOutInOpen = true;
    // A refused open expects no close, yet a bail-out inside the open expects one, because the
    // filter may already hold blocks by then. The stuck filter reports success without a row or a
    // final break, so the loader must give up after that call rather than repeat it for ever.
    const Case cases[] = {
        {"refused", Script{}, 1610, 0, "the filter refused the stream (status 9)"},
        {"section", failedSection, FileKindNeld, 1, "the section set-up failed with status 9"},
        {"bail-out", bailOut, FileKindNeld, 1, "the filter bailed out with code 30"},
        {"stuck", stuck, FileKindNeld, 1, "the section did not end after 1 read calls"},
        {"bail-out in the open", openBailOut, FileKindNeld, 1,
         "the filter bailed out with code 30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script = c.script;
        closes = 0;
        DecodeOptions options;
        options.fileKind = c.fileKind;
        const DecodedImage image = filter.DecodeImage(stream.io(), options);
        EXPECT_FALSE(image.ok());
        EXPECT_EQ(image.Failure(), c.failure);
        EXPECT_EQ(closes, c.closes);
        EXPECT_EQ(liveBlocks, 0); // what the open took, the close gave back
    }
    EXPECT_EQ(liveInstances, 0);
}

TEST_F(LoaderTest, SeveralThreadsDecodeAtOnce) {
    script.height = 200;
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            neld::host::MemoryStream own;
            DecodeOptions options;
            // 200 rows at 7 a read make 28 full reads and a last one of 4, so each thread stops
            // and resumes many times while the others run.
            options.rowsPerRead = 7;
            // The filter is shared, while the stream, the options and the image belong to the
            // thread; row state is kept apart by the instance.
            const DecodedImage image = filter.DecodeImage(own.io(), options);
            if (image.ok() && image.rowCount == 200 && image.Row(199)[0] == 199) {
                ++good;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(good, 4);
}

TEST(Loader, ALibraryThatCannotBeLoadedIsNamed) {
    try {
        // The constructor itself must throw, with the path in its message; getting past it fails
        // the test.
        Filter missing("/nonexistent/libneld.so");
        FAIL() << "loaded a missing library";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/libneld.so"), std::string::npos);
    }
}

} // namespace
