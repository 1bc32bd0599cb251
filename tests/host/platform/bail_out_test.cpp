/*
 * Checks that UTBailOutEx abandons the code running under CallWithBailOut and hands its code to
 * the innermost such call, and that it aborts the process when there is none.
 */
#include <gtest/gtest.h>

#include "host/platform/bail_out.h"
#include "neld/host_services.h"

namespace {

using neld::host::CallWithBailOut;

TEST(BailOut, ReturnsTheCodeToTheGuardedCall) {
    bool after = false;
    const auto code = CallWithBailOut([&] {
        UTBailOutEx(BailOutNoDictionaryMemory, 0, 0);
        // Runs only if the bail-out returns to its caller, which it must not do.
        after = true;
    });
    EXPECT_EQ(code, std::optional<int32_t>{30});
    EXPECT_FALSE(after);
    EXPECT_EQ(CallWithBailOut([] {}), std::nullopt);
}

TEST(BailOut, NestedCallsReturnToTheInnermostAndRestoreTheOuter) {
    std::optional<int32_t> inner;
    const auto outer = CallWithBailOut([&] {
        // The outer lambda has to carry on after this, so that the second bail-out reaches the
        // outer call.
        inner = CallWithBailOut([] { UTBailOutEx(BailOutDictionaryUnheld, 0, 0); });
        UTBailOutEx(BailOutNoDictionaryMemory, 0, 0);
    });
    EXPECT_EQ(inner, std::optional<int32_t>{147});
    EXPECT_EQ(outer, std::optional<int32_t>{30});
    EXPECT_EQ(neld::host::CurrentBailOutFrame(), nullptr);
}

TEST(BailOutDeathTest, OutsideAGuardedCallItAborts) {
    EXPECT_DEATH(UTBailOutEx(30, 0, 0), "outside a guarded call");
}

} // namespace
