// Opening, positioning and closing a stream on an instance.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/platform/memory.h"
#include "host/stream/memory_stream.h"
#include "interface/filter_proc.h"
#include "interface/routine_table.h"
#include "interface/stream_lifecycle.h"
#include "neld/host_services.h"
#include "support/recording_host.h"

namespace {

using neld::host::CurrentMemoryStats;
using neld::host::DerivedKinds;
using neld::host::MemoryStream;
using neld::host::Stream;
using neld::test::RecordingHost;

std::vector<uint8_t> Snapshot(const void* p, std::size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(bytes, bytes + size);
}

class StreamLifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Leftovers of an earlier stream everywhere in the per-stream part.
        std::memset(proc, 0xA5, PerStreamSize);
        std::memset(&info, 0xC3, sizeof info);
    }
    RecordingHost host;
    FilterProc* proc = host.proc();
    MemoryStream stream;
    FileInfo info{};
};

TEST_F(StreamLifecycleTest, OpenRefusesOtherKindsAndTouchesNothing) {
    const auto procBefore = Snapshot(proc, sizeof *proc);
    const auto infoBefore = Snapshot(&info, sizeof info);
    for (uint32_t kind : {0u, 1608u, 1610u, 2300u, 2302u, 0xFFFFu}) {
        EXPECT_EQ(VwStreamOpen(stream.io(), kind, 0, &info, proc), NeldErrData) << kind;
    }
    EXPECT_EQ(Snapshot(proc, sizeof *proc), procBefore);
    EXPECT_EQ(Snapshot(&info, sizeof info), infoBefore);
    EXPECT_TRUE(stream.derivedOpens().empty());
    EXPECT_TRUE(stream.reads().empty());
}

TEST_F(StreamLifecycleTest, AcceptedKindsResetTheStreamPartAndFillTheFileInfo) {
    // The kind is taken as 16 bits, so 1609 + 65536 is 1609.
    for (uint32_t kind : {uint32_t{FileKindNeld}, uint32_t{FileKindJpx}, 0x10000u + 1609}) {
        SCOPED_TRACE(kind);
        SetUp();
        const auto routinesBefore = Snapshot(reinterpret_cast<uint8_t*>(proc) + PerStreamSize,
                                             sizeof *proc - PerStreamSize);
        ASSERT_EQ(VwStreamOpen(stream.io(), kind, 0xDEAD, &info, proc), 0);
        EXPECT_EQ(Snapshot(proc, PerStreamSize), std::vector<uint8_t>(PerStreamSize, 0));
        EXPECT_EQ(Snapshot(reinterpret_cast<uint8_t*>(proc) + PerStreamSize,
                           sizeof *proc - PerStreamSize),
                  routinesBefore);
        EXPECT_EQ(info.kind, 4u);
        EXPECT_EQ(info.version, 0x30100u);
        EXPECT_EQ(Snapshot(info.hostBytes, sizeof info.hostBytes),
                  std::vector<uint8_t>(sizeof info.hostBytes, 0xC3));
        EXPECT_STREQ(info.filterName, "NELD");
    }
}

TEST_F(StreamLifecycleTest, Kind1609AsksForKind23AndKind2301DoesNot) {
    ASSERT_EQ(VwStreamOpen(stream.io(), FileKindJpx, 0, &info, proc), 0);
    EXPECT_TRUE(stream.derivedOpens().empty());

    ASSERT_EQ(VwStreamOpen(stream.io(), FileKindNeld, 0, &info, proc), 0);
    ASSERT_EQ(stream.derivedOpens().size(), 1u);
    const auto& request = stream.derivedOpens()[0];
    EXPECT_EQ(request.kind, uint32_t{DeriveKind23});
    EXPECT_EQ(request.params, nullptr);
    EXPECT_EQ(request.flags, 1u);
}

