// A whole page with dictionaries, a generic region and a text region, decoded while the host
// fails each allocation in turn: every path, bail-outs included, leaves nothing behind once
// the stream is torn down.
#include <gtest/gtest.h>

#include "host/platform/bail_out.h"
#include "host/platform/memory.h"
#include "jbig2/jbig2_fixture.h"
#include "jbig2/symbol_store.h"
#include "neld/decoders.h"

#include <cstring>

namespace neld::test {
namespace {

Bytes WholePage() {
    return Concat({
        Segment(0, 48, {}, PageInfo(32, 8)),
        Segment(1, 0, {}, DictionaryData(1, 3, 3, 0)),
        Segment(2, 0, {}, DictionaryData(1, 2, 2, 0)),
        Segment(3, 0, {1, 2}, DictionaryData(1, 2, 1, 0)),
        Segment(4, 38, {}, GenericRegionData(32, 2, 0, 0)),
        Segment(5, 6, {4, 1, 3}, TextData(0x10, 2)),
        Segment(6, 49, {}, {}),
    });
}

// Decoders as a host would run them, making symbols that may fail to be made.
Bytes Decode(const DecoderOpen& open) {
    switch (open.params.segmentType) {
    case 0: {
        // Huffman-coded dictionaries: the exported count follows the two flag bytes.
        const Bytes& d = open.segmentData;
        const uint32_t exported = static_cast<uint32_t>(d[2] << 24 | d[3] << 16 | d[4] << 8 | d[5]);
        std::vector<JBIG2Symbol*> made;
        for (JBIG2Symbol* input : open.inputSymbols) {
            if (made.size() < exported / 2) {
                if (input != nullptr) {
                    ++input->referenceCount; // re-exported
                }
                made.push_back(input);
            }
        }
        while (made.size() < exported) {
            made.push_back(MakeSymbol(3, 2, {0xE0, 0xA0}));
        }
        return PointerBytes(made);
    }
    case 38:
        return Bytes(8, 0x5A);
    default: {
        std::vector<JBIG2SymbolInstance> placed;
        for (CSD* csd : open.textDictionaries) {
            for (uint32_t i = 0; i < csd->symbolCount && placed.size() < 2; ++i) {
                if (csd->symbols[i] != nullptr) {
                    ++csd->symbols[i]->referenceCount;
                    placed.push_back({static_cast<int32_t>(4 * i), 6, {}, csd->symbols[i]});
                }
            }
        }
        return InstanceBytes(placed);
    }
    }
}

// What a decoder does with the references in output nobody read.
void GiveBack(uint32_t type, const Bytes& unread) {
    const std::size_t step = type == 0 ? sizeof(JBIG2Symbol*) : sizeof(JBIG2SymbolInstance);
    const std::size_t at = type == 0 ? 0 : offsetof(JBIG2SymbolInstance, symbol);
    for (std::size_t i = 0; i + step <= unread.size(); i += step) {
        JBIG2Symbol* symbol = nullptr;
        std::memcpy(&symbol, unread.data() + i + at, sizeof symbol);
        if (symbol != nullptr) {
            JBIG2ReleaseSymbol(symbol);
        }
    }
}

TEST(FaultInjection, EveryFailedAllocationOfAPageLeavesNothing) {
    int bailOuts = 0;
    uint64_t nth = 1;
    for (;; ++nth) {
        SCOPED_TRACE(nth);
        ScriptedHost host;
        host.SetScript(Decode);
        host.onUnread = GiveBack;
        host.input().SetPart(SelectImage, WholePage());
        const std::size_t live = host::CurrentMemoryStats().liveBlocks;
        const std::size_t locked = host::CurrentMemoryStats().lockedBlocks;
        const uint64_t before = host::CurrentMemoryStats().allocations;
        host::FailAllocation(nth);
        const auto bail = host::CallWithBailOut([&] {
            if (JBIG2VwStreamSectionFunc(host.io(), SelectImage, host.proc()) == NeldOk) {
                JBIG2VwStreamReadFunc(host.io(), SelectImage, host.proc());
            }
        });
        const uint64_t used = host::CurrentMemoryStats().allocations - before;
        host::ClearMemoryFaults();
        bailOuts += bail.has_value() ? 1 : 0;
        JBIG2VwStreamCloseFunc(host.io(), host.proc());
        EXPECT_EQ(host::CurrentMemoryStats().liveBlocks, live);
        EXPECT_EQ(host::CurrentMemoryStats().lockedBlocks, locked);
        EXPECT_EQ(host.openStreams, 0);
        if (used < nth) {
            break; // the whole page went through without meeting the fault
        }
    }
    EXPECT_GT(nth, 20u);
    EXPECT_GT(bailOuts, 0);
}

} // namespace
} // namespace neld::test
