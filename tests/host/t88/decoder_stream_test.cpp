// The derived streams: byte ranges (kind 8) and the region decoder (kind 19) with its output
// formats and the symbol references it hands over.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <random>

#include "host/platform/memory.h"
#include "host/stream/memory_stream.h"
#include "host/t88/decoder_stream.h"
#include "host/t88/encoder.h"
#include "host/t88/file_reader.h"
#include "host/t88/segments.h"
#include "host/t88/t88_test_support.h"
#include "support/symbol_page.h"

namespace neld::host::t88::testing {
namespace {

// Both ends of the range are inclusive: 20 and 29 give a stream of 10 bytes. openDerived takes the
// pointer in and out; it goes in as the parent and comes back as the derived stream, which the
// caller has to close.
HostIO* OpenRange(HostIO* parent, uint64_t first, uint64_t last) {
    JBIG2RangeParams params{parent, first, last};
    HostIO* stream = parent;
    EXPECT_EQ(parent->openDerived(&stream, DeriveByteRange, &params, 1), 0);
    return stream;
}

// A decoder over `data`, which a memory stream holds; null and the status when it fails.
struct Decoder {
    // A member of the fixture, so it is destroyed only after the destructor's body has closed the
    // two streams derived from it.
    MemoryStream parent;
    HostIO* range = nullptr;
    HostIO* decoder = nullptr;
    int32_t status = 0;

    // What `symbols` points to depends on the segment type: a symbol dictionary is given one CSD,
    // a text region an array of CSD pointers with `symbolCount` as the total number of symbols.
    // `data` must not be empty, because the last offset is computed as size - 1 and would wrap.
    Decoder(std::span<const uint8_t> data, uint32_t type, void* symbols = nullptr,
            uint32_t symbolCount = 0) {
        parent.SetPart(SelectImage, data);
        range = OpenRange(parent.io(), 0, data.size() - 1);
        JBIG2DecoderParams params{};
        params.source = range;
        params.constant23 = 23;
        params.segmentType = type;
        params.symbolCount = symbolCount;
        params.symbols = symbols;
        // Starts as the source and is replaced by a successful open. It is copied to `decoder`
        // only on status 0, so after a failure the destructor has just the range to close.
        HostIO* stream = range;
        status = range->openDerived(&stream, DeriveJbig2Decoder, &params, 9);
        if (status == 0) {
            decoder = stream;
        }
    }
    // The decoder goes first because the range is its source. The range is closed here even when
    // the decoder's open failed.
    ~Decoder() {
        if (decoder != nullptr) {
            decoder->close(decoder);
        }
        range->close(range);
    }
    // A copy would close the same two streams a second time.
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // The size found as the filter finds it: seek to the end, tell, seek back.
    uint32_t Size() {
        // Ends with the position at the start, whatever it was before, so a test calls this before
        // it begins reading.
        uint32_t size = 0;
        EXPECT_EQ(decoder->seek(decoder, SeekEnd, 0), 0);
        EXPECT_EQ(decoder->tell(decoder, &size), 0);
        EXPECT_EQ(decoder->seek(decoder, SeekStart, 0), 0);
        return size;
    }
    // Returns only the bytes delivered: asking for 10 with 6 left gives a vector of 6, and the
    // caller then passes NeldEndOfData as the expected status.
    std::vector<uint8_t> Read(uint32_t size, int32_t expectedStatus = 0) {
        std::vector<uint8_t> bytes(size);
        uint32_t count = 0;
        EXPECT_EQ(decoder->read(decoder, bytes.data(), size, &count), expectedStatus);
        bytes.resize(count);
        return bytes;
    }
};

TEST(RangeStreamTest, ServesItsRangeAndLeavesTheParentWhereItWas) {
    std::vector<uint8_t> bytes(100);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Each byte holds its own offset, so a value read back tells where it came from.
        bytes[i] = static_cast<uint8_t>(i);
    }
    MemoryStream parent;
    parent.SetPart(SelectImage, bytes);
    uint8_t head[10];
    // The count is an in-out argument: on a memory stream it carries the selector of the part in
    // and the number of bytes out.
    uint32_t count = SelectImage;
    ASSERT_EQ(parent.io()->read(parent.io(), head, sizeof head, &count), 0);