TEST_F(StreamLifecycleTest, RefusedKind23RequestFailsAfterTheReset) {
    DerivedKinds refusing; // no factory for kind 23
    stream.setDerivedKinds(&refusing);
    EXPECT_EQ(VwStreamOpen(stream.io(), FileKindNeld, 0, &info, proc), NeldErrData);
    EXPECT_EQ(Snapshot(proc, PerStreamSize), std::vector<uint8_t>(PerStreamSize, 0));
    EXPECT_EQ(info.kind, 4u);
    EXPECT_STREQ(info.filterName, "NELD");
    ASSERT_EQ(stream.derivedOpens().size(), 1u);

    // Any non-zero answer counts, whatever its high bits.
    DerivedKinds odd;
    odd.Register(DeriveKind23, [](Stream&, void*, uint32_t, HostIO**) { return 0x10000; });
    stream.setDerivedKinds(&odd);
    EXPECT_EQ(VwStreamOpen(stream.io(), FileKindNeld, 0, &info, proc), NeldErrData);
}

TEST_F(StreamLifecycleTest, TellCountsRawRowBytesTimesRowsDelivered) {
    struct Case {
        uint16_t bits, components;
        uint32_t width;
        uint16_t isImageMask;
        uint32_t rows;
        uint32_t offset;
    };
    const Case cases[] = {
        {1, 1, 100, 0, 10, 130},              // 13-byte rows
        {8, 3, 100, 0, 2, 600},               //
        {1, 3, 100, 1, 10, 130},              // an image mask ignores componentCount
        {4, 0x0102, 3, 0, 1, 3},              // only the low 8 bits of componentCount count
        {16, 4, 0x10000000, 0, 1, 0},         // row bytes wrap in 32 bits: 2^33 = 0
        {8, 1, 0x10000, 0, 0x10001, 0x10000}, // the product wraps in 32 bits
        {8, 1, 100, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << "x" << c.components << " w" << c.width
                                        << " mask " << c.isImageMask << " rows " << c.rows);
        proc->descA.bitsPerComponent = c.bits;
        proc->descA.componentCount = c.components;
        proc->descA.width = c.width;
        proc->descA.isImageMask = c.isImageMask;
        proc->save.rowsDelivered = c.rows;
        EXPECT_EQ(VwStreamTell(stream.io(), proc), 0);
        EXPECT_EQ(proc->save.savedDataOffset, c.offset);
    }
    EXPECT_EQ(stream.tells(), 0u);
    EXPECT_TRUE(stream.seeks().empty());
}

TEST_F(StreamLifecycleTest, SeekRepositionsTheHostStreamAndResumesDecodedRows) {
    stream.SetPart(SelectImage, std::vector<uint8_t>(1000));
    struct Case {
        uint32_t rowsDelivered, sourceRow;
    };
    for (const Case c : {Case{3, 3}, Case{3, 7}, Case{5, 0}}) {
        proc->save = {c.rowsDelivered, c.rowsDelivered * 100};
        proc->work.image.sourceRow = c.sourceRow;
        EXPECT_EQ(VwStreamSeek(stream.io(), proc), 0);
        ASSERT_FALSE(stream.seeks().empty());
        EXPECT_EQ(stream.seeks().back().origin, uint32_t{SeekImageData});
        EXPECT_EQ(stream.seeks().back().offset, int32_t(c.rowsDelivered * 100));
        EXPECT_EQ(stream.position(SelectImage), c.rowsDelivered * 100);
        EXPECT_EQ(proc->work.image.sourceRow, c.rowsDelivered);
    }
    EXPECT_EQ(stream.seeks().size(), 3u);

    // Raw rows that cannot be read from the saved position fail the restore.
    stream.FailSeek(1);
    proc->save = {2, 200};
    EXPECT_EQ(VwStreamSeek(stream.io(), proc), NeldErrData);
}

