/*
 * Tests the SYSNative memory calls together with the accounting and fault injection of the host's
 * allocator. The counters and faults are shared by the whole process, so the fixture compares
 * against a snapshot and clears the faults after each test.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "host/platform/memory.h"
#include "neld/host_services.h"

namespace {

using neld::host::ClearMemoryFaults;
using neld::host::CurrentMemoryStats;
using neld::host::FailAllocation;
using neld::host::FailLock;

class MemoryTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Cleared first, so that a fault left armed by a test that stopped early does not reach
        // the next one.
        ClearMemoryFaults();
        EXPECT_EQ(CurrentMemoryStats().liveBlocks, before.liveBlocks);
        EXPECT_EQ(CurrentMemoryStats().liveBytes, before.liveBytes);
    }
    // Taken when the fixture is constructed, before the test body allocates anything; the tests
    // compare with it rather than with zero.
    neld::host::MemoryStats before = CurrentMemoryStats();
};

TEST_F(MemoryTest, HandleIsTheAddressAndAccountingReturnsToZero) {
    const NeldHandle a = SYSNativeAlloc(100);
    const NeldHandle b = SYSNativeAlloc(0); // a zero-byte block still has an address
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(CurrentMemoryStats().liveBlocks, before.liveBlocks + 2);
    // The zero-byte block counts as a block but adds no bytes.
    EXPECT_EQ(CurrentMemoryStats().liveBytes, before.liveBytes + 100);

    void* address = SYSNativeLock(a);
    EXPECT_EQ(reinterpret_cast<NeldHandle>(address), a);
    std::memset(address, 0x5A, 100);
    EXPECT_EQ(CurrentMemoryStats().lockedBlocks, before.lockedBlocks + 1);
    SYSNativeUnlock(a);
    EXPECT_EQ(CurrentMemoryStats().lockedBlocks, before.lockedBlocks);
    EXPECT_TRUE(neld::host::IsLiveBlock(a));
    SYSNativeFree(a);
    SYSNativeFree(b);
    EXPECT_FALSE(neld::host::IsLiveBlock(a));
}

TEST_F(MemoryTest, AllocationFaultsHitTheNthCallOrEveryOneFromIt) {
    struct Case {
        uint64_t nth;
        bool andAfter;
        std::vector<bool> succeeds; // of four calls
    };
    // With nth 3 and no andAfter, calls one and two succeed, the third fails and the fourth
    // succeeds; with nth 2 and andAfter, everything from the second call on fails.
    const Case cases[] = {{1, false, {false, true, true, true}},
                          {3, false, {true, true, false, true}},
                          {2, true, {true, false, false, false}}};
    for (const Case& c : cases) {
        FailAllocation(c.nth, c.andAfter);
        std::vector<bool> got;
        for (int i = 0; i < 4; ++i) {
            const NeldHandle h = SYSNativeAlloc(8);
            got.push_back(h != 0);
            if (h != 0) {
                // Freed at once, so that the loop leaves nothing live for TearDown to find.
                SYSNativeFree(h);
            }
        }
        EXPECT_EQ(got, c.succeeds) << "nth " << c.nth;
        ClearMemoryFaults();
    }
}

TEST_F(MemoryTest, BlocksAboveTheLimitAreRefusedAndCounted) {
    neld::host::LimitBlockSize(16);
    const uint64_t calls = CurrentMemoryStats().allocations;
    const NeldHandle fits = SYSNativeAlloc(16);
    EXPECT_NE(fits, 0u);
    EXPECT_EQ(SYSNativeAlloc(17), 0u);
    // The refused request for 17 bytes counts as an allocation call too.
    EXPECT_EQ(CurrentMemoryStats().allocations, calls + 2);
    SYSNativeFree(fits);
    // Zero lifts the limit, as the megabyte block below shows.
    neld::host::LimitBlockSize(0);
    const NeldHandle large = SYSNativeAlloc(1 << 20);
    EXPECT_NE(large, 0u);
    SYSNativeFree(large);
}

TEST_F(MemoryTest, LockFaultReturnsNullAndLeavesTheBlockUnlocked) {
    const NeldHandle h = SYSNativeAlloc(4);
    FailLock(2);
    EXPECT_NE(SYSNativeLock(h), nullptr);
    EXPECT_EQ(SYSNativeLock(h), nullptr);
    EXPECT_NE(SYSNativeLock(h), nullptr);
    // Two unlocks match the two locks that succeeded; the failed one in between took no lock and
    // must not be paired.
    SYSNativeUnlock(h);
    SYSNativeUnlock(h);
    EXPECT_EQ(CurrentMemoryStats().lockedBlocks, before.lockedBlocks);
    SYSNativeFree(h);
}

TEST(MemoryDeathTest, FreeingAHandleTwiceIsCaught) {
    const NeldHandle h = SYSNativeAlloc(4);
    SYSNativeFree(h);
    // The statement runs in a child process, so the abort does not end the test program.
    EXPECT_DEATH(SYSNativeFree(h), "free of handle");
}

} // namespace