    // The parent stands at 10 after the read above, outside this range, so the range can't be
    // relying on the parent's position.
    HostIO* range = OpenRange(parent.io(), 20, 29);
    uint8_t got[16] = {};
    count = 0;
    EXPECT_EQ(range->read(range, got, 4, &count), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(got[0], 20);
    EXPECT_EQ(got[3], 23);
    // Offsets 24 to 29 are left, so a request for 16 delivers 6 bytes and reports the end in the
    // same call.
    EXPECT_EQ(range->read(range, got, 16, &count), NeldEndOfData);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(got[5], 29);
    uint32_t position = 0;
    // Positions count from the start of the range: its end is 10, not the parent's 30.
    EXPECT_EQ(range->seek(range, SeekEnd, 0), 0);
    EXPECT_EQ(range->tell(range, &position), 0);
    EXPECT_EQ(position, 10u);
    // The stream stands at its end, and one step further is refused.
    EXPECT_NE(range->seek(range, SeekCurrent, 1), 0);
    range->close(range);

    // Still 10, as the first read left it, although bytes 20 to 29 have been read through the
    // range since.
    EXPECT_EQ(parent.io()->tell(parent.io(), &position), 0);
    EXPECT_EQ(position, 10u);
}

// A JBIG2 mask is read with its own selector: the range covers the part read last.
TEST(RangeStreamTest, CoversThePartReadLast) {
    MemoryStream parent;
    // The two parts differ in every byte, so the values read show which part the range serves.
    parent.SetPart(SelectImage, std::vector<uint8_t>(16, 0x11));
    parent.SetPart(SelectJbig2Mask, std::vector<uint8_t>(16, 0x22));
    uint8_t byte = 0;
    uint32_t count = SelectJbig2Mask;
    // This one-byte read is what makes the mask the part read last; it has to come before the
    // range is opened.
    ASSERT_EQ(parent.io()->read(parent.io(), &byte, 1, &count), 0);
    HostIO* range = OpenRange(parent.io(), 4, 7);
    uint8_t got[4] = {};
    count = 0;
    EXPECT_EQ(range->read(range, got, 4, &count), 0);
    EXPECT_EQ(got[0], 0x22);
    EXPECT_EQ(got[3], 0x22);
    range->close(range);
    // Only the direct read counts: the four bytes taken through the range don't move the part's
    // own position.
    EXPECT_EQ(parent.position(SelectJbig2Mask), 1u);
}

TEST(DecoderStreamTest, ServesGenericRegionRowsThenTheEnd) {
    Bitmap page(37, 5);
    for (uint32_t y = 0; y < 5; ++y) {
        // The pixel moves 7 columns a row (0, 7, 14, 21, 28), so the rows differ and one served
        // out of order shows. Column 36 is the last one and lies in the partly used fifth byte.
        page.Set(y * 7, y, 1);
        page.Set(36, y, 1);
    }
    for (GenericEncoding encoding : {GenericEncoding{}, GenericEncoding{true, false}}) {
        const std::vector<uint8_t> data = GenericRegionSegmentData(page, 0, 0, encoding);
        Decoder d(data, ImmediateGenericRegion);
        ASSERT_EQ(d.status, 0);
        for (uint32_t y = 0; y < 5; ++y) {
            // A row of 37 pixels takes 5 bytes, so each read is exactly one row.
            const std::vector<uint8_t> row = d.Read(5);
            EXPECT_TRUE(std::equal(row.begin(), row.end(), page.Row(y)));
        }
        EXPECT_TRUE(d.Read(5, NeldEndOfData).empty());
    }
}

// The rows are decoded as the reader reaches them: a reader that takes them in odd pieces,
// seeks back or skips ahead gets the same bytes as the region decoded whole.
TEST(DecoderStreamTest, GenericRegionRowsComeAlikeHoweverTheyAreRead) {
    // 45 pixels make 6 bytes a row, 240 bytes in all; the offsets below rest on this.
    Bitmap page(45, 40);
    std::mt19937 random(3);
    for (uint32_t y = 0; y < page.height(); ++y) {
        for (uint32_t x = 0; x < page.width(); ++x) {
            // Cells 5 wide and 8 high, of which one in three is filled, with about three quarters
            // of its pixels black. The random number is drawn only inside filled cells.
            page.Set(x, y, (y / 8 + x / 5) % 3 == 0 && random() % 4 != 0 ? 1 : 0);
        }
    }
    const std::span<const uint8_t> whole = page.bytes();
    for (GenericEncoding encoding :
         {GenericEncoding{}, GenericEncoding{false, true}, GenericEncoding{true, false}}) {
        SCOPED_TRACE(encoding.mmr ? "MMR" : encoding.tpgdon ? "TPGDON" : "arithmetic");
        const std::vector<uint8_t> data = GenericRegionSegmentData(page, 0, 0, encoding);
        Decoder d(data, ImmediateGenericRegion);
        ASSERT_EQ(d.status, 0);
        ASSERT_EQ(d.Size(), whole.size());
        std::vector<uint8_t> got;
        // The pieces add up to 126 bytes, which is rows 0 to 20. They cut rows at odd places:
        // after 1, 5 and 7 bytes the reader is one byte into row 2.
        for (uint32_t piece : {1u, 5u, 7u, 13u, 100u}) {
            const std::vector<uint8_t> bytes = d.Read(piece);
            got.insert(got.end(), bytes.begin(), bytes.end());
        }
        EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin()));
        // Back to row 2, then on past the rows never read to the last one.
        ASSERT_EQ(d.decoder->seek(d.decoder, SeekStart, 2 * 6 + 3), 0);
        // Offset 15 is the fourth byte of row 2, which covers 12 to 17, so these 4 bytes also
        // cross into row 3.
        const std::vector<uint8_t> again = d.Read(4);
        EXPECT_TRUE(std::equal(again.begin(), again.end(), whole.begin() + 15));
        // Goes to offset 234, the start of row 39. Rows 21 to 38 were never asked for, but have to
        // be decoded on the way, since a row is coded relative to those above it.
        ASSERT_EQ(d.decoder->seek(d.decoder, SeekEnd, -6), 0);
        const std::vector<uint8_t> last = d.Read(10, NeldEndOfData);
        EXPECT_TRUE(std::equal(last.begin(), last.end(), whole.end() - 6));
        EXPECT_EQ(last.size(), 6u);
    }
}

