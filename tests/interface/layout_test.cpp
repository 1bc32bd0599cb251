// The instance record's regions as hosts size them.
#include <gtest/gtest.h>

#include "interface/filter_proc.h"

namespace {

TEST(Layout, InformationItemsMatchTheRecord) {
    uint16_t value = 0;
    ASSERT_EQ(VwGetInfo(&value, 1), 1);
    EXPECT_EQ(value, sizeof(SaveData));
    ASSERT_EQ(VwGetInfo(&value, 2), 1);
    EXPECT_EQ(value, offsetof(FilterProc, routines));
}

} // namespace
