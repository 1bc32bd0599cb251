// The allocator's table of live blocks against a map doing the same: handles come and go in
// random order, clustered as heap addresses are, through growth and deletions that shift
// entries back into the gap.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "host/platform/block_table.h"

namespace neld::host {
namespace {

TEST(BlockTable, FindsEveryLiveHandleAndNoOtherThroughInsertsAndErases) {
    std::mt19937_64 random(17);
    BlockTable table;
    std::map<uint64_t, std::size_t> model;
    // Addresses 16 bytes apart in a few regions, as malloc hands them out.
    auto someHandle = [&] {
        const uint64_t region = (random() % 4 + 1) << 32;
        return region + (random() % 20000) * 16;
    };
    for (int step = 0; step < 200000; ++step) {
        const uint64_t handle = someHandle();
        const auto live = model.find(handle);
        Block* found = table.Find(handle);
        ASSERT_EQ(found != nullptr, live != model.end()) << step;
        if (live == model.end()) {
            const auto size = static_cast<uint32_t>(random() % 1000);
            table.Insert(handle, Block{size, 0});
            model.emplace(handle, size);
        } else {
            ASSERT_EQ(found->size, live->second) << step;
            // Erase a little more often than insert once the table is large, so that it
            // fills and empties again.
            if (model.size() > 5000 || random() % 3 != 0) {
                table.Erase(found);
                model.erase(live);
            }
        }
    }
    std::size_t visited = 0;
    table.ForEach([&](uint64_t handle, const Block& block) {
        ++visited;
        ASSERT_TRUE(model.contains(handle));
        EXPECT_EQ(block.size, model[handle]);
    });
    EXPECT_EQ(visited, model.size());
    EXPECT_EQ(table.Find(0), nullptr);
}

} // namespace
} // namespace neld::host