// Opening the decoder reads the region's fields and holds its data, not its rows: those are
// decoded as they are read, so a region is never held whole beside the page it is composed on.
TEST(DecoderStreamTest, AGenericRegionIsNotDecodedWholeWhenOpened) {
#ifdef NELD_SANITIZED
    GTEST_SKIP() << "the sanitizers' allocator keeps no count of what is allocated";
#endif
    // 250 bytes a row, 500,000 for the whole page; the limit below is set against that.
    Bitmap page(2000, 2000);
    // One dot every 50 columns in every third row keeps the coded data small beside the bitmap.
    for (uint32_t y = 0; y < page.height(); y += 3) {
        for (uint32_t x = y % 50; x < page.width(); x += 50) {
            page.Set(x, y, 1);
        }
    }
    const std::vector<uint8_t> data = GenericRegionSegmentData(page, 0, 0);
    auto allocated = [] {
        // glibc counts blocks it maps separately in hblkhd, not in uordblks. A large bitmap may be
        // allocated either way, so both are added.
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    // Taken after the coded data was built, so that only what the fixture and the open allocate is
    // counted.
    const std::size_t before = allocated();
    Decoder d(data, ImmediateGenericRegion);
    ASSERT_EQ(d.status, 0);
    const std::size_t opened = allocated() - before;
    // Leaves room for one copy of the coded data and 125,000 bytes of working state, a quarter of
    // the bitmap.
    EXPECT_LT(opened, data.size() + page.bytes().size() / 4) << opened << " bytes held";
    EXPECT_EQ(d.Read(250), std::vector<uint8_t>(page.Row(0), page.Row(1)));
}

// A region that fails part way through fails the read that reaches the failing row, with the
// decoder's reason; the open succeeds and so do the rows before it.
TEST(DecoderStreamTest, AGenericRegionFailingPartWayFailsTheReadThatReachesIt) {
    Bitmap page(64, 64);
    for (uint32_t y = 0; y < 64; ++y) {
        page.Set(y, y, 1);
    }
    const std::vector<uint8_t> data = GenericRegionSegmentData(page, 0, 0);
    // Without typical prediction each pixel costs one decision, so 2,560 decisions pay for rows 0
    // to 39.
    LimitJbig2Decisions(64 * 40); // the host allows 40 of its 64 rows
    RegionFailureCapture capture;
    Decoder d(data, ImmediateGenericRegion);
    // Reset before anything is read, yet the reads below still stop at row 40: the decoder keeps
    // the limit that was in force when it was opened.
    LimitJbig2Decisions(0);
    ASSERT_EQ(d.status, 0);
    const std::vector<uint8_t> first = d.Read(8);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), page.Row(0)));
    std::vector<uint8_t> rest(64 * 8);
    uint32_t count = 0;
    // Rows 1 to 39 are delivered together with the error, so a caller must look at the count even
    // when the status is a failure.
    EXPECT_EQ(d.decoder->read(d.decoder, rest.data(), 64 * 8, &count), NeldErrData);
    EXPECT_EQ(count, 39u * 8);
    EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + count, page.Row(1)));
    // The failure lasts: a further read gets the same status.
    EXPECT_EQ(d.decoder->read(d.decoder, rest.data(), 8, &count), NeldErrData);
    // Two reads have failed, but the reason is reported once.
    EXPECT_EQ(capture.Reasons(),
              std::vector<std::string>{"page takes more decoding than this host allows"});
}