TEST_F(StreamLifecycleTest, PositionSurvivesTheSaveDataRoundTrip) {
    proc->descA.bitsPerComponent = 8;
    proc->descA.componentCount = 3;
    proc->descA.width = 10;
    proc->descA.isImageMask = 0;
    proc->save.rowsDelivered = 4;
    ASSERT_EQ(VwStreamTell(stream.io(), proc), 0);
    uint8_t saved[SaveDataSize];
    VwGetData(saved, proc);

    proc->save = {0, 0};
    VwSetData(saved, proc);
    stream.SetPart(SelectImage, std::vector<uint8_t>(300));
    ASSERT_EQ(VwStreamSeek(stream.io(), proc), 0);
    EXPECT_EQ(stream.position(SelectImage), 120u);
}

// Buffers as the section set-up would leave them: row buffers unlocked, the whole mask locked.
void AllocateBuffers(FilterProc* proc, bool src, bool out, bool maskRow, bool mask) {
    ImageState& image = proc->work.image;
    if (src) {
        image.srcRowBuffer = SYSNativeAlloc(300);
    }
    if (out) {
        image.outRowBuffer = SYSNativeAlloc(300);
    }
    if (maskRow) {
        image.maskRowBuffer = SYSNativeAlloc(100);
    }
    if (mask) {
        image.maskBuffer = SYSNativeAlloc(650);
        image.maskData = static_cast<uint8_t*>(SYSNativeLock(image.maskBuffer));
    }
}

TEST_F(StreamLifecycleTest, CloseReleasesExactlyTheBuffersThatExist) {
    struct Case {
        const char* name;
        bool src, out, maskRow, mask;
    };
    const Case cases[] = {
        {"raw without mask", true, true, false, false},
        {"JPX with alpha", true, true, true, false},
        {"raw with mask", true, true, true, true},
        {"nothing", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(VwStreamOpen(stream.io(), FileKindNeld, 0, &info, proc), 0);
        const auto before = CurrentMemoryStats();
        AllocateBuffers(proc, c.src, c.out, c.maskRow, c.mask);
        EXPECT_EQ(VwStreamClose(stream.io(), proc), 0);
        const auto after = CurrentMemoryStats();
        EXPECT_EQ(after.liveBlocks, before.liveBlocks);
        EXPECT_EQ(after.lockedBlocks, before.lockedBlocks);
        const ImageState& image = proc->work.image;
        EXPECT_EQ(image.srcRowBuffer | image.outRowBuffer | image.maskRowBuffer | image.maskBuffer,
                  0u);
        EXPECT_EQ(image.maskData, nullptr);
    }
}

TEST_F(StreamLifecycleTest, CloseAfterAFailedSetUpReleasesNothingTwice) {
    ASSERT_EQ(VwStreamOpen(stream.io(), FileKindNeld, 0, &info, proc), 0);
    const auto before = CurrentMemoryStats();
    AllocateBuffers(proc, true, true, true, true);
    // The set-up's failure path releases what it allocated, then the host closes.
    EXPECT_EQ(neld::ReleaseRowBuffers(proc), 0);
    EXPECT_EQ(CurrentMemoryStats().liveBlocks, before.liveBlocks);
    // A second release of any handle aborts the allocator.
    EXPECT_EQ(VwStreamClose(stream.io(), proc), 0);
    EXPECT_EQ(VwStreamClose(stream.io(), proc), 0);
    EXPECT_EQ(CurrentMemoryStats().liveBlocks, before.liveBlocks);
    EXPECT_EQ(CurrentMemoryStats().lockedBlocks, before.lockedBlocks);
}

TEST_F(StreamLifecycleTest, ASecondOpenStartsCleanWithTheRoutinesStillInstalled) {
    ASSERT_EQ(host.Open(stream.io()), 0);
    AllocateBuffers(proc, true, true, false, false);
    ASSERT_EQ(host.Close(stream.io()), 0);
    proc->save.rowsDelivered = 9;
    ASSERT_EQ(host.Open(stream.io()), 0);
    EXPECT_EQ(proc->save.rowsDelivered, 0u);
    EXPECT_EQ(proc->userValue1, host.user1());
    EXPECT_NE(proc->routines[*neld::RoutineEntry(RoutineOutBreak)], &SODummy);
}

} // namespace
