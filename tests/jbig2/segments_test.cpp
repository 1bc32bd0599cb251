// Symbol dictionary and text region segments, and the references they pass through a page.
#include <gtest/gtest.h>

#include "host/platform/memory.h"
#include "jbig2/jbig2_fixture.h"
#include "jbig2/symbol_store.h"
#include "neld/decoders.h"
#include "neld/host_services.h"

namespace neld::test {
namespace {

// Whole pages of symbol dictionary and text region segments are decoded with scripted decoders in
// place of real ones, mainly to check who holds references to symbols. Decode places the segments
// under test between page information and an end-of-page segment, then sets the page up and reads
// it. As decoders are opened, entries of steps supply their output in turn: symbol pointers for
// dictionaries, instance records for text regions. Symbols carry reference counts, so a script
// that hands out an existing symbol again must add a reference first. TearDown closes the stream
// and then requires that no streams or memory blocks are left over.
constexpr uint8_t SymbolDictionaryType = 0;
constexpr uint8_t TextRegionType = 6;

// Works out the expected length of the adaptive template field from the dictionary flags. Bit 0
// (Huffman coding) drops the main template's bytes; otherwise template 0 has 8 and the others 2.
// Refinement (bit 1) adds 4 unless bit 12 is set. So 0x0000 gives 8, 0x0400 gives 2, 0x0001 gives
// 0 and 0x0003 gives 4.
uint32_t AtBytes(uint16_t flags) {
    uint32_t bytes = (flags & 1) ? 0 : (((flags >> 10) & 3) == 0 ? 8 : 2);
    return bytes + (((flags & 2) && !(flags & 0x1000)) ? 4 : 0);
}

struct SegmentsFixture : ::testing::Test {
    ScriptedHost host;
    std::vector<ScriptedHost::Script> steps;
    // Members are initialised in declaration order, so blocks the host allocates in its
    // constructor are already part of this baseline. Moving it above the host would change what
    // the leak check compares.
    std::size_t liveBefore = host::CurrentMemoryStats().liveBlocks;