// A region of no width codes nothing, however many rows it declares.
TEST(DecoderStreamTest, RegionsOfNoWidthDecodeNothing) {
    for (GenericEncoding encoding : {GenericEncoding{}, GenericEncoding{true, false}}) {
        std::vector<uint8_t> data = GenericRegionSegmentData(Bitmap(0, 0), 0, 0, encoding);
        // Bytes 4 to 7 are the height field; the width before it stays 0.
        for (std::size_t i = 4; i < 8; ++i) {
            data[i] = 0xD5; // 3.5 billion rows
        }
        Decoder d(data, ImmediateGenericRegion);
        ASSERT_EQ(d.status, 0);
        EXPECT_TRUE(d.Read(1, NeldEndOfData).empty());
    }
}

// The symbols of a decoded dictionary, as the filter would keep them.
struct Symbols {
    // Holds one reference to each symbol in the list and releases it on destruction.
    std::vector<JBIG2Symbol*> list;
    CSD csd{};
    // `pointers` is what a dictionary decoder served: raw symbol pointers, each with a reference
    // that passes to the reader. Call it once per object, because a second call would overwrite
    // pointers still held. `csd` points into `list`, which must not change size afterwards.
    void Adopt(const std::vector<uint8_t>& pointers) {
        list.resize(pointers.size() / sizeof(JBIG2Symbol*));
        std::memcpy(list.data(), pointers.data(), pointers.size());
        csd = CSD{static_cast<uint32_t>(list.size()), list.data(), 1};
    }
    ~Symbols() {
        for (JBIG2Symbol* s : list) {
            ReleaseSymbol(s);
        }
    }
};

