/*
 * Makes small JBIG2 pages together with the bitmap each must decode to. The kinds draw bitmaps,
 * wrap their encodings in segments and hand these to Jbig2FileOf, while the expected page is put
 * together from the same bitmaps, without running a decoder. Segments refer to each other by
 * number, and Jbig2FileOf numbers them by their position in the list, so inserting or reordering
 * segments means changing the reference lists too. Jbig2Kinds joins all the kinds into one list.
 */
#include "support/jbig2_kinds.h"

#include "host/t88/encoder.h"
#include "host/t88/file_reader.h"
#include "host/t88/halftone_encoder.h"

#include <array>
#include <climits>

namespace neld::testing {
namespace {

using host::t88::Bitmap;
using host::t88::ComposeOp;

// Most significant byte first, as JBIG2 stores its integers.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

// The 19 data bytes of a page information segment: four 32-bit words, the flags byte and the
// 16-bit striping field. The two zero words are the resolutions, where 0 means unknown.
std::vector<uint8_t> PageInfo(uint32_t width, uint32_t height, uint8_t flags = 0,
                              uint16_t striping = 0) {
    std::vector<uint8_t> d;
    for (uint32_t v : {width, height, 0u, 0u}) {
        PutU32(d, v);
    }
    d.push_back(flags);
    d.push_back(static_cast<uint8_t>(striping >> 8));
    d.push_back(static_cast<uint8_t>(striping));
    return d;
}

// lastRow is the stripe's last row itself, counted from the top of the page: Stripe(3) closes rows
// 0 to 3.
std::vector<uint8_t> Stripe(uint32_t lastRow) {
    std::vector<uint8_t> d;
    PutU32(d, lastRow);
    return d;
}

// Text and strokes enough to give every context something to learn.
Bitmap Drawing(uint32_t width, uint32_t height, uint32_t seed) {
    Bitmap b(width, height);
    // The outermost rows and columns stay untouched. Writing y + 1 < height instead of y < height
    // - 1 keeps a height of 0 from wrapping round to a huge bound.
    for (uint32_t y = 1; y + 1 < height; ++y) {
        for (uint32_t x = 1; x + 1 < width; ++x) {
            // Cells of 5 by 4 pixels step through four values along diagonals, and the cells with
            // value 0 are filled; the second test below strews single pixels over the rest.
            // Drawing(6, 5, 4) has x / 5 and y / 4 at 0 throughout, so v is 4 % 4 = 0 and all of x
            // 1..4, y 1..3 becomes one solid block.
            const uint32_t v = (x / 5 + y / 4 + seed) % 4;
            b.Set(x, y, v == 0 || (x * 3 + y * 7 + seed) % 23 == 0);
        }
    }
    return b;
}

// Two symbols of one height: a block, and a block whose left part is white.
std::vector<Bitmap> TwoSymbols() {
    return {Drawing(6, 5, 4), Drawing(9, 5, 3)};
}

std::vector<Jbig2Kind> DataEndingEarly() {
    std::vector<Jbig2Kind> out;
    for (const bool tpgdon : {false, true}) {
        // The tail is made for the same tpgdon value that the encoding uses below, so the two must
        // change together. The altered drawing is both what is encoded and what is expected.
        const Bitmap page = host::t88::WithTailOfOnes(Drawing(1024, 2048, 1), 32, tpgdon);
        const host::t88::GenericEncoding encoding{.tpgdon = tpgdon, .endsShort = true};
        out.push_back({tpgdon ? "data_ending_early_tpgdon" : "data_ending_early",
                       host::t88::Jbig2FileOfPage(page, encoding), page,
                       "jbig2dec reads other bits than 1-bits past the end of the data"});
    }
    return out;
}

std::vector<Jbig2Kind> RefinementWithTypicalPrediction() {
    struct Variant {
        const char* name;
        uint8_t grTemplate;
        std::array<int8_t, 2> atX, atY;
    };
    // The offsets pair up across the arrays: {1, -2}, {-1, 1} means (1, -1) and (-2, 1). The first
    // pixel is taken from the bitmap being decoded and must already be known there; the second is
    // taken from the reference, so it may lie a row below. Template 1 has no adaptive pixels, and
    // its offsets are only filler.
    const Variant variants[] = {
        {"refinement_tpgron_template0", 0, {-1, -1}, {-1, -1}},
        {"refinement_tpgron_template0_at", 0, {1, -2}, {-1, 1}},
        {"refinement_tpgron_template1", 1, {-1, -1}, {-1, -1}},
    };
    std::vector<Jbig2Kind> out;
    const Bitmap reference = Drawing(96, 64, 2);
    Bitmap target = reference;
    // Every third row gets flipped pixels, nine columns apart, from a start that shifts with the
    // row: row 3 starts at 15 % 7 = 1 and flips x = 1, 10, 19 and so on. The rows between equal
    // the reference and can be predicted as typical, while a flip inside an even patch rules that
    // out for its row.
    for (uint32_t y = 0; y < target.height(); y += 3) {
        for (uint32_t x = (y * 5) % 7; x < target.width(); x += 9) {
            target.Set(x, y, target.Get(x, y) ^ 1);
        }
    }
    for (const Variant& v : variants) {
        host::t88::RefinementParams p;
        p.width = target.width();
        p.height = target.height();
        p.grTemplate = v.grTemplate;
        p.tpgron = true;
        p.atX = v.atX;
        p.atY = v.atY;
        // The region refines the page under it, drawn by a generic region first.
        p.reference = reference.view();
        // The refinement segment lists no referred segment, which is what makes the page its
        // reference. Replace is needed because some flips clear pixels: with Or, those would stay
        // black from the generic region below.
        out.push_back({v.name,
                       Jbig2FileOf({{host::t88::PageInformation, PageInfo(96, 64)},
                                    {host::t88::ImmediateLosslessGenericRegion,
                                     host::t88::GenericRegionSegmentData(reference, 0, 0)},
                                    {43, host::t88::RefinementRegionSegmentData(
                                             target, 0, 0, p, ComposeOp::Replace)}}),
                       target});
    }
    return out;
}

// The bitmap with a few pixels turned over, as a refinement changes a symbol.
Bitmap Touched(const Bitmap& b, uint32_t seed) {
    Bitmap out = b;
    for (uint32_t y = 0; y < out.height(); ++y) {
        // One pixel per row, so the size is kept. With width 6 and seed 1 the rows flip x = 1, 4,
        // 1, 4, 1; seed 2 gives 2, 5, 2, 5, 2. Using one seed twice in a row would undo the
        // change. The width must not be 0 if there are rows.
        const uint32_t x = (y * 3 + seed) % out.width();
        out.Set(x, y, out.Get(x, y) ^ 1);
    }
    return out;
}

// Refined symbols of both kinds: a refinement/aggregate dictionary makes its symbols by
// refining those of a generic dictionary (the second from its own first), and a text region
// places them, refining two instances further. Both refine with the same template.
std::vector<Jbig2Kind> RefinedSymbols() {
    struct Variant {
        const char* name;
        host::t88::RefinementCoding coding;
    };
    const Variant variants[] = {
        {"refined_symbols_template0", {0, {-1, -1}, {-1, -1}}},
        {"refined_symbols_template0_at", {0, {1, -2}, {-1, 1}}},
        {"refined_symbols_template1", {1, {-1, -1}, {-1, -1}}},
    };
    const std::vector<Bitmap> base = TwoSymbols();
    const Bitmap first = Touched(base[0], 1);
    // The number is the symbol being refined, counted over the base symbols and then the new ones:
    // 0 is base[0], and 2, the first number after the two base symbols, is first itself.
    const std::vector<host::t88::RefinedSymbol> refined = {{0, first}, {2, Touched(first, 2)}};
    const std::vector<Bitmap> exported = {refined[0].bitmap, refined[1].bitmap};
    // Symbol number, x, y and the refined bitmap, which is empty where the symbol is placed as it
    // is. The numbers index exported, not base, since the text region refers to the second
    // dictionary alone.
    const std::vector<host::t88::SymbolInstance> placed = {
        {0, 1, 1, {}},
        {1, 10, 1, Touched(exported[1], 3)},
        {0, 20, 8, Touched(exported[0], 4)},
        {1, 4, 9, {}},
    };
    std::vector<Jbig2Kind> out;
    for (const Variant& v : variants) {
        // Page information is segment 0, so {1} names the generic dictionary and {2} the refined
        // one.
        out.push_back(
            {v.name,
             Jbig2FileOf(
                 {{host::t88::PageInformation, PageInfo(32, 16)},
                  {host::t88::SymbolDictionary, host::t88::SymbolDictionarySegmentData(base)},
                  {host::t88::SymbolDictionary,
                   host::t88::RefinedDictionarySegmentData(base, refined, v.coding),
                   {1}},
                  {host::t88::ImmediateTextRegion,
                   host::t88::TextRegionSegmentData(32, 16, exported, placed,
                                                    {.refinement = v.coding}),
                   {2}}}),
             host::t88::PageOfSymbols(32, 16, exported, placed)});
    }
    return out;
}

// Stripes of 4 rows on a page of unknown height: a halftone region, a generic region, and a
// last stripe whose end row leaves a white row below its region.
Jbig2Kind UnknownHeight() {
    // Four 2 by 2 patterns side by side, the two string pieces being the two rows. From left to
    // right they hold 0, 1, 2 and 3 black pixels, so a wrong gray value shows in the picture.
    const Bitmap patterns = [] {
        Bitmap b(8, 2);
        const char* rows = "..#.#.##"
                           "....#..#";
        for (uint32_t i = 0; i < 16; ++i) {
            b.Set(i % 8, i / 8, rows[i] == '#');
        }
        return b;
    }();
    std::vector<Bitmap> split;
    for (uint32_t x = 0; x < 8; x += 2) {
        split.push_back(patterns.Columns(x, 2));
    }
    // Three cells across and six values make two rows of cells. The step 2 * 256 is in 1/256
    // pixel, so it is 2 pixels, the width of a pattern.
    const host::t88::HalftoneGrid grid{3, {0, 1, 2, 3, 3, 2}, 4, 2 * 256, 0};
    const Bitmap band = Drawing(6, 4, 3);
    const Bitmap last = Drawing(6, 3, 4);
    Bitmap page(6, 12);
    // The same values as in grid; the two lists must stay equal. Cell 4 has value 3 and lands at x
    // = (4 % 3) * 2 = 2, y = (4 / 3) * 2 = 2.
    const uint32_t gray[] = {0, 1, 2, 3, 3, 2};
    for (uint32_t cell = 0; cell < 6; ++cell) {
        page.Compose(split[gray[cell]].view(), (cell % 3) * 2, (cell / 3) * 2, ComposeOp::Or);
    }
    page.Compose(band.view(), 0, 4, ComposeOp::Or);
    page.Compose(last.view(), 0, 8, ComposeOp::Or); // and a white row below it
    // Height 0xFFFFFFFF stands for unknown, and 0x8004 says striped with stripes of at most 4
    // rows. The height therefore comes from the last end of stripe: row 11 makes 12 rows, though
    // the last region covers only rows 8 to 10.
    return {"unknown_height",
            Jbig2FileOf({{host::t88::PageInformation, PageInfo(6, 0xFFFFFFFF, 0, 0x8004)},
                         {16, host::t88::PatternDictionarySegmentData(split)},
                         {22, host::t88::HalftoneRegionSegmentData(6, 4, 0, 0, grid), {1}},
                         {host::t88::EndOfStripe, Stripe(3)},
                         {host::t88::ImmediateLosslessGenericRegion,
                          host::t88::GenericRegionSegmentData(band, 0, 4)},
                         {host::t88::EndOfStripe, Stripe(7)},
                         {host::t88::ImmediateLosslessGenericRegion,
                          host::t88::GenericRegionSegmentData(last, 0, 8)},
                         {host::t88::EndOfStripe, Stripe(11)}}),
            page};
}

// Dictionaries exporting no symbols and text regions placing none: each region is its default
// pixel. The last page places symbols after an empty region, so the page goes on past it.
std::vector<Jbig2Kind> EmptyDictionariesAndTextRegions() {
    using host::t88::ImmediateTextRegion;
    using host::t88::PageInformation;
    using host::t88::SymbolDictionary;
    using host::t88::SymbolDictionarySegmentData;
    using host::t88::TextRegionSegmentData;
    // The region is smaller than the page and set in from all its edges, so that default pixel 1
    // shows its place and size. With default pixel 0 the page stays white.
    const auto emptyRegion = [](bool defaultPixel) {
        return TextRegionSegmentData(16, 8, {}, {}, {.x = 8, .y = 4, .defaultPixel = defaultPixel});
    };
    const Bitmap white(32, 16);
    Bitmap black = white;
    // The same rectangle as emptyRegion: 16 by 8 at (8, 4).
    black.Compose(Bitmap(16, 8, true).view(), 8, 4, ComposeOp::Or);
    const std::vector<uint8_t> info = PageInfo(32, 16);

    const std::vector<Bitmap> symbols = TwoSymbols();
    // Used for the last page only, where both text regions refer to the same dictionary but only
    // the second, which covers the whole page, places symbols.
    const std::vector<host::t88::SymbolInstance> placed = {{0, 2, 1, {}}, {1, 12, 9, {}}};
    return {
        {"empty_dictionary_and_text_region",
         Jbig2FileOf({{PageInformation, info},
                      {SymbolDictionary, SymbolDictionarySegmentData({})},
                      {ImmediateTextRegion, emptyRegion(false), {1}}}),
         white},
        {"empty_dictionary_and_text_region_of_default_pixel_1",
         Jbig2FileOf({{PageInformation, info},
                      {SymbolDictionary, SymbolDictionarySegmentData({})},
                      {ImmediateTextRegion, emptyRegion(true), {1}}}),
         black},
        {"empty_text_region_without_dictionary",
         Jbig2FileOf({{PageInformation, info}, {ImmediateTextRegion, emptyRegion(false)}}), white},
        {"empty_text_region_without_dictionary_of_default_pixel_1",
         Jbig2FileOf({{PageInformation, info}, {ImmediateTextRegion, emptyRegion(true)}}), black},
        {"empty_text_region_then_symbols",
         Jbig2FileOf({{PageInformation, info},
                      {SymbolDictionary, SymbolDictionarySegmentData(symbols)},
                      {ImmediateTextRegion, emptyRegion(false), {1}},
                      {ImmediateTextRegion, TextRegionSegmentData(32, 16, symbols, placed), {1}}}),
         host::t88::PageOfSymbols(32, 16, symbols, placed)},
    };
}

// A page the filter takes and fails part way, after its generic region: the text region's
// last symbol lies so far right that its place on the page is beyond 32 bits, which the
// region decoder cannot hand the filter, while on the host's path it is merely off the page.
Jbig2Kind FilterFailingPartWay() {
    using host::t88::SymbolInstance;
    const Bitmap top = Drawing(32, 6, 7);
    const std::vector<Bitmap> symbols = TwoSymbols();
    // Inside the region the second x still fits 32 bits. Adding the region's own x of 16 gives
    // 2147483659, which is 12 above INT32_MAX.
    const std::vector<SymbolInstance> placed = {{0, 2, 1, {}}, {1, INT32_MAX - 4, 1, {}}};
    Bitmap page(32, 16);
    page.Compose(top.view(), 0, 0, ComposeOp::Or);
    // Only the first symbol shows: the region's origin (16, 8) plus its place (2, 1) in it.
    page.Compose(symbols[0].view(), 16 + 2, 8 + 1, ComposeOp::Or);
    // The empty braces leave peerDiffers empty, so jbig2dec must agree on this page; the string
    // after them is pathAfterFailure.
    return {
        "filter_failing_part_way",
        Jbig2FileOf({{host::t88::PageInformation, PageInfo(32, 16)},
                     {host::t88::ImmediateLosslessGenericRegion,
                      host::t88::GenericRegionSegmentData(top, 0, 0)},
                     {host::t88::SymbolDictionary, host::t88::SymbolDictionarySegmentData(symbols)},
                     {host::t88::ImmediateTextRegion,
                      host::t88::TextRegionSegmentData(16, 8, symbols, placed, {.x = 16, .y = 8}),
                      {2}}}),
        page,
        {},
        "host (the filter failed: "};
}

} // namespace

std::vector<uint8_t> Jbig2FileOf(const std::vector<KindSegment>& segments) {
    std::vector<uint8_t> out = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01};
    PutU32(out, 1);
    // Counts from 0 and goes up with each add, so a segment's index in segments is the number
    // others use to refer to it.
    uint32_t number = 0;
    auto add = [&](uint8_t type, const std::vector<uint8_t>& data,
                   const std::vector<uint32_t>& referred, uint32_t page) {
        const std::vector<uint8_t> s =
            host::t88::SegmentBytes(number++, type, page, referred, data);
        out.insert(out.end(), s.begin(), s.end());
    };
    for (const KindSegment& s : segments) {
        add(s.type, s.data, s.referred, s.page);
    }
    add(host::t88::EndOfPage, {}, {}, 1);
    // Page 0, because the end of file belongs to no page.
    add(host::t88::EndOfFile, {}, {}, 0);
    return out;
}

std::vector<Jbig2Kind> Jbig2Kinds() {
    std::vector<Jbig2Kind> kinds = DataEndingEarly();
    // The returned vector lives until the loop ends, so its elements can be moved out instead of
    // copying files and bitmaps.
    for (Jbig2Kind& k : RefinementWithTypicalPrediction()) {
        kinds.push_back(std::move(k));
    }
    for (Jbig2Kind& k : RefinedSymbols()) {
        kinds.push_back(std::move(k));
    }
    kinds.push_back(UnknownHeight());
    for (Jbig2Kind& k : EmptyDictionariesAndTextRegions()) {
        kinds.push_back(std::move(k));
    }
    kinds.push_back(FilterFailingPartWay());
    return kinds;
}

} // namespace neld::testing