    void SetUp() override {
        host.SetScript([this](const DecoderOpen& open) {
            // The decoder being opened is already in the list when the script runs, hence the
            // minus one. A test that replaces steps for another decode must also clear the list,
            // or the index runs past the new steps and the decoder delivers nothing.
            const std::size_t n = host.decoders.size() - 1;
            return n < steps.size() ? steps[n](open) : Bytes{};
        });
    }
    void TearDown() override {
        JBIG2VwStreamCloseFunc(host.io(), host.proc());
        EXPECT_EQ(host.openStreams, 0);
        EXPECT_EQ(host::CurrentMemoryStats().liveBlocks, liveBefore);
    }
    // Returns the set-up's failure if there is one, otherwise the read's status. The default width
    // of 32 pixels gives rows of 4 bytes, on which the page offsets in the tests rely.
    NeldStatus Decode(const Bytes& segments, uint32_t pageWidth = 32, uint32_t pageHeight = 32) {
        host.input().SetPart(SelectImage,
                             Concat({Segment(0, 48, {}, PageInfo(pageWidth, pageHeight)), segments,
                                     Segment(99, 49, {}, {})}));
        const NeldStatus status = JBIG2VwStreamSectionFunc(host.io(), SelectImage, host.proc());
        return status != NeldOk ? status
                                : JBIG2VwStreamReadFunc(host.io(), SelectImage, host.proc());
    }
    // Looks a dictionary up by segment number; the hash call returns 0 when it finds one, and a
    // missing entry becomes nullptr.
    CSD* Stored(uint32_t number) {
        void* value = nullptr;
        return SPHashGetByLong(host.jbig2().symbolDictionaries, number, &value) == 0
                   ? static_cast<CSD*>(value)
                   : nullptr;
    }
    // A dictionary decoder that makes `count` new 1 x 1 symbols.
    static ScriptedHost::Script NewSymbols(uint32_t count,
                                           std::vector<JBIG2Symbol*>* made = nullptr) {
        // The vector is captured by address and filled only when the decoder opens, so it has to
        // outlive the decode.
        return [count, made](const DecoderOpen&) {
            std::vector<JBIG2Symbol*> symbols;
            for (uint32_t i = 0; i < count; ++i) {
                symbols.push_back(MakeSymbol(1, 1, {0x80}));
            }
            if (made != nullptr) {
                *made = symbols;
            }
            // The five extra bytes are not pointers; they check that the caller takes no more than
            // the exported count.
            return Concat({PointerBytes(symbols), Bytes(5, 0xEE)});
        };
    }
};

TEST_F(SegmentsFixture, DictionaryFlagsDecideTheTemplateBytesSkipped) {
    for (const uint16_t flags :
         {uint16_t{0x0000}, uint16_t{0x0400}, uint16_t{0x0001}, uint16_t{0x0003}}) {
        SCOPED_TRACE(flags);
        // Without this, a seek recorded in an earlier pass could satisfy the searches below.
        host.input().ops.clear();
        steps = {NewSymbols(1)};
        host.decoders.clear();
        const int64_t at = AtBytes(flags);
        ASSERT_EQ(Decode(Segment(1, SymbolDictionaryType, {},
                                 DictionaryData(flags, 1, 1, static_cast<uint32_t>(at)))),
                  NeldOk);
        const auto& ops = host.input().ops;
        const auto skip = std::find(ops.begin(), ops.end(), StreamOp{'s', SeekCurrent, at});
        ASSERT_NE(skip, ops.end());
        // The rewind goes back over everything read from the segment's data: 2 bytes of flags, the
        // template bytes and two 4-byte counts, so 18 for flags 0x0000. Searching from the skip
        // onwards also checks the order.
        EXPECT_NE(std::find(skip, ops.end(), StreamOp{'s', SeekCurrent, -(at + 10)}), ops.end());
        EXPECT_EQ(host.decoders[0].params.segmentType, SymbolDictionaryType);
        // No referred dictionaries: no input dictionary.
        EXPECT_EQ(host.decoders[0].params.symbols, nullptr);
    }
}

TEST_F(SegmentsFixture, ExportedSymbolsAreStoredUnderTheSegmentNumber) {
    std::vector<JBIG2Symbol*> made;
    steps = {NewSymbols(4, &made)};
    // A decoder that delivers more bytes than the exported pointers.
    ASSERT_EQ(Decode(Segment(7, SymbolDictionaryType, {}, DictionaryData(1, 4, 4, 0))), NeldOk);
    CSD* stored = Stored(7);
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(stored->symbolCount, 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        // The dictionary holds the very symbols the decoder delivered, not copies, with a single
        // reference to each.
        EXPECT_EQ(stored->symbols[i], made[i]);
        EXPECT_EQ(made[i]->referenceCount, 1u);
    }
}

TEST_F(SegmentsFixture, FewerSymbolsThanExportedLeaveEmptyEntries) {
    // Two pointers for four exported symbols: only what arrived is copied.
    std::vector<JBIG2Symbol*> made;
    steps = {[&made](const DecoderOpen&) {
        made = {MakeSymbol(1, 1, {}), MakeSymbol(1, 1, {})};
        return PointerBytes(made);
    }};
    ASSERT_EQ(Decode(Segment(7, SymbolDictionaryType, {}, DictionaryData(1, 4, 4, 0))), NeldOk);
    CSD* stored = Stored(7);
    // The count stays at the announced 4 although two symbols came, so code walking a dictionary
    // has to expect null entries.
    ASSERT_EQ(stored->symbolCount, 4u);
    EXPECT_EQ(stored->symbols[1], made[1]);
    EXPECT_EQ(stored->symbols[2], nullptr);
    EXPECT_EQ(stored->symbols[3], nullptr);
}

TEST_F(SegmentsFixture, DictionaryFailures) {
    struct Case {
        const char* what;
        uint32_t exported;
        ScriptedHost::Script decoder;
        NeldStatus status;
    };
    const Case cases[] = {
        {"an empty decoded dictionary", 1, [](const DecoderOpen&) { return Bytes{}; }, NeldErrLock},
        // 2^29 pointers need 2^32 bytes: refused, and the symbols that came are given back.
        {"an exported count too large", 0x20000000, NewSymbols(2), NeldErrMemory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        steps = {c.decoder};
        host.decoders.clear();
        EXPECT_EQ(Decode(Segment(7, SymbolDictionaryType, {}, DictionaryData(1, c.exported, 1, 0))),
                  c.status);
        // Closing here lets the leak check run for each case on its own. TearDown closes again, so
        // a repeated close has to be harmless.
        JBIG2VwStreamCloseFunc(host.io(), host.proc());
        EXPECT_EQ(host::CurrentMemoryStats().liveBlocks, liveBefore);
    }
}

TEST_F(SegmentsFixture, TextFlagsDecideTheFieldsRead) {
    struct Case {
        uint16_t flags;
        int64_t consumed;
    };
    // The base of 23 bytes is 17 of region information, 2 of flags and 4 of instance count.
    // Huffman coding (bit 0) adds 2 and refinement (bit 1) adds 4, making 29 for 0x0003; bit 15
    // selects the refinement template without those 4 bytes.
    for (const Case c : {Case{0x0000, 23}, Case{0x0001, 25}, Case{0x0002, 27}, Case{0x0003, 29},
                         Case{0x8002, 23}}) {
        SCOPED_TRACE(c.flags);
        host.input().ops.clear();
        host.errors.clear();
        ASSERT_EQ(Decode(Segment(1, TextRegionType, {}, TextData(c.flags, 0))), NeldOk);
        const auto& ops = host.input().ops;
        EXPECT_NE(std::find(ops.begin(), ops.end(), StreamOp{'s', SeekCurrent, -c.consumed}),
                  ops.end());
        // No referred dictionaries: reported, decoded all the same.
        EXPECT_EQ(host.errors, std::vector<int32_t>{NeldErrData});
        EXPECT_EQ(host.jbig2().jbig2InstanceBuffer, 0u);
    }
}

TEST_F(SegmentsFixture, ReferenceCornersAndTransposition) {
    struct Case {
        uint16_t flags; // bits 4-5 corner, bit 6 transposed
        uint32_t x, y;
    };
    // The instance is at (10, 20) and the symbol is 5 x 7. A right corner moves the left edge to
    // 10 - 4 = 6, and a bottom corner moves the top to 20 - 6 = 14. Transposition swaps the
    // coordinates first, so 0x60 gives 20 - 4 = 16 and 10 - 6 = 4.
    const Case cases[] = {{0x10, 10, 20}, {0x00, 10, 14}, {0x30, 6, 20},
                          {0x20, 6, 14},  {0x50, 20, 10}, {0x60, 16, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        host.decoders.clear();
        steps = {[](const DecoderOpen&) { return PointerBytes({MakeSymbol(5, 7, {0x80})}); },
                 [](const DecoderOpen& open) {
                     // A 5 x 7 symbol whose only pixel is its top-left one.
                     JBIG2Symbol* symbol = open.textDictionaries[0]->symbols[0];
                     // The delivered record carries a reference of its own, which is given back
                     // after drawing; the count checked at the end is therefore 1 again.
                     ++symbol->referenceCount;
                     return InstanceBytes({{10, 20, {}, symbol}});
                 }};
        ASSERT_EQ(Decode(Concat({Segment(1, SymbolDictionaryType, {}, DictionaryData(1, 1, 1, 0)),
                                 Segment(2, TextRegionType, {1}, TextData(c.flags, 1))})),
                  NeldOk);
        const Bytes page = host.Page();
        const auto set = std::find_if(page.begin(), page.end(), [](uint8_t b) { return b != 0; });
        // The search result is dereferenced below, and __builtin_clz is undefined for 0, so a
        // blank page must stop the test here.
        ASSERT_NE(set, page.end());
        const auto offset = static_cast<uint32_t>(set - page.begin());
        EXPECT_EQ(offset / 4, c.y);
        // The byte is widened to 32 bits, hence the 24 taken off. For x = 10 the set byte is the
        // row's second, 0x20: 8 + 26 - 24 = 10.
        EXPECT_EQ(offset % 4 * 8 + static_cast<uint32_t>(__builtin_clz(*set) - 24), c.x);
        EXPECT_EQ(std::count_if(page.begin(), page.end(), [](uint8_t b) { return b != 0; }), 1);
        EXPECT_EQ(Stored(1)->symbols[0]->referenceCount, 1u);
    }
}

TEST_F(SegmentsFixture, ReferencesThroughAWholePage) {
    std::vector<JBIG2Symbol*> a, b, c;
    // One entry for each of segments 1 to 5, in stream order; page information and end of page
    // open no decoder.
    steps = {
        NewSymbols(3, &a),
        NewSymbols(2, &b),
        [&](const DecoderOpen& open) {
            // The input dictionary: A's symbols then B's, each with one reference more.
            EXPECT_EQ(open.inputSymbols, (std::vector<JBIG2Symbol*>{a[0], a[1], a[2], b[0], b[1]}));
            // One reference belongs to the stored dictionary and one to the input list, so each
            // count is 2 while the decoder is open.
            EXPECT_EQ(open.inputReferences, (std::vector<uint32_t>(5, 2)));
            // Exports one new symbol and A's second one again.
            c = {MakeSymbol(2, 2, {0xC0, 0xC0}), a[1]};
            // Exporting an input symbol again needs a reference for the new dictionary, because
            // the one in the input list is dropped later.
            ++a[1]->referenceCount;
            return PointerBytes(c);
        },
        [&](const DecoderOpen&) { return Bytes(1, 0xFF); }, // the generic region's row
        [&](const DecoderOpen& open) {
            // The text region refers to segments 4, 1 and 2, but 4 is a generic region and is left
            // out; 3 + 2 symbols remain.
            EXPECT_EQ(open.textDictionaries, (std::vector<CSD*>{Stored(1), Stored(2)}));
            EXPECT_EQ(open.params.symbolCount, 5u);
            ++a[0]->referenceCount;
            ++b[1]->referenceCount;
            return InstanceBytes({{0, 3, {}, a[0]}, {9, 3, {}, b[1]}});
        },
    };
    const Bytes segments = Concat({
        Segment(1, SymbolDictionaryType, {}, DictionaryData(1, 3, 3, 0)),
        Segment(2, SymbolDictionaryType, {}, DictionaryData(1, 2, 2, 0)),
        Segment(3, SymbolDictionaryType, {1, 2}, DictionaryData(1, 2, 1, 0)),
        Segment(4, 38, {}, GenericRegionData(8, 1, 0, 0)),
        Segment(5, TextRegionType, {4, 1, 2}, TextData(0x10, 2)),
    });
    ASSERT_EQ(Decode(segments), NeldOk);
    EXPECT_TRUE(host.errors.empty());
    // After the page: every symbol held once by its dictionaries (A's second by A and C).
    EXPECT_EQ(a[0]->referenceCount, 1u);
    EXPECT_EQ(a[1]->referenceCount, 2u);
    EXPECT_EQ(b[1]->referenceCount, 1u);
    EXPECT_EQ(c[0]->referenceCount, 1u);
    EXPECT_EQ(Stored(3)->symbolCount, 2u);
    // The input list, the text dictionary list and the referred-to list serve one segment at a
    // time and must be gone once the page is done.
    EXPECT_EQ(host.jbig2().jbig2ImagePage.inputSymbols, nullptr);
    EXPECT_EQ(host.jbig2().jbig2TextDictionaries, 0u);
    EXPECT_EQ(host.jbig2().jbig2Header.referredSegments, 0u);
    EXPECT_EQ(host.Page()[0], 0xFF);
    EXPECT_EQ(host.Page()[12], 0x80); // A's first symbol at (0, 3)
    EXPECT_EQ(host.Page()[13], 0x40); // B's second at (9, 3)
}

TEST_F(SegmentsFixture, ReferencesToOtherSegmentsGiveAnEmptyInput) {
    steps = {[](const DecoderOpen&) { return Bytes(1, 0xFF); },
             [](const DecoderOpen& open) {
                 // An input dictionary is passed because the segment has a reference, but it is
                 // empty because the reference leads to no dictionary. Without references the
                 // pointer is null.
                 EXPECT_NE(open.params.symbols, nullptr);
                 EXPECT_TRUE(open.inputSymbols.empty());
                 return PointerBytes({MakeSymbol(1, 1, {})});
             }};
    ASSERT_EQ(Decode(Concat({Segment(1, 38, {}, GenericRegionData(8, 1, 0, 0)),
                             Segment(2, SymbolDictionaryType, {1}, DictionaryData(1, 1, 1, 0))})),
              NeldOk);
    EXPECT_EQ(Stored(2)->symbolCount, 1u);
}

TEST_F(SegmentsFixture, InstanceCountsTooLargeAreRefused) {
    // 24 bytes per record: this count needs more than 32 bits of bytes.
    steps = {NewSymbols(1)};
    // 0x0AAAAAAB * 24 is 2^32 + 8, which would wrap to a block of only 8 bytes.
    EXPECT_EQ(Decode(Concat({Segment(1, SymbolDictionaryType, {}, DictionaryData(1, 1, 1, 0)),
                             Segment(2, TextRegionType, {1}, TextData(0x10, 0x0AAAAAAB))})),
              NeldErrMemory);
}

TEST_F(SegmentsFixture, ShortInstanceDeliveryDrawsWhatCame) {
    JBIG2Symbol* symbol = nullptr;
    steps = {[&](const DecoderOpen&) {
                 symbol = MakeSymbol(1, 1, {0x80});
                 return PointerBytes({symbol});
             },
             [&](const DecoderOpen&) {
                 // One reference is enough for two records, since the second is cut off and must
                 // not be given back as if it had arrived.
                 ++symbol->referenceCount;
                 // One whole record and half of another, for three announced.
                 Bytes records = InstanceBytes({{1, 0, {}, symbol}, {2, 0, {}, symbol}});
                 // 36 bytes are one and a half records of 24, against the 72 that three instances
                 // need.
                 records.resize(36);
                 return records;
             }};
    EXPECT_EQ(Decode(Concat({Segment(1, SymbolDictionaryType, {}, DictionaryData(1, 1, 1, 0)),
                             Segment(2, TextRegionType, {1}, TextData(0x10, 3))})),
              NeldEndOfData);
    EXPECT_EQ(symbol->referenceCount, 1u);
}

TEST_F(SegmentsFixture, BlockSizesThatDoNotFit) {
    uint32_t bytes = 0;
    // 0x1FFFFFFF is the largest count of 8-byte items that fits in 32 bits; one more gives exactly
    // 2^32.
    EXPECT_TRUE(BlockSize(0x1FFFFFFF, 8, &bytes));
    EXPECT_EQ(bytes, 0xFFFFFFF8u);
    EXPECT_FALSE(BlockSize(0x20000000, 8, &bytes));
    EXPECT_FALSE(BlockSize(0x0AAAAAAB, 24, &bytes));
}

} // namespace
} // namespace neld::test