TEST(DecoderStreamTest, DictionaryAndTextRegionHandOverOneReferenceEach) {
    const neld::test::SymbolPageFixture page = neld::test::SymbolPage();
    const std::vector<uint8_t> dictionary = page.Dictionary();
    const std::vector<uint8_t> text = page.TextRegion();
    // Taken before any symbol exists, for the comparison at the end of the test.
    const std::size_t blocksBefore = CurrentMemoryStats().liveBlocks;
    {
        const SymbolDictionaryResult expected = DecodeSymbolDictionarySegment(dictionary, {});
        Symbols symbols;
        {
            // The decoder is closed before the symbols are checked, so the counts of 1 below show
            // that closing doesn't take back what was read.
            Decoder d(dictionary, SymbolDictionary);
            ASSERT_EQ(d.status, 0);
            const uint32_t size = d.Size();
            ASSERT_EQ(size, expected.exported.size() * sizeof(JBIG2Symbol*));
            symbols.Adopt(d.Read(size));
        }
        for (std::size_t i = 0; i < symbols.list.size(); ++i) {
            const JBIG2Symbol* s = symbols.list[i];
            // The exported indices can be used on newSymbols directly because this dictionary was
            // given no input symbols, which would be numbered first.
            const Bitmap& b = expected.newSymbols[expected.exported[i]];
            EXPECT_EQ(s->referenceCount, 1u);
            ASSERT_EQ(s->width, b.width());
            ASSERT_EQ(s->height, b.height());
            EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(s->bits), b.bytes().data(),
                                  b.bytes().size()),
                      0);
        }

        CSD* dictionaries[] = {&symbols.csd};
        // Counts symbols, not dictionaries: the array above has a single entry.
        const auto count = static_cast<uint32_t>(symbols.list.size());
        std::vector<BitmapView> views;
        for (const JBIG2Symbol* s : symbols.list) {
            // The views point at the symbols' own pixels, so `symbols` has to outlive them.
            views.push_back({s->width, s->height, RowBytes(s->width),
                             reinterpret_cast<const uint8_t*>(s->bits)});
        }
        // The same segment decoded directly, as the reference for the records the stream serves.
        const TextRegionSegment region = DecodeTextRegionSegment(text, views, false);
        const std::size_t instances = region.result.instances.size();
        ASSERT_GT(instances, 0u);
        std::vector<uint8_t> records;
        {
            Decoder d(text, ImmediateTextRegion, dictionaries, count);
            ASSERT_EQ(d.status, 0);
            records = d.Read(static_cast<uint32_t>(instances * sizeof(JBIG2SymbolInstance)));
        }
        uint32_t held = 0;
        for (const JBIG2Symbol* s : symbols.list) {
            // Leaves out the reference `symbols` holds itself: a symbol placed three times stands
            // at 4 and adds 3.
            held += s->referenceCount - 1;
        }
        EXPECT_EQ(held, instances);
        for (std::size_t i = 0; i < instances; ++i) {
            JBIG2SymbolInstance record;
            std::memcpy(&record, records.data() + i * sizeof record, sizeof record);
            // Instances are decoded relative to the region, while the records also include the
            // region's position.
            EXPECT_EQ(record.s, region.result.instances[i].s + region.info.x);
            EXPECT_EQ(record.t, region.result.instances[i].t + region.info.y);
            EXPECT_EQ(record.symbol, symbols.list[region.result.instances[i].id]);
            // Gives back the reference that came with this record, so the counts are at 1 again
            // for the next check.
            ReleaseSymbol(record.symbol);
        }

        // Closed before anything was read: the references go back.
        { Decoder d(text, ImmediateTextRegion, dictionaries, count); }
        // References that were never read stay the decoder's, and its close releases them.
        for (const JBIG2Symbol* s : symbols.list) {
            EXPECT_EQ(s->referenceCount, 1u);
        }
        { Decoder d(dictionary, SymbolDictionary); }
    }
    // Also covers the dictionary decoder just above, closed with its new symbols unread.
    EXPECT_EQ(CurrentMemoryStats().liveBlocks, blocksBefore);
}

