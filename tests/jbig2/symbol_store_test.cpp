// The symbol dictionary store: reference counts of dictionaries and symbols, and its
// bail-outs.
#include <gtest/gtest.h>

#include "host/platform/bail_out.h"
#include "host/platform/memory.h"
#include "jbig2/jbig2_fixture.h"
#include "jbig2/symbol_store.h"
#include "neld/host_services.h"

namespace neld::test {
namespace {

// These tests build small symbol dictionaries, share, append or fail to create them, and read the
// counts directly from the records. The fixture notes the number of live memory blocks when it is
// constructed, before a test body runs, and TearDown expects the same number afterwards, so a test
// that leaves a dictionary, symbol or table behind fails even if its own checks pass. Tests hand
// back what they hold through Dispose, or through the table teardown.
struct StoreFixture : ::testing::Test {
    std::size_t liveBefore = host::CurrentMemoryStats().liveBlocks;
    void TearDown() override {
        // Clears any fault a test left armed, so that it cannot reach the next test.
        host::ClearMemoryFaults();
        EXPECT_EQ(host::CurrentMemoryStats().liveBlocks, liveBefore);
    }
    // Symbols go first, while the record that lists them still exists. A null result from the
    // destroy means the last reference went, so call this only as the sole remaining holder.
    static void Dispose(CSD* csd) {
        JBIG2ReleaseCSDSymbols(csd);
        EXPECT_EQ(JBIG2DestroyCSD(csd), nullptr);
    }
};

TEST_F(StoreFixture, NoneAndEmptyDictionaries) {
    EXPECT_EQ(JBIG2GetSymbols(nullptr), nullptr);
    EXPECT_EQ(JBIG2GetSymbolCount(nullptr), 0u);
    EXPECT_EQ(JBIG2CopyCSD(nullptr), nullptr);
    EXPECT_EQ(JBIG2CopyCSDRef(nullptr), nullptr);
    EXPECT_EQ(JBIG2DestroyCSD(nullptr), nullptr);

    CSD* none = JBIG2CreateEmptyCSD(0);
    EXPECT_EQ(none->symbolCount, 0u);
    EXPECT_EQ(none->symbols, nullptr);
    Dispose(none);
    CSD* three = JBIG2CreateEmptyCSD(3);
    ASSERT_EQ(three->symbolCount, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(three->symbols[i], nullptr);
    }
    // Disposing here also shows that null entries are accepted by the release.
    Dispose(three);
}

TEST_F(StoreFixture, SharedRecordSurvivesUntilItsLastHolder) {
    CSD* csd = MakeDictionary(2);
    EXPECT_EQ(JBIG2CopyCSDRef(csd), csd);
    // The count goes from 1 to 2 with the shared reference and back to 1 here; a record that is
    // still held is returned instead of null.
    EXPECT_EQ(JBIG2DestroyCSD(csd), csd);
    EXPECT_EQ(csd->referenceCount, 1);
    Dispose(csd);
}

TEST_F(StoreFixture, CopySharesSymbolsAndAppendAddsTheSource) {
    CSD* destination = MakeDictionary(3);
    CSD* source = MakeDictionary(2);
    JBIG2Symbol* const d0 = destination->symbols[0];
    JBIG2Symbol* const s1 = source->symbols[1];
    // This drops the symbol's only reference, so the entry must be cleared or disposing the
    // dictionary would release it again.
    JBIG2ReleaseSymbol(destination->symbols[1]);
    destination->symbols[1] = nullptr; // an empty entry keeps its place

    CSD* copy = JBIG2CopyCSD(source);
    EXPECT_NE(copy, source);
    EXPECT_EQ(copy->symbols[1], s1);
    EXPECT_EQ(s1->referenceCount, 2u);

    EXPECT_EQ(JBIG2AppendCSD(destination, source), destination);
    ASSERT_EQ(destination->symbolCount, 5u);
    EXPECT_EQ(destination->symbols[0], d0);
    EXPECT_EQ(destination->symbols[1], nullptr);
    // Source entries follow the three old ones, the empty one included: source index 1 lands at 3
    // + 1 = 4.
    EXPECT_EQ(destination->symbols[4], s1);
    EXPECT_EQ(d0->referenceCount, 1u);
    // One reference each for source, copy and destination. The destination's own d0 stays at 1,
    // because growing the array adds no holder.
    EXPECT_EQ(s1->referenceCount, 3u);
    EXPECT_EQ(source->symbolCount, 2u);

    // Emptying one holder leaves the shared symbols alive with one reference less.
    Dispose(destination);
    EXPECT_EQ(s1->referenceCount, 2u);
    Dispose(copy);
    Dispose(source);
}

TEST_F(StoreFixture, ReleasingASymbolFreesItWithTheLastReference) {
    JBIG2Symbol* symbol = MakeSymbol(3, 2, {0xE0, 0xA0}, 3);
    JBIG2ReleaseSymbol(symbol);
    EXPECT_EQ(symbol->referenceCount, 2u);
    JBIG2ReleaseSymbol(symbol);
    // The handle is read while one reference remains, since the symbol cannot be read after the
    // last release.
    const NeldHandle bits = symbol->bits;
    JBIG2ReleaseSymbol(symbol);
    EXPECT_FALSE(host::IsLiveBlock(bits));
}

TEST_F(StoreFixture, AppendWithoutMemoryChangesNothing) {
    CSD* destination = MakeDictionary(1);
    CSD* source = MakeDictionary(1);
    JBIG2Symbol** before = destination->symbols;
    host::FailAllocation(1);
    EXPECT_EQ(JBIG2AppendCSD(destination, source), nullptr);
    EXPECT_EQ(destination->symbols, before);
    EXPECT_EQ(destination->symbolCount, 1u);
    // Counts whose total does not fit are refused the same way, without an allocation.
    const uint32_t count = source->symbolCount;
    // 1 + UINT32_MAX wraps to 0 in 32 bits. Only the count is forged, so it must be restored
    // before Dispose.
    source->symbolCount = UINT32_MAX;
    const uint64_t allocations = host::CurrentMemoryStats().allocations;
    EXPECT_EQ(JBIG2AppendCSD(destination, source), nullptr);
    EXPECT_EQ(host::CurrentMemoryStats().allocations, allocations);
    source->symbolCount = count;
    Dispose(destination);
    Dispose(source);
}

TEST_F(StoreFixture, CreatingWithoutMemoryBailsOutWithNothingLeft) {
    CSD* source = MakeDictionary(2);
    // Failing the second allocation shows that the first block is given back on the way out.
    for (uint64_t nth : {1u, 2u}) {
        SCOPED_TRACE(nth);
        const std::size_t live = host::CurrentMemoryStats().liveBlocks;
        host::FailAllocation(nth);
        EXPECT_EQ(host::CallWithBailOut([&] { JBIG2CopyCSD(source); }), BailOutNoDictionaryMemory);
        host::FailAllocation(nth);
        EXPECT_EQ(host::CallWithBailOut([&] { JBIG2CreateEmptyCSD(4); }),
                  BailOutNoDictionaryMemory);
        EXPECT_EQ(host::CurrentMemoryStats().liveBlocks, live);
        // A failed copy must leave no extra reference on the symbols it was to share.
        EXPECT_EQ(source->symbols[0]->referenceCount, 1u);
    }
    host::FailAllocation(1);
    EXPECT_EQ(host::CallWithBailOut([&] { JBIG2CreateCSD(0, nullptr); }),
              BailOutNoDictionaryMemory);
    Dispose(source);
}

TEST_F(StoreFixture, DestroyingAnUnheldDictionaryBailsOut) {
    CSD* csd = JBIG2CreateEmptyCSD(0);
    csd->referenceCount = 0;
    EXPECT_EQ(host::CallWithBailOut([&] { JBIG2DestroyCSD(csd); }), BailOutDictionaryUnheld);
    // The bail-out leaves the record allocated, so a valid count lets Dispose free it.
    csd->referenceCount = 1;
    Dispose(csd);
}

TEST_F(StoreFixture, TableTeardownEmptiesEveryDictionary) {
    ScriptedHost host;
    JBIG2DestroyDictionaryTable(host.proc()); // no table: nothing to do
    SPHash* table = SPHashCreate(3);
    host.jbig2().symbolDictionaries = table;
    CSD* shared = MakeDictionary(2);
    SPHashAddReferenceByLong(table, 1, shared);
    SPHashAddReferenceByLong(table, 2, MakeDictionary(1));
    // The test disposes neither dictionary itself: the teardown has to free both with their
    // symbols, and the table, for the fixture's block count to match.
    JBIG2DestroyDictionaryTable(host.proc());
    EXPECT_EQ(host.jbig2().symbolDictionaries, nullptr);
}

} // namespace
} // namespace neld::test
