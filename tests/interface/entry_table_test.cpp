/*
 * Calls the filter's exported entry points directly and checks what they write into the caller's
 * memory. Buffers are usually filled with a marker first, so that places a call must leave alone
 * are checked as well as those it writes. The instance tests obtain a FilterProc from VwAllocProc,
 * use it and hand it back to VwFreeProc; some compare the host's memory counters around these
 * calls to see that blocks are taken and returned.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "host/platform/memory.h"
#include "interface/filter_proc.h"

namespace {

using Slots = std::array<void*, NeldEntrySlots>;

// Neither null nor an entry point, so a slot left untouched can be told from one that was nulled
// or filled. It is only compared, not followed.
void* const kHostValue = reinterpret_cast<void*>(0x1234);

// The array has the full NeldEntrySlots whatever the count, because slots from 34 on are written
// even for a count of 0.
Slots FilledBy(uint32_t count) {
    Slots slots;
    slots.fill(kHostValue);
    VwGetRtns(reinterpret_cast<NeldEntryTable*>(slots.data()), count);
    return slots;
}

TEST(GetRtns, CountDecidesWhichSlotsAreWritten) {
    struct Case {
        uint32_t count;
        int filledUpTo; // slots below are entry points
        int nulledFrom; // first of the nulled slots 19.., or 0 for none
        int nulledTo;   // last nulled slot below 34
    };
    // For count 23, slots 0 to 18 hold entry points, 19 to 22 are null, 23 to 33 keep the host's
    // value and 34 onwards are null. 0x10000 has 16 low bits of zero and so behaves like 0.
    const Case cases[] = {{0, 0, 0, 0},
                          {18, 18, 0, 0},
                          {23, 19, 19, 22},
                          {30, 19, 19, 33},
                          {0x10000u, 0, 0, 0}}; // the count is taken as 16 bits
    for (const Case& c : cases) {
        const Slots slots = FilledBy(c.count);
        for (int i = 0; i < NeldEntrySlots; ++i) {
            SCOPED_TRACE("count " + std::to_string(c.count) + " slot " + std::to_string(i));
            if (i >= 34) {
                EXPECT_EQ(slots[i], nullptr);
            } else if (i < c.filledUpTo) {
                EXPECT_NE(slots[i], nullptr);
                EXPECT_NE(slots[i], kHostValue);
            } else if (c.nulledFrom != 0 && i >= c.nulledFrom && i <= c.nulledTo) {
                EXPECT_EQ(slots[i], nullptr);
            } else {
                EXPECT_EQ(slots[i], kHostValue);
            }
        }
    }
}

TEST(GetRtns, SlotsHoldTheirEntryPoints) {
    // Starts zeroed, so an entry that was not filled in would compare as null and fail.
    NeldEntryTable table{};
    VwGetRtns(&table, NeldEntrySlots);
    EXPECT_EQ(table.streamOpen, VwStreamOpen);
    EXPECT_EQ(table.streamRead, VwStreamRead);
    EXPECT_EQ(table.allocProc, VwAllocProc);
    EXPECT_EQ(table.setSoRtn, VwSetSoRtn);
    EXPECT_EQ(table.streamClose, VwStreamClose);
    EXPECT_EQ(table.streamReadRecord, VwStreamReadRecord);
    EXPECT_EQ(table.doSpecial, VwDoSpecial);
}

TEST(GetInfo, FixedValues) {
    const std::pair<uint32_t, uint16_t> cases[] = {{1, 8}, {2, 1472}, {3, 264}, {4, 400}, {5, 440},
                                                   {6, 1}, {7, 1609}, {10, 0},  {11, 36}};
    for (auto [item, expected] : cases) {
        // The marker differs from every expected value, so even item 10, whose answer is 0, proves
        // that it was written.
        uint16_t value = 0xAAAA;
        EXPECT_EQ(VwGetInfo(&value, item), 1) << item;
        EXPECT_EQ(value, expected) << item;
    }
}

TEST(GetInfo, WordPairsInOrder) {
    uint8_t bytes[4] = {};
    EXPECT_EQ(VwGetInfo(bytes, 12), 1);
    // Compared as bytes to fix the layout: the words 0x5678 and 0x1234, each with its low byte
    // first.
    EXPECT_EQ(std::to_array(bytes), (std::array<uint8_t, 4>{0x78, 0x56, 0x34, 0x12}));
    // Refilled because item 13 answers with zeros, which would otherwise look like an untouched
    // buffer.
    std::memset(bytes, 0xAA, sizeof bytes);
    EXPECT_EQ(VwGetInfo(bytes, 13), 1);
    EXPECT_EQ(std::to_array(bytes), (std::array<uint8_t, 4>{0, 0, 0, 0}));
}

TEST(GetInfo, BuildDateAndTime) {
    char date[16];
    std::memset(date, 'x', sizeof date);
    EXPECT_EQ(VwGetInfo(date, 8), 1);
    // The layout is that of __DATE__, "Mmm dd yyyy": 11 characters and a terminator at index 11,
    // so index 12 must still hold the filler.
    EXPECT_EQ(std::strlen(date), 11u);
    EXPECT_EQ(date[3], ' ');
    EXPECT_EQ(date[6], ' ');
    EXPECT_EQ(date[12], 'x');
    char time[16];
    std::memset(time, 'x', sizeof time);
    EXPECT_EQ(VwGetInfo(time, 9), 1);
    EXPECT_EQ(std::strlen(time), 8u);
    EXPECT_EQ(time[2], ':');
    EXPECT_EQ(time[5], ':');
}

TEST(GetInfo, UnknownItemsWriteNothing) {
    // 0 and 14 lie just outside the items 1 to 13 that the tests above query.
    for (uint32_t item : {0u, 14u, 0xFFFFu, 0x10000u}) {
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(VwGetInfo(&value, item), 0) << item;
        EXPECT_EQ(value, 0xDEADBEEF) << item;
    }
}

TEST(ExportedData, IdNameAndVersion) {
    const uint8_t expected[8] = {0x49, 0x06, 4, 'N', 'E', 'L', 'D', 0};
    EXPECT_EQ(std::memcmp(neld_id_name, expected, sizeof expected), 0);
    for (std::size_t i = sizeof expected; i < sizeof neld_id_name; ++i) {
        EXPECT_EQ(neld_id_name[i], 0);
    }
    // The exported text begins with a null byte, so read from its start it is an empty string; the
    // marker follows from the second byte.
    EXPECT_EQ(version[0], '\0');
    const std::string marker = version + 1;
    ASSERT_EQ(marker.rfind("QMV_VER=", 0), 0u);
    const std::string number = marker.substr(8);
    // Four dots among digits make a version of five parts.
    EXPECT_EQ(std::count(number.begin(), number.end(), '.'), 4) << number;
    EXPECT_EQ(number.find_first_not_of("0123456789."), std::string::npos) << number;
}

TEST(Instance, AllocZeroesAndFreeReleases) {
    const auto before = neld::host::CurrentMemoryStats();
    FilterProc* proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    const auto* bytes = reinterpret_cast<const uint8_t*>(proc);
    // The check for zeros stops at ownHandle, the field that allocation sets: it holds the
    // instance's own address, and VwFreeProc depends on it.
    EXPECT_TRUE(std::all_of(bytes, bytes + offsetof(FilterProc, ownHandle),
                            [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(proc->ownHandle, reinterpret_cast<NeldHandle>(proc));
    EXPECT_EQ(neld::host::CurrentMemoryStats().lockedBlocks, before.lockedBlocks + 1);
    VwFreeProc(proc);
    EXPECT_EQ(neld::host::CurrentMemoryStats().liveBlocks, before.liveBlocks);
}

TEST(Instance, AllocFailureGivesNull) {
    neld::host::FailAllocation(1);
    EXPECT_EQ(VwAllocProc(), nullptr);
    // Cleared here so that the fault does not reach the tests that run after this one in the same
    // process.
    neld::host::ClearMemoryFaults();
}

TEST(Instance, FreeWithoutOwnHandleDoesNothing) {
    // Static storage is zeroed, so ownHandle is null, as in an instance that VwAllocProc did not
    // make.
    alignas(FilterProc) static uint8_t storage[sizeof(FilterProc)];
    auto* proc = reinterpret_cast<FilterProc*>(storage);
    const auto before = neld::host::CurrentMemoryStats();
    VwFreeProc(proc); // a free of an unknown handle would abort the process
    EXPECT_EQ(neld::host::CurrentMemoryStats().liveBlocks, before.liveBlocks);
}

TEST(Instance, SaveAndSectionDataRoundTrip) {
    FilterProc* proc = VwAllocProc();
    const uint8_t save[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    VwSetData(save, proc);
    uint8_t section[36];
    for (int i = 0; i < 36; ++i) {
        section[i] = static_cast<uint8_t>(100 + i);
    }
    VwSetSectionData(section, proc);
    // The section is read back before the save data, after both were set, so either one
    // overwriting the other would show.
    uint8_t gotSection[36] = {};
    VwGetSectionData(gotSection, proc);
    EXPECT_EQ(std::memcmp(gotSection, section, sizeof section), 0);
    uint8_t gotSave[8] = {};
    VwGetData(gotSave, proc);
    EXPECT_EQ(std::memcmp(gotSave, save, sizeof save), 0);
    // The save data starts with rowsDelivered: bytes 1, 2, 3, 4 read low byte first give
    // 0x04030201.
    EXPECT_EQ(proc->save.rowsDelivered, 0x04030201u);
    VwFreeProc(proc);
}

TEST(Instance, UserValuesAndSmallEntries) {
    FilterProc* proc = VwAllocProc();
    // The two values differ in both halves, so a swap or a cut to 32 bits would be noticed.
    VwSetUser(0x1111222233334444u, 0x5555666677778888u, proc);
    EXPECT_EQ(proc->userValue1, 0x1111222233334444u);
    EXPECT_EQ(proc->userValue2, 0x5555666677778888u);
    EXPECT_EQ(VwDoSpecial(), 0);
    VwStreamReadRecord();
    VwFreeProc(proc);
}

} // namespace
