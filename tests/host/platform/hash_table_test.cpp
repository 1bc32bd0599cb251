/*
 * Exercises the SPHash calls on tables keyed by integers: storing, looking up, walking in key
 * order and a creation made to fail. Results of zero mean success, except from the key test, where
 * zero means absent.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/platform/hash_table.h"
#include "neld/host_services.h"

namespace {

TEST(SPHash, StoresLooksUpAndIteratesInKeyOrder) {
    const std::size_t live = neld::host::LiveHashTables();
    SPHash* table = SPHashCreate(3);
    ASSERT_NE(table, nullptr);
    int values[3] = {10, 20, 30};
    EXPECT_EQ(SPHashAddReferenceByLong(table, 7, &values[1]), 0);
    // The largest unsigned key must come last in the walk; compared as signed it would be -1 and
    // come first, giving 30, 10, 20.
    EXPECT_EQ(SPHashAddReferenceByLong(table, 0xFFFFFFFFu, &values[2]), 0);
    EXPECT_EQ(SPHashAddReferenceByLong(table, 2, &values[0]), 0);
    EXPECT_NE(SPHashContainsLongKey(table, 7) & 0xFFFF, 0);
    EXPECT_EQ(SPHashContainsLongKey(table, 8), 0);
    void* found = nullptr;
    EXPECT_EQ(SPHashGetByLong(table, 0xFFFFFFFFu, &found), 0);
    EXPECT_EQ(found, &values[2]);
    EXPECT_NE(SPHashGetByLong(table, 8, &found), 0);

    std::vector<int> walked;
    SPHashResetIterator(table);
    void* value = nullptr;
    while (SPHashNext(table, nullptr, &value) == 0) {
        walked.push_back(*static_cast<int*>(value));
    }
    EXPECT_EQ(walked, (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(neld::host::LiveHashTables(), live + 1);
    SPHashDestroy(table); // the values stay the caller's
    EXPECT_EQ(neld::host::LiveHashTables(), live);
}

TEST(SPHash, CreationCanBeMadeToFail) {
    // Counted from here, the second creation fails, and the third works again.
    neld::host::FailHashCreate(2);
    SPHash* first = SPHashCreate(3);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(SPHashCreate(3), nullptr);
    SPHash* third = SPHashCreate(3);
    EXPECT_NE(third, nullptr);
    SPHashDestroy(first);
    SPHashDestroy(third);
}

} // namespace
