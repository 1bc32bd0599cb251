// Whole pages decoded in the host: the shared files against their reference page, the real
// files of the corpus, and small pages built here for what those files do not hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "host/t88/encoder.h"
#include "host/t88/file_reader.h"
#include "host/t88/halftone.h"
#include "host/t88/halftone_encoder.h"
#include "host/t88/page_decoder.h"
#include "host/t88/t88_test_support.h"
#include "host/t88/user_tables.h"
#include "support/shared_data.h"
#include "support/symbol_page.h"

namespace neld::host::t88::testing {
namespace {

class SharedPageTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SharedPageTest, FileAndEmbeddedStreamDecodeToTheReferencePage) {
    NELD_SKIP_IF_SHARED_MISSING(GetParam());
    const Bitmap expected = ReadPbm(TestDataPath("bitmap.pbm"));
    const Jbig2File file = ReadJbig2File(ReadFile(TestDataPath(GetParam())));
    for (const Bitmap& page : {DecodeFilePage(file), DecodeEmbeddedPage(file.EmbeddedStream())}) {
        ASSERT_EQ(page.width(), expected.width());
        ASSERT_EQ(page.height(), expected.height());
        EXPECT_EQ(DifferingPixels(page, expected), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(SharedFiles, SharedPageTest, ::testing::ValuesIn(SharedJbig2Files()),
                         [](const auto& p) { return TestNameOf(p.param); });

} // namespace
} // namespace neld::host::t88::testing

namespace neld::host::t88::testing {
namespace {

std::vector<std::string> CorpusJbig2Files() {
    return neld::test::SharedFilesIn("corpus", {".jb2", ".jbig2"}, true);
}

// The pages of a file, by the page information segments it holds.
std::vector<uint32_t> PagesOf(const Jbig2File& file) {
    std::vector<uint32_t> pages;
    for (const Segment& s : file.segments) {
        if (s.type == PageInformation && s.page != 0) {
            pages.push_back(s.page);
        }
    }
    return pages;
}

class CorpusPageTest : public ::testing::TestWithParam<std::string> {};

// Files that cannot decode, and why: each must fail cleanly.
const std::map<std::string, std::string> kUndecodable = {
    {"pdfbox-jbig2/images/001.jb2", "a compressed SWF, not JBIG2 data"},
    {"pdfbox-jbig2/org/apache/pdfbox/jbig2/github/21.jb2",
     "its text regions use symbols of a global segment 0 the file lacks"},
};

// Corpus files have no reference pages: each page decodes whole, to its declared size. A file
// without the JBIG2 file header is an embedded stream.
TEST_P(CorpusPageTest, EveryPageDecodes) {
    NELD_SKIP_IF_SHARED_MISSING(GetParam());
    const std::string path = neld::test::SharedTestData("corpus").string() + "/" + GetParam();
    const std::vector<uint8_t> bytes = ReadFile(path);
    if (auto it = kUndecodable.find(GetParam()); it != kUndecodable.end()) {
        try {
            DecodeEmbeddedPage(bytes);
            ADD_FAILURE() << "it decoded, though " << it->second;
        } catch (const DecodeError& e) {
            // A segment a region needs and the file lacks is named.
            if (it->second.find("lacks") != std::string::npos) {
                EXPECT_NE(std::string(e.what()).find("which the data lacks"), std::string::npos)
                    << e.what();
            }
        }
        return;
    }
    if (bytes.size() < 8 || bytes[0] != 0x97) {
        EXPECT_GT(DecodeEmbeddedPage(bytes).width(), 0u);
        return;
    }
    const Jbig2File file = ReadJbig2File(bytes);
    const std::vector<uint32_t> pages = PagesOf(file);
    ASSERT_FALSE(pages.empty());
    for (uint32_t page : pages) {
        try {
            const Bitmap bitmap = DecodeFilePage(file, page);
            EXPECT_GT(bitmap.width(), 0u) << "page " << page;
        } catch (const DecodeError& e) {
            ADD_FAILURE() << "page " << page << ": " << e.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusPageTest, ::testing::ValuesIn(CorpusJbig2Files()),
                         [](const auto& p) {
                             std::string name = p.param;
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

} // namespace
} // namespace neld::host::t88::testing

namespace neld::host::t88::testing {
namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

// An embedded stream built segment by segment, numbered in order.
class StreamBuilder {
public:
    StreamBuilder& Page(uint32_t width, uint32_t height, uint8_t flags = 0, uint16_t striping = 0) {
        std::vector<uint8_t> d;
        PutU32(d, width);
        PutU32(d, height);
        PutU32(d, 0);
        PutU32(d, 0);
        d.push_back(flags);
        d.push_back(static_cast<uint8_t>(striping >> 8));
        d.push_back(static_cast<uint8_t>(striping));
        return Add(PageInformation, {}, d);
    }
    StreamBuilder& Generic(const Bitmap& b, uint32_t x, uint32_t y, ComposeOp op = ComposeOp::Or,
                           uint8_t type = ImmediateLosslessGenericRegion) {
        std::vector<uint8_t> d =
            GenericRegionSegmentData(b, static_cast<int32_t>(x), static_cast<int32_t>(y));
        d[16] = static_cast<uint8_t>(op);
        return Add(type, {}, d);
    }
    StreamBuilder& EndOfStripe(uint32_t row) {
        std::vector<uint8_t> d;
        PutU32(d, row);
        return Add(t88::EndOfStripe, {}, d);
    }
    // Patterns of `width` pixels, side by side in `collective`.
    StreamBuilder& Patterns(const Bitmap& collective, uint32_t width) {
        std::vector<Bitmap> patterns;
        for (uint32_t x = 0; x < collective.width(); x += width) {
            patterns.push_back(collective.Columns(x, width));
        }
        return Add(16, {}, PatternDictionarySegmentData(patterns));
    }
    // A halftone region over the last pattern dictionary: the grid of gray values `gray`
    // (row by row), cells `step` pixels apart.
    StreamBuilder& Halftone(uint32_t width, uint32_t height, const std::vector<uint32_t>& gray,
                            uint32_t gridWidth, uint32_t patternCount, uint16_t step) {
        const HalftoneGrid grid{gridWidth, gray, patternCount, step, 0};
        return Add(23, {number_ - 1}, HalftoneRegionSegmentData(width, height, 0, 0, grid));
    }
    StreamBuilder& Add(uint8_t type, const std::vector<uint32_t>& referred,
                       const std::vector<uint8_t>& data) {
        const std::vector<uint8_t> s = SegmentBytes(number_++, type, 1, referred, data);
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    uint32_t number_ = 0;
    std::vector<uint8_t> bytes_;
};

Bitmap Filled(uint32_t width, uint32_t height, const char* rows) {
    Bitmap b(width, height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            b.Set(x, y, rows[y * width + x] == '#');
        }
    }
    return b;
}

std::string Rows(const Bitmap& b) {
    std::string s;
    for (uint32_t y = 0; y < b.height(); ++y) {
        for (uint32_t x = 0; x < b.width(); ++x) {
            s += b.Get(x, y) ? '#' : '.';
        }
        s += '/';
    }
    return s;
}

// A region of pixels 0011 drawn at column 2 over 0101 in the page's first columns, the rest of
// the page being its default pixel, at each operator.
TEST(PageComposition, OperatorsAndTheDefaultPixel) {
    struct Case {
        ComposeOp op;
        uint8_t pageFlags;
        const char* expected;
    };
    const Case cases[] = {
        {ComposeOp::Or, 0, ".#.###../"},      {ComposeOp::And, 0, ".#....../"},
        {ComposeOp::Xor, 0, ".#.###../"},     {ComposeOp::Xnor, 0, ".##...../"},
        {ComposeOp::Replace, 0, ".#..##../"}, {ComposeOp::Or, 4, ".#.#####/"},
        {ComposeOp::Xnor, 4, ".##.####/"},
    };
    const Bitmap under = Filled(4, 1, ".#.#");
    const Bitmap over = Filled(4, 1, "..##");
    for (const Case& c : cases) {
        StreamBuilder s;
        s.Page(8, 1, c.pageFlags)
            .Generic(under, 0, 0, ComposeOp::Replace)
            .Generic(over, 2, 0, c.op);
        EXPECT_EQ(Rows(DecodeEmbeddedPage(s.bytes())), c.expected)
            << "operator " << int(c.op) << " page flags " << int(c.pageFlags);
    }
}

// A striped page of unknown height grows to each stripe's end row; regions keep their page
// rows, and the default pixel fills what no region covers.
TEST(PageComposition, UnknownHeightGrowsToTheLastStripe) {
    const Bitmap band = Filled(3, 2, "#.#.#.");
    StreamBuilder s;
    s.Page(3, 0xFFFFFFFF, 4, 0x8002).Generic(band, 0, 0, ComposeOp::Replace).EndOfStripe(2);
    s.Generic(band, 0, 4, ComposeOp::Replace);
    s.EndOfStripe(6);
    EXPECT_EQ(Rows(DecodeEmbeddedPage(s.bytes())), "#.#/.#./###/###/#.#/.#./###/");
}

TEST(Halftone, PatternsPlacedByTheirGrayValues) {
    // Four 2 x 2 patterns, 0 to 3 pixels set.
    const Bitmap patterns = Filled(8, 2,
                                   "..#.#.##"
                                   "....#..#");
    const std::vector<uint32_t> grid = {0, 1, 2, 3, 3, 2};
    StreamBuilder s;
    s.Page(6, 4).Patterns(patterns, 2).Halftone(6, 4, grid, 3, 4, 2 * 256);
    EXPECT_EQ(Rows(DecodeEmbeddedPage(s.bytes())), "..#.#./....#./#####./.#.##./");
}

TEST(Halftone, GrayValuesPastTheLastPatternTakeTheLast) {
    const Bitmap patterns = Filled(6, 1, "..#.##");
    // Three patterns need two planes; the value 3 has no pattern.
    StreamBuilder s;
    s.Page(4, 1).Patterns(patterns, 2).Halftone(4, 1, {3, 1}, 2, 3, 2 * 256);
    EXPECT_EQ(Rows(DecodeEmbeddedPage(s.bytes())), "###./");
}

TEST(Halftone, GridsOfNoCellsOrFarTooManyAreDoneWithAtOnce) {
    const std::vector<Bitmap> patterns = {Bitmap(1, 1), Bitmap(1, 1)};
    HalftoneParams p;
    p.width = 16;
    p.height = 16;
    p.stepX = 256;
    p.patterns = patterns;
    // Sixteen million one-pixel cells over a region of 256 pixels: decoding the gray values
    // alone would take seconds.
    p.gridWidth = 4096;
    p.gridHeight = 4096;
    DecisionBudget budget;
    EXPECT_THROW(DecodeHalftoneRegion(p, {}, budget), DecodeError);
    // No cells in rows of four billion: the region is its default pixel, without a walk
    // through the rows.
    p.gridWidth = 0;
    p.gridHeight = 0xFFFFFFFF;
    p.defaultPixel = true;
    const Bitmap region = DecodeHalftoneRegion(p, {}, budget);
    EXPECT_EQ(Rows(region).find('.'), std::string::npos);
}

// The tables segment for B.3 reads back as B.3's lines.
TEST(UserTables, ATableSegmentGivesTheLinesOfTheTableItCodes) {
    // HTOOB, HTPS 4, HTRS 4; HTLOW -256, HTHIGH 75.
    std::vector<uint8_t> d = {0x37};
    PutU32(d, static_cast<uint32_t>(-256));
    PutU32(d, 75);
    const uint8_t fields[][2] = {{8, 8}, {1, 0}, {2, 0}, {3, 0}, {4, 3}, {5, 6}};
    std::vector<int> nibbles;
    for (const auto& f : fields) {
        nibbles.push_back(f[0]);
        nibbles.push_back(f[1]);
    }
    nibbles.insert(nibbles.end(), {8, 7, 6}); // lower, upper, OOB prefix lengths
    nibbles.push_back(0);
    for (std::size_t i = 0; i + 1 < nibbles.size(); i += 2) {
        d.push_back(static_cast<uint8_t>(nibbles[i] << 4 | nibbles[i + 1]));
    }
    const HuffmanTableDefinition definition = ReadTableSegment(d);
    const HuffmanTableDefinition& b3 = StandardTableDefinition(3);
    ASSERT_EQ(definition.lines.size(), b3.lines.size());
    for (std::size_t i = 0; i < definition.lines.size(); ++i) {
        EXPECT_EQ(definition.lines[i].prefixLength, b3.lines[i].prefixLength) << i;
        EXPECT_EQ(definition.lines[i].rangeLength, b3.lines[i].rangeLength) << i;
        EXPECT_EQ(definition.lines[i].rangeLow, b3.lines[i].rangeLow) << i;
    }
    EXPECT_TRUE(definition.hasLower);
    EXPECT_TRUE(definition.hasOob);
}

// A region far larger than its page is refused before it is decoded.
TEST(MalformedPages, ARegionFarLargerThanThePageIsRefused) {
    StreamBuilder s;
    s.Page(8, 8).Generic(Filled(1, 1, "#"), 0, 0);
    std::vector<uint8_t> bytes = s.bytes();
    // The generic region's declared size, after its 11-byte header: 8192 x 8192, within what
    // a bitmap may hold but a million times the page.
    const std::size_t region = 11 + 19 + 11;
    for (std::size_t i : {region, region + 4}) {
        bytes[i + 2] = 0x20;
        bytes[i + 3] = 0;
    }
    EXPECT_THROW(DecodeEmbeddedPage(bytes), DecodeError);
}

// A text region whose symbols live in a segment that did not come with the page (a global
// segment left behind, say) fails naming that segment.
TEST(MalformedPages, ARegionWhoseSymbolsAreMissingNamesTheSegment) {
    const std::vector<Bitmap> symbols = {Filled(2, 2, "####")};
    std::vector<uint8_t> bytes = SegmentBytes(1, PageInformation, 1, {}, PageInformationData(8, 8));
    const std::vector<uint8_t> text = SegmentBytes(
        2, ImmediateTextRegion, 1, {0}, TextRegionSegmentData(8, 8, symbols, {{0, 1, 1, {}}}));
    bytes.insert(bytes.end(), text.begin(), text.end());
    try {
        DecodeEmbeddedPage(bytes);
        ADD_FAILURE() << "the page decoded";
    } catch (const DecodeError& e) {
        EXPECT_NE(std::string(e.what()).find("segment 2 refers to segment 0, which the data lacks"),
                  std::string::npos)
            << e.what();
    }
}

// Data that ends early decodes on from 1-bits within a few spare bytes, spared once for the
// page: regions that carry no data at all cannot each take them, or a stream of many tiny
// segments would decode for minutes.
TEST(MalformedPages, RegionsWithoutDataShareTheSpareBytesOfTheirPage) {
    EXPECT_EQ(DecodeEmbeddedPage(RegionsWithoutData(1)).height(), 2000u);
    EXPECT_THROW(DecodeEmbeddedPage(RegionsWithoutData(2)), DecodeError);
}

// Every prefix of a page with every kind of segment decodes or fails with DecodeError.
TEST(MalformedPages, EveryTruncationFailsCleanly) {
    const Bitmap patterns = Filled(8, 2,
                                   "..#.#.##"
                                   "....#..#");
    StreamBuilder s;
    s.Page(6, 0xFFFFFFFF, 0, 0x8010).Patterns(patterns, 2);
    s.Halftone(6, 4, {0, 1, 2, 3, 3, 2}, 3, 4, 2 * 256).EndOfStripe(3);
    s.Generic(Filled(3, 2, "#.#.#."), 1, 4, ComposeOp::Xor).EndOfStripe(5);
    const std::vector<uint8_t>& full = s.bytes();
    EXPECT_EQ(DecodeEmbeddedPage(full).height(), 6u);
    for (std::size_t n = 0; n < full.size(); ++n) {
        std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        try {
            DecodeEmbeddedPage(cut);
        } catch (const DecodeError&) {
        }
    }
}

} // namespace
} // namespace neld::host::t88::testing

namespace neld::host::t88::testing {
namespace {

// The symbol dictionary of the project's page of symbols, its flags changed.
Segment FixtureDictionary(uint16_t extraFlags) {
    Segment s;
    s.type = SymbolDictionary;
    s.page = 1;
    s.data = neld::test::SymbolPage().Dictionary();
    s.data[0] = static_cast<uint8_t>(s.data[0] | extraFlags >> 8);
    s.data[1] = static_cast<uint8_t>(s.data[1] | extraFlags);
    return s;
}

// The project's own page of symbols, which the tests of dictionaries and text regions use,
// decodes to the page its encoder composed, refined instance and all.
TEST(SymbolPageFixture, DecodesToThePageItWasMadeOf) {
    for (const bool refined : {false, true}) {
        const neld::test::SymbolPageFixture page = neld::test::SymbolPage(refined);
        EXPECT_EQ(DifferingPixels(DecodeEmbeddedPage(page.Embedded()), page.Page()), 0u)
            << "refined " << refined;
    }
}

TEST(RetainedContexts, ADictionaryStartsFromTheContextsItIsGiven) {
    const Segment plain = FixtureDictionary(0);
    const Segment using_ = FixtureDictionary(0x0100);
    const SymbolDictionaryResult fresh = DecodeSymbolDictionarySegment(plain.data, {});
    // Decoding leaves the contexts it learnt.
    EXPECT_TRUE(std::any_of(fresh.genericContexts.begin(), fresh.genericContexts.end(),
                            [](uint8_t c) { return c != 0; }));
    // Contexts of all zeros are fresh ones: the same symbols.
    SymbolDictionaryResult zeros;
    zeros.genericContexts.assign(fresh.genericContexts.size(), 0);
    const SymbolDictionaryResult again = DecodeSymbolDictionarySegment(using_.data, {}, {}, &zeros);
    EXPECT_EQ(again.newSymbols, fresh.newSymbols);
    EXPECT_EQ(again.genericContexts, fresh.genericContexts);
    // Without them the dictionary cannot be decoded.
    EXPECT_THROW(DecodeSymbolDictionarySegment(using_.data, {}), DecodeError);
}

TEST(RetainedContexts, APageHandsOnTheContextsOfTheDictionaryThatKeptThem) {
    // The second dictionary (the same data) starts from the contexts the first kept: decoded
    // with those it may fail, but never for want of them. Without a dictionary that kept
    // them, it does.
    Segment keeper = FixtureDictionary(0x0200);
    keeper.number = 1;
    Segment user = FixtureDictionary(0x0100);
    user.number = 2;
    user.referred = {1};
    PageDecoder page;
    page.Decode(keeper);
    try {
        page.Decode(user);
    } catch (const DecodeError& e) {
        EXPECT_EQ(std::string(e.what()).find("missing"), std::string::npos) << e.what();
    }
    PageDecoder orphan;
    EXPECT_THROW(orphan.Decode(FixtureDictionary(0x0100)), DecodeError);
}

} // namespace
} // namespace neld::host::t88::testing

namespace neld::host::t88::testing {
namespace {

// A refinement region (template 1, TPGRON) over a reference of one colour: every pixel is
// typical, so the coded data holds only the row decisions that switch prediction on.
std::vector<uint8_t> TypicalRefinement(uint32_t size, uint32_t x, ComposeOp op) {
    std::vector<uint8_t> d;
    for (uint32_t v : {size, size, x, 0u}) {
        PutU32(d, v);
    }
    d.push_back(static_cast<uint8_t>(op));
    d.push_back(0x03); // GRTEMPLATE 1, TPGRON
    ArithEncoder encoder;
    uint8_t context = 0;
    for (uint32_t row = 0; row < size; ++row) {
        encoder.Encode(context, row == 0 ? 1 : 0); // LTP toggles on, then stays
    }
    const std::vector<uint8_t> coded = encoder.Finish();
    d.insert(d.end(), coded.begin(), coded.end());
    return d;
}

// Rows of a 16 x 8 page: its first four columns black, then refined regions of white
// XNORed onto it, which blacken what they cover.
TEST(Refinement, RegionsRefineThePageOrAnIntermediateRegion) {
    const Bitmap black = Filled(4, 8, std::string(32, '#').c_str());
    const std::string expected = "####....########/";
    std::string rows;
    for (int i = 0; i < 8; ++i) {
        rows += expected;
    }
    // The page under the region is its reference.
    StreamBuilder page;
    page.Page(16, 8).Generic(black, 0, 0).Add(42, {}, TypicalRefinement(8, 8, ComposeOp::Xnor));
    EXPECT_EQ(Rows(DecodeEmbeddedPage(page.bytes())), rows);
    // An intermediate region, never drawn itself, is the reference of the one referring to it.
    StreamBuilder intermediate;
    intermediate.Page(16, 8).Generic(black, 0, 0);
    intermediate.Generic(Filled(8, 8, std::string(64, '.').c_str()), 8, 0, ComposeOp::Xnor, 36);
    intermediate.Add(42, {2}, TypicalRefinement(8, 8, ComposeOp::Xnor));
    EXPECT_EQ(Rows(DecodeEmbeddedPage(intermediate.bytes())), rows);
    // An intermediate refinement is kept, not drawn.
    StreamBuilder kept;
    kept.Page(16, 8).Generic(black, 0, 0).Add(40, {}, TypicalRefinement(8, 8, ComposeOp::Xnor));
    EXPECT_EQ(Rows(DecodeEmbeddedPage(kept.bytes())).substr(0, 17), "####............/");
}

} // namespace
} // namespace neld::host::t88::testing
