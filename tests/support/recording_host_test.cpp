// The recording host, driven through the filter's own output calls.
#include <gtest/gtest.h>

#include "interface/output_calls.h"
#include "neld/host_services.h"
#include "support/recording_host.h"

namespace {

using neld::test::CallKind;
using neld::test::RecordingHost;

TEST(RecordingHost, InstallsARoutineUnderEveryId) {
    RecordingHost host;
    const FilterProc* proc = host.proc();
    for (uint16_t entry = 0; entry < NeldRoutineCount; ++entry) {
        if (neld::IsUnreachedEntry(entry)) {
            EXPECT_EQ(proc->routines[entry], nullptr) << entry;
        } else {
            EXPECT_NE(proc->routines[entry], &SODummy) << entry;
        }
    }
    EXPECT_EQ(proc->userValue1, host.user1());
    EXPECT_EQ(proc->userValue2, host.user2());
}

TEST(RecordingHost, RecordsEachCallInOrderWithItsArguments) {
    RecordingHost host;
    FilterProc* proc = host.proc();
    BitmapHeader header{52, BitmapKindRgb, 2, 1, 2, 1, 24, 1, 0, 0, 1, 0, 0};
    const uint8_t row[8] = {1, 2, 3, 4, 5, 6, 0, 0};
    const uint8_t mask[2] = {255, 0};

    neld::OutSectionType(proc, SectionKindBitmap);
    neld::OutBitmapHeader(proc, &header);
    neld::OutPaletteBegin(proc);
    neld::OutPaletteEntry(proc, 255, 128, 0);
    neld::OutPaletteEnd(proc);
    neld::OutScanLineMasked(proc, row, mask, MaskFormPaired);
    neld::OutScanLine(proc, row);
    neld::OutReportError(proc, NeldErrData);
    neld::OutBreak(proc, BreakSectionEnd);

    const auto& calls = host.calls();
    EXPECT_EQ(calls.Kinds(),
              (std::vector<CallKind>{CallKind::SectionType, CallKind::BitmapHeader,
                                     CallKind::PaletteBegin, CallKind::PaletteEntry,
                                     CallKind::PaletteEnd, CallKind::ScanLineMasked,
                                     CallKind::ScanLine, CallKind::ReportError, CallKind::Break}));
    EXPECT_EQ(calls.SectionTypes(), std::vector<int32_t>{4});
    ASSERT_TRUE(calls.Header());
    EXPECT_EQ(calls.Header()->bitsPerPixel, 24u);
    EXPECT_EQ(calls.Palette(), (std::vector<std::array<int32_t, 3>>{{-1, -128, 0}}));
    // Rows follow the header's stride: 2 pixels of 24 bits, 8 bytes; masks a byte per pixel.
    EXPECT_EQ(calls.Rows(), (std::vector<std::vector<uint8_t>>{{1, 2, 3, 4, 5, 6, 0, 0},
                                                               {1, 2, 3, 4, 5, 6, 0, 0}}));
    EXPECT_EQ(calls.MaskRows(), (std::vector<std::vector<uint8_t>>{{255, 0}}));
    EXPECT_EQ(calls.MaskForms(), std::vector<int32_t>{1});
    EXPECT_EQ(calls.OfKind(CallKind::ScanLine)[0]->rowAddress, row);
    EXPECT_EQ(calls.Errors(), std::vector<int32_t>{9});
    EXPECT_EQ(calls.Breaks(), std::vector<int32_t>{2});
    for (const auto& call : calls.all()) {
        EXPECT_EQ(call.user1, host.user1());
        EXPECT_EQ(call.user2, host.user2());
    }
}

TEST(RecordingHost, UserValuesAreThoseOfTheMomentOfTheCall) {
    RecordingHost host;
    host.Run([&] {
        neld::OutReportError(host.proc(), 9);
        VwSetUser(11, 22, host.proc());
        neld::OutReportError(host.proc(), 13);
        return 0;
    });
    ASSERT_EQ(host.calls().size(), 2u);
    EXPECT_EQ(host.calls()[0].user1, host.user1());
    EXPECT_EQ(host.calls()[1].user1, 11u);
    EXPECT_EQ(host.calls()[1].user2, 22u);
}

TEST(RecordingHost, BreaksFollowTheScript) {
    RecordingHost host;
    host.ScriptBreaks({0, 1, 0x10001});
    std::vector<bool> stops;
    for (int i = 0; i < 4; ++i) {
        stops.push_back(neld::OutBreak(host.proc(), BreakRow));
    }
    // The filter looks at the low 16 bits only.
    EXPECT_EQ(stops, (std::vector<bool>{false, true, true, false}));
    host.StopAfterEveryRow(true);
    EXPECT_TRUE(neld::OutBreak(host.proc(), BreakRow));
    EXPECT_FALSE(neld::OutBreak(host.proc(), BreakSectionEnd));
}

TEST(RecordingHost, RoutinesTheFilterShouldNotCallAreRecordedById) {
    RecordingHost host;
    host.Run([&] {
        reinterpret_cast<void (*)()>(host.proc()->routines[*neld::RoutineEntry(121)])();
        return 0;
    });
    ASSERT_EQ(host.calls().size(), 1u);
    EXPECT_EQ(host.calls()[0].kind, CallKind::Other);
    EXPECT_EQ(host.calls()[0].routineId, 121u);
}

TEST(RecordingHost, CatchesABailOut) {
    RecordingHost host;
    EXPECT_EQ(host.Run([] {
        UTBailOutEx(BailOutDictionaryUnheld, 0, 0);
        return 0;
    }),
              0);
    EXPECT_EQ(host.bailOut(), std::optional<int32_t>{147});
    host.Run([] { return 0; });
    EXPECT_FALSE(host.bailOut());
}

} // namespace