// Symbols are host memory: when a block cannot be had, the open fails with 13 and gives back
// every symbol and reference it had taken.
TEST(DecoderStreamTest, SymbolsThatCannotBeAllocatedFailTheOpen) {
    const std::vector<uint8_t> dictionary = neld::test::SymbolPage().Dictionary();
    const std::size_t blocksBefore = CurrentMemoryStats().liveBlocks;
    // Different failure points: a later one leaves blocks already allocated that the open has to
    // free.
    for (uint64_t nth : {1u, 2u, 5u}) {
        SCOPED_TRACE(nth);
        FailAllocation(nth);
        {
            Decoder d(dictionary, SymbolDictionary);
            EXPECT_EQ(d.status, NeldErrMemory);
        }
        // Cleared in each round, so that a fault that is still armed can't hit later allocations.
        ClearMemoryFaults();
        EXPECT_EQ(CurrentMemoryStats().liveBlocks, blocksBefore);
    }
}

// A dictionary without new symbols that exports both of its input symbols.
std::vector<uint8_t> ReexportingDictionary(uint32_t inputs) {
    std::vector<uint8_t> data = {0, 0, 3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE};
    // Two big-endian 32-bit counts, exported symbols and then new ones: for two inputs 00 00 00
    // 02, 00 00 00 00.
    for (uint32_t v : {inputs, 0u}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            data.push_back(static_cast<uint8_t>(v >> shift));
        }
    }
    ArithEncoder encoder;
    IntegerEncoder iaex;
    // The export flags are coded as run lengths that alternate, starting with symbols not
    // exported: a run of 0, then a run of `inputs` exported ones.
    iaex.Encode(encoder, 0);
    iaex.Encode(encoder, static_cast<int32_t>(inputs));
    const std::vector<uint8_t> coded = encoder.Finish();
    data.insert(data.end(), coded.begin(), coded.end());
    return data;
}

TEST(DecoderStreamTest, ExportedInputSymbolsGainAReference) {
    const uint8_t rows[] = {0x80, 0x40};
    std::vector<JBIG2Symbol*> inputs = {NewSymbol(2, 2, rows), NewSymbol(2, 2, rows)};
    // Passed as one CSD, not through an array of pointers as for a text region.
    CSD input{2, inputs.data(), 1};
    {
        Decoder d(ReexportingDictionary(2), SymbolDictionary, &input);
        ASSERT_EQ(d.status, 0);
        // Two pointers of 8 bytes each.
        ASSERT_EQ(d.Size(), 16u);
        const std::vector<uint8_t> bytes = d.Read(16);
        JBIG2Symbol* exported[2];
        std::memcpy(exported, bytes.data(), sizeof exported);
        // The input symbols themselves are handed over, not copies with the same pixels.
        EXPECT_EQ(exported[0], inputs[0]);
        EXPECT_EQ(exported[1], inputs[1]);
    }
    // One reference from NewSymbol and one that came with the exported pointer. The decoder is
    // closed by now, so it holds none.
    EXPECT_EQ(inputs[0]->referenceCount, 2u);
    EXPECT_EQ(inputs[1]->referenceCount, 2u);
    for (JBIG2Symbol* s : inputs) {
        // Released twice, once for each of those references.
        ReleaseSymbol(s);
        ReleaseSymbol(s);
    }
}

