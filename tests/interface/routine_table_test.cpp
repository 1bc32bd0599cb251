#include <gtest/gtest.h>

#include <set>

#include "interface/filter_proc.h"
#include "interface/routine_table.h"
#include "neld/entry.h"
#include "neld/host_services.h"
#include "support/descriptor_builder.h"

namespace {

void Marker() {}

struct RoutineTable : testing::Test {
    FilterProc* proc = VwAllocProc();
    NeldHandle out = 0;
    void SetUp() override { VwLocalUp(42, &out, proc); }
    void TearDown() override { VwFreeProc(proc); }

    std::set<int> EntriesHolding(NeldRoutine routine) const {
        std::set<int> entries;
        for (int i = 0; i < NeldRoutineCount; ++i) {
            if (proc->routines[i] == routine) {
                entries.insert(i);
            }
        }
        return entries;
    }
};

TEST(RoutineEntry, ReachesEveryEntryOnceButTwo) {
    std::set<int> reached;
    for (int id = 0; id <= 0xFFFF; ++id) {
        if (auto entry = neld::RoutineEntry(static_cast<uint16_t>(id))) {
            EXPECT_TRUE(reached.insert(*entry).second) << "entry " << *entry << " twice";
        }
    }
    EXPECT_EQ(reached.size(), 146u);
    EXPECT_FALSE(reached.contains(127));
    EXPECT_FALSE(reached.contains(128));
}

TEST(RoutineEntry, KnownIds) {
    const std::pair<int, int> cases[] = {
        {1, 0},     {4, 9},   {5, 10},    {20, 25},   {26, 31},   {30, 37}, {109, 39},  {113, 38},
        {121, 129}, {129, 3}, {141, 142}, {142, 143}, {143, 141}, {146, 4}, {148, 147}, {104, 48}};
    for (auto [id, entry] : cases) {
        EXPECT_EQ(neld::RoutineEntry(static_cast<uint16_t>(id)), entry) << "id " << id;
    }
    for (int id : {0, 119, 120, 149, 0xFFFF}) {
        EXPECT_FALSE(neld::RoutineEntry(static_cast<uint16_t>(id))) << "id " << id;
    }
}

TEST_F(RoutineTable, LocalUpFillsReachedEntriesWithDummy) {
    EXPECT_EQ(out, 42u);
    EXPECT_EQ(EntriesHolding(SODummy).size(), 146u);
    EXPECT_EQ(proc->routines[127], nullptr);
    EXPECT_EQ(proc->routines[128], nullptr);
}

TEST_F(RoutineTable, IdsWithoutEntryChangeNothing) {
    for (uint32_t id : {0u, 119u, 120u, 149u, 0x10000u}) {
        VwSetSoRtn(id, Marker, proc);
    }
    EXPECT_TRUE(EntriesHolding(Marker).empty());
}

TEST_F(RoutineTable, InstallsIntoOneEntry) {
    VwSetSoRtn(121, Marker, proc);
    EXPECT_EQ(EntriesHolding(Marker), std::set<int>{129});
    VwSetSoRtn(4, Marker, proc);
    EXPECT_EQ(EntriesHolding(Marker), (std::set<int>{9, 129}));
    // The id is taken as 16 bits.
    VwSetSoRtn(0x10000u + 30, Marker, proc);
    EXPECT_TRUE(EntriesHolding(Marker).contains(37));
}

TEST_F(RoutineTable, NullRoutineBecomesDummy) {
    VwSetSoRtn(30, Marker, proc);
    VwSetSoRtn(30, nullptr, proc);
    EXPECT_EQ(proc->routines[37], SODummy);
}

TEST(LocalDown, StoresHandle) {
    NeldHandle out = 0;
    VwLocalDown(7, &out);
    EXPECT_EQ(out, 7u);
}

} // namespace

namespace {

int rowsSeen = 0;
void CountRow(const uint8_t*, uint64_t, uint64_t) {
    ++rowsSeen;
}

// A raw 8-bit gray image of 2 x 3 through an instance whose routine table is as given.
NeldStatus DecodeWith(bool localUp) {
    auto d = neld::test::DescriptorBuilder::Gray(2, 3);
    auto stream = d.Stream(std::vector<uint8_t>(6, 7));
    FilterProc* proc = VwAllocProc();
    if (localUp) {
        NeldHandle unused = 0;
        VwLocalUp(0, &unused, proc);
        VwSetSoRtn(RoutineOutScanLine, reinterpret_cast<NeldRoutine>(&CountRow), proc);
    }
    FileInfo info{};
    NeldStatus status = VwStreamOpen(stream->io(), FileKindNeld, 0, &info, proc);
    if (status == NeldOk) {
        status = VwStreamSection(stream->io(), proc);
    }
    if (status == NeldOk) {
        status = VwStreamRead(stream->io(), proc);
    }
    VwStreamClose(stream->io(), proc);
    VwFreeProc(proc);
    return status;
}

} // namespace

TEST(RoutineCalls, RoutinesLeftAtTheDummyOrEmptyAreNotCalled) {
    // The break left at the dummy answers "go on": one read delivers every row.
    rowsSeen = 0;
    EXPECT_EQ(DecodeWith(true), 0);
    EXPECT_EQ(rowsSeen, 3);
    // A host that never set up its table gets no call at all, and no crash.
    rowsSeen = 0;
    EXPECT_EQ(DecodeWith(false), 0);
    EXPECT_EQ(rowsSeen, 0);
}