// Segment data that cannot be decoded ends the open with a failure and leaves nothing held.
TEST(DecoderStreamTest, MalformedDataFailsCleanly) {
    const Bitmap page(64, 64);
    const std::vector<uint8_t> generic = GenericRegionSegmentData(page, 0, 0);
    std::vector<uint8_t> huge = generic;
    for (std::size_t i = 0; i < 8; ++i) {
        huge[i] = 0x7F; // width and height 0x7F7F7F7F
    }
    std::vector<uint8_t> hugeMmr = GenericRegionSegmentData(page, 0, 0, {true, false});
    // Only the height is changed; the width stays 64.
    for (std::size_t i = 4; i < 8; ++i) {
        hugeMmr[i] = 0x40; // a height of 0x40404040 rows
    }
    // 30000 x 30000 pixels, within the size limit, but far more than the data can code.
    auto large = [](std::vector<uint8_t> data) {
        // Writes 0x00007530, which is 30000, to the width at offset 0 and the height at offset 4.
        // The vector is taken by value, so the caller's data stays as it was.
        for (std::size_t i : {0u, 4u}) {
            data[i] = 0;
            data[i + 1] = 0;
            data[i + 2] = 0x75;
            data[i + 3] = 0x30;
        }
        return data;
    };
    std::vector<uint8_t> userTables = {0, 0, 0, 1, 0,    0,    0,    1,    0, 0, 0, 0, 0,
                                       0, 0, 0, 0, 0x00, 0x01, 0x00, 0x03, 0, 0, 0, 1};
    const std::vector<uint8_t> dictionary = neld::test::SymbolPage().Dictionary();
    std::vector<uint8_t> manySymbols = dictionary;
    // The count of new symbols follows 10 bytes of flags and adaptive pixels and the 4-byte count
    // of exported symbols, hence offsets 14 to 17.
    for (std::size_t i = 14; i < 18; ++i) {
        manySymbols[i] = 0xFF; // SDNUMNEWSYMS
    }
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        uint32_t type;
    };
    // Each entry is to fail in the open itself, not in a later read; which status it gives is left
    // open.
    const Case cases[] = {
        {"truncated region information", {generic.begin(), generic.begin() + 10}, 38},
        {"huge generic region", huge, 38},
        {"huge MMR region", hugeMmr, 38},
        {"large region, little data", large(generic), 38},
        {"large MMR region, little data",
         large(GenericRegionSegmentData(page, 0, 0, {true, false})), 38},
        {"text region with a user table", userTables, 6},
        {"truncated dictionary", {dictionary.begin(), dictionary.begin() + 12}, 0},
        {"dictionary of 4 billion symbols", manySymbols, 0},
        {"unknown segment type", generic, 16},
    };
    const std::size_t blocksBefore = CurrentMemoryStats().liveBlocks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoder d(c.data, c.type);
        EXPECT_NE(d.status, 0);
        EXPECT_EQ(d.decoder, nullptr);
    }
    EXPECT_EQ(CurrentMemoryStats().liveBlocks, blocksBefore);
}

// Garbage after valid headers: every outcome is a status, never a fault.
TEST(DecoderStreamTest, GarbageNeverFaults) {
    const std::vector<uint8_t> seeds[] = {
        neld::test::SymbolPage().Dictionary(),
        GenericRegionSegmentData(Bitmap(40, 30), 0, 0),
        GenericRegionSegmentData(Bitmap(40, 30), 0, 0, {true, false}),
    };
    // Runs parallel to `seeds`: entry k is the segment type that seed k is opened as.
    const uint32_t types[] = {0, 38, 38};
    std::mt19937 random(7);
    for (std::size_t k = 0; k < 3; ++k) {
        for (int round = 0; round < 150; ++round) {
            std::vector<uint8_t> data = seeds[k];
            // The first 18 bytes of a dictionary end with its two counts, which therefore stay
            // valid. A generic region keeps its region information, its flags and one to eight
            // bytes more.
            const std::size_t keep =
                std::min<std::size_t>(k == 0 ? 18 : 19 + random() % 8, data.size());
            for (std::size_t i = keep; i < data.size(); ++i) {
                data[i] = static_cast<uint8_t>(random());
            }
            // Cuts the data at a random length from `keep` up to the full size, both included, so
            // truncated garbage is tried as well.
            data.resize(keep + random() % (data.size() - keep + 1));
            Decoder d(data, types[k]);
            // A dictionary that opens despite the garbage hands over references when it is read,
            // and `adopted` releases them.
            if (d.status == 0 && types[k] == 0) {
                Symbols adopted;
                adopted.Adopt(d.Read(d.Size()));
            }
        }
    }
}

} // namespace
} // namespace neld::host::t88::testing
