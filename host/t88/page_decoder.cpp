/*
 * Splits a JBIG2 stream into segments and renders one page from them. ReadEmbeddedSegments cuts
 * the stream up, and PageDecoder takes the segments in order: dictionaries, tables and
 * intermediate regions are stored under their segment numbers, where later segments find them
 * through their referred numbers. Other regions are decoded and composed onto page_ by Place. That
 * makes order essential, since a segment has to be handled before those that refer to it, and the
 * page information before a region is drawn. TakePage hands the bitmap over at the end, whether or
 * not an end marker was met.
 */
#include "host/t88/page_decoder.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/t88/arith_decoder.h"
#include "host/t88/halftone.h"
#include "host/t88/refinement.h"
#include "host/t88/user_tables.h"

namespace neld::host::t88 {
namespace {

enum : uint8_t {
    PatternDictionary = 16,
    IntermediateHalftoneRegion = 20,
    ImmediateHalftoneRegion = 22,
    ImmediateLosslessHalftoneRegion = 23,
    IntermediateRefinementRegion = 40,
    ImmediateRefinementRegion = 42,
    ImmediateLosslessRefinementRegion = 43,
};

// The shortest segment header: number, flags, count, page, length.
constexpr std::size_t kShortestHeader = 11;

ComposeOp CombinationOf(const RegionInfo& info) {
    // The low three bits can hold 0 to 7 but only 0 to 4 are operators, so the check has to come
    // before the value is used as a ComposeOp.
    if ((info.flags & 7) > 4) {
        throw DecodeError("invalid external combination operator");
    }
    return info.combination();
}

// Region locations are unsigned in T.88: one past 2^31 lies far right or below, not left.
int64_t Location(int32_t value) {
    // Going through uint32_t undoes the sign before widening: a stored -1 becomes 4294967295
    // instead of staying -1.
    return int64_t{static_cast<uint32_t>(value)};
}

} // namespace

// Returns the complete segments up to the first one that is damaged or cut short. Leftover bytes
// too few for the shortest header are ignored.
std::vector<Segment> ReadEmbeddedSegments(std::span<const uint8_t> stream) {
    std::vector<Segment> segments;
    std::size_t offset = 0;
    while (stream.size() - offset >= kShortestHeader) {
        std::size_t next = offset;
        Segment s;
        std::size_t length = 0;
        try {
            s = ReadSegmentHeader(stream, next);
            length = s.declaredLength;
            if (length == kUnknownLength) {
                // Only an immediate generic region may leave its length open, in which case it is
                // worked out from the data. For another type the throw lands in the handler below,
                // so it ends the list like a broken header.
                if (s.type != ImmediateGenericRegion) {
                    throw DecodeError("segment data length not stated");
                }
                length = UnknownGenericLength(stream.subspan(next));
            }
        } catch (const DecodeError&) {
            // Data that ends (or turns to garbage) inside a segment header ends the page
            // there, as it does for the filter; data with no segment at all is refused.
            if (segments.empty()) {
                throw;
            }
            break;
        }
        // Comparing with the bytes that remain avoids an overflowing sum. If the very first
        // segment is cut short, the list comes back empty without an exception, and a page decoded
        // from it fails later in TakePage.
        if (length > stream.size() - next) {
            break; // the segment is cut short by the end of the data
        }
        const auto begin = stream.begin() + static_cast<std::ptrdiff_t>(next);
        s.data.assign(begin, begin + static_cast<std::ptrdiff_t>(length));
        offset = next + length;
        segments.push_back(std::move(s));
    }
    return segments;
}

// Whether a segment type carries region segment information.
static bool IsRegion(uint8_t type) {
    // Decode reads the first eight data bytes of these types as width and height, so a type
    // belongs here only if its data starts with region information.
    switch (type) {
    case IntermediateTextRegion:
    case ImmediateTextRegion:
    case ImmediateLosslessTextRegion:
    case IntermediateHalftoneRegion:
    case ImmediateHalftoneRegion:
    case ImmediateLosslessHalftoneRegion:
    case IntermediateGenericRegion:
    case ImmediateGenericRegion:
    case ImmediateLosslessGenericRegion:
    case IntermediateRefinementRegion:
    case ImmediateRefinementRegion:
    case ImmediateLosslessRefinementRegion:
        return true;
    default:
        return false;
    }
}

// Handles one segment; once the page is finished, further ones are ignored.
void PageDecoder::Decode(const Segment& s) {
    if (finished_) {
        return;
    }
    // A region many times the size of its page is no part of it; refusing it keeps the time
    // a page takes bounded by the page's declared size.
    if (havePage_ && !unknownHeight_ && IsRegion(s.type) && s.data.size() >= 8 &&
        s.declaredLength != kUnknownLength) {
        // The size test is skipped when the page height or the data length is unknown, as the
        // declared sizes are not final then. Data under eight bytes is left for the segment's own
        // handler to refuse.
        ByteReader reader(s.data);
        const uint64_t pixels = uint64_t{reader.U32()} * reader.U32();
        // The fixed 2^24 pixels leave room for generous regions on tiny pages. A 1000 x 1000 page
        // allows 4,000,000 + 16,777,216 = 20,777,216 pixels, so a 4000 x 5000 region passes and a
        // 5000 x 5000 one is refused.
        if (pixels > 4 * (uint64_t{page_.width()} * page_.height()) + (uint64_t{1} << 24)) {
            throw DecodeError("region far larger than its page");
        }
    }
    try {
        Handle(s);
    } catch (const DecodeError& e) {
        // Segments that a region needs may live in a stream of global segments that did not
        // come with the page: say which, as the likely cause.
        for (uint32_t n : s.referred) {
            // The first reference not yet handled is the one named. If all of them are known, the
            // original error goes on unchanged.
            if (!seen_.contains(n)) {
                throw DecodeError(std::string(e.what()) + " (segment " + std::to_string(s.number) +
                                  " refers to segment " + std::to_string(n) +
                                  ", which the data lacks)");
            }
        }
        throw;
    }
    // Recorded only after Handle succeeds, and also for types it passes over, so a reference to
    // such a segment is not reported as lacking.
    seen_.insert(s.number);
}

// Picks the handler by type. The flag given to region handlers is true for the intermediate types
// and makes Place store the result instead of drawing it.
void PageDecoder::Handle(const Segment& s) {
    switch (s.type) {
    case SymbolDictionary:
        OnSymbolDictionarySegment(s);
        break;
    case IntermediateTextRegion:
    case ImmediateTextRegion:
    case ImmediateLosslessTextRegion:
        OnTextRegion(s, s.type == IntermediateTextRegion);
        break;
    case PatternDictionary:
        OnPatternDictionarySegment(s);
        break;
    case IntermediateHalftoneRegion:
    case ImmediateHalftoneRegion:
    case ImmediateLosslessHalftoneRegion:
        OnHalftoneRegion(s, s.type == IntermediateHalftoneRegion);
        break;
    case IntermediateGenericRegion:
    case ImmediateGenericRegion:
    case ImmediateLosslessGenericRegion:
        OnGenericRegion(s, s.type == IntermediateGenericRegion);
        break;
    case IntermediateRefinementRegion:
    case ImmediateRefinementRegion:
    case ImmediateLosslessRefinementRegion:
        OnRefinementRegion(s, s.type == IntermediateRefinementRegion);
        break;
    case PageInformation:
        OnPageInformation(s);
        break;
    case EndOfPage:
    case EndOfFile:
        // An end marker ahead of the page information does not finish anything, so a page that
        // follows it is still decoded.
        finished_ = havePage_;
        break;
    case EndOfStripe:
        OnEndOfStripe(s);
        break;
    case Tables:
        OnTableSegment(s);
        break;
    default:
        // Profiles, extensions and reserved types carry nothing a page's pixels depend on
        // here; their length is known, so they are passed over.
        break;
    }
}

void PageDecoder::OnPageInformation(const Segment& s) {
    if (havePage_) {
        return; // the page keeps the information it started with
    }
    ByteReader reader(s.data);
    const uint32_t width = reader.U32();
    const uint32_t height = reader.U32();
    reader.U32(); // resolutions
    reader.U32();
    const uint8_t flags = reader.U8();
    defaultPixel_ = (flags & 4) != 0;
    unknownHeight_ = height == 0xFFFFFFFF;
    // A page of unknown height starts with no rows and gains them in GrowTo, which needs
    // defaultPixel_ again to fill them.
    page_ = Bitmap(width, unknownHeight_ ? 0 : height, defaultPixel_);
    havePage_ = true;
}

void PageDecoder::RequirePage() const {
    if (!havePage_) {
        throw DecodeError("region before the page information");
    }
}

// Makes sure a page of unknown height has at least this many rows. It never shrinks the page, and
// a page with a stated height is left alone.
void PageDecoder::GrowTo(uint64_t height) {
    if (!unknownHeight_ || height <= page_.height()) {
        return;
    }
    // 0xFFFFFFFF is the mark for an unknown height, so the largest real height is one less.
    if (height > 0xFFFFFFFEu) {
        throw DecodeError("page grows past its largest height");
    }
    Bitmap larger(page_.width(), static_cast<uint32_t>(height), defaultPixel_);
    // The width is unchanged, so the rows have the same layout and the old page is simply the
    // beginning of the new one. The rows after it keep the default pixel.
    std::copy(page_.bytes().begin(), page_.bytes().end(), larger.bytes().begin());
    page_ = std::move(larger);
}

void PageDecoder::OnEndOfStripe(const Segment& s) {
    RequirePage();
    ByteReader reader(s.data);
    // The segment gives the number of the stripe's last row, counted from 0: row 99 means 100
    // rows. Adding in 64 bits keeps the largest value from wrapping to 0.
    GrowTo(uint64_t{reader.U32()} + 1);
}

// Lines up the symbols of the referred dictionaries in the order of reference, which fixes the
// index of each symbol for the decoder. Other kinds of segments are skipped. The views point into
// symbolDictionaries_ and own nothing.
std::vector<BitmapView> PageDecoder::SymbolsOf(const Segment& s) const {
    std::vector<BitmapView> views;
    for (uint32_t n : s.referred) {
        if (auto it = symbolDictionaries_.find(n); it != symbolDictionaries_.end()) {
            for (const Bitmap& b : it->second.symbols) {
                views.push_back(b.view());
            }
        }
    }
    return views;
}

// Keeps the order of reference, as SymbolsOf does. The pointers lead into tables_ and are good
// only while those entries stay in place.
std::vector<const HuffmanTable*> PageDecoder::TablesOf(const Segment& s) const {
    std::vector<const HuffmanTable*> tables;
    for (uint32_t n : s.referred) {
        if (auto it = tables_.find(n); it != tables_.end()) {
            tables.push_back(&it->second);
        }
    }
    return tables;
}

void PageDecoder::OnSymbolDictionarySegment(const Segment& s) {
    const std::vector<BitmapView> inputs = SymbolsOf(s);
    const std::vector<const HuffmanTable*> tables = TablesOf(s);
    // A dictionary that uses retained contexts takes those of the last dictionary it refers
    // to that kept them.
    const SymbolDictionaryResult* retained = nullptr;
    // There is no break, so a later dictionary with kept contexts replaces an earlier one.
    for (uint32_t n : s.referred) {
        if (auto it = symbolDictionaries_.find(n);
            it != symbolDictionaries_.end() && it->second.retained) {
            retained = &*it->second.retained;
        }
    }
    SymbolDictionaryResult r =
        DecodeSymbolDictionarySegment(s.data, inputs, tables, retained, &budget_);
    Dictionary dictionary;
    // data[0] is the high byte of the big-endian 16-bit flags, so 0x02 here is bit 0x0200 of the
    // whole.
    if (s.data.size() >= 2 && (s.data[0] & 0x02) != 0) { // bitmap coding context retained
        dictionary.retained.emplace();
        dictionary.retained->genericContexts = std::move(r.genericContexts);
        dictionary.retained->refinementContexts = std::move(r.refinementContexts);
    }
    dictionary.symbols.reserve(r.exported.size());
    for (uint32_t i : r.exported) {
        // Exported indexes count the input symbols first and the new ones after them: with 10
        // inputs, index 3 is input 3 and index 12 is newSymbols[2].
        if (i < inputs.size()) {
            // An input is only a view into another dictionary, so its pixels are copied to give
            // this dictionary symbols of its own.
            Bitmap copy(inputs[i].width, inputs[i].height);
            copy.Compose(inputs[i], 0, 0, ComposeOp::Replace);
            dictionary.symbols.push_back(std::move(copy));
        } else {
            dictionary.symbols.push_back(r.newSymbols[i - inputs.size()]);
        }
    }
    symbolDictionaries_[s.number] = std::move(dictionary);
}

void PageDecoder::OnPatternDictionarySegment(const Segment& s) {
    patternDictionaries_[s.number] = DecodePatternDictionarySegment(s.data, &budget_);
}

void PageDecoder::OnTableSegment(const Segment& s) {
    // HuffmanTable has no default constructor, which rules out operator[]. A repeated segment
    // number replaces the earlier table.
    tables_.insert_or_assign(s.number, HuffmanTable(ReadTableSegment(s.data)));
}

// The common end of all region handlers. An intermediate region is kept with its information for a
// later refinement; it needs no page yet, and its combination operator is not checked.
void PageDecoder::Place(const Segment& s, RegionInfo info, Bitmap bitmap, bool intermediate) {
    if (intermediate) {
        intermediates_[s.number] = Region{info, std::move(bitmap)};
        return;
    }
    RequirePage();
    const ComposeOp op = CombinationOf(info);
    // Growing has to come before composing, or rows below the current end of a page of unknown
    // height would have nowhere to go.
    GrowTo(static_cast<uint64_t>(Location(info.y)) + bitmap.height());
    page_.Compose(bitmap.view(), Location(info.x), Location(info.y), op);
}

void PageDecoder::OnTextRegion(const Segment& s, bool intermediate) {
    // The symbols and tables are borrowed from this decoder's stored dictionaries, and are used
    // only during the decoding call below.
    const std::vector<BitmapView> symbols = SymbolsOf(s);
    const std::vector<const HuffmanTable*> tables = TablesOf(s);
    TextRegionSegment t = DecodeTextRegionSegment(s.data, symbols, true, tables, &budget_);
    Place(s, t.info, std::move(t.result.region), intermediate);
}

void PageDecoder::OnGenericRegion(const Segment& s, bool intermediate) {
    if (s.declaredLength != kUnknownLength) {
        GenericRegionSegment g = DecodeGenericRegionSegment(s.data, &budget_);
        Place(s, g.info, std::move(g.bitmap), intermediate);
        return;
    }
    // The height is stated after the end marker: the row count replaces the region
    // information's height, and the coded data ends before it.
    if (s.data.size() < 22) {
        throw DecodeError("generic region data ended");
    }
    std::vector<uint8_t> data(s.data.begin(), s.data.end() - 4);
    // Bytes 0 to 3 hold the width and 4 to 7 the height, so the row count overwrites the height in
    // place. Working on a copy leaves the segment as it was read.
    std::copy_n(s.data.end() - 4, 4, data.begin() + 4);
    GenericRegionSegment g = DecodeGenericRegionSegment(data, &budget_);
    Place(s, g.info, std::move(g.bitmap), intermediate);
}

void PageDecoder::OnHalftoneRegion(const Segment& s, bool intermediate) {
    const std::vector<Bitmap>* patterns = nullptr;
    for (uint32_t n : s.referred) {
        // The first pattern dictionary among the references is used and the rest are ignored.
        if (auto it = patternDictionaries_.find(n); it != patternDictionaries_.end()) {
            patterns = &it->second;
            break;
        }
    }
    if (patterns == nullptr) {
        throw DecodeError("halftone region without its pattern dictionary");
    }
    HalftoneRegionSegment h = DecodeHalftoneRegionSegment(s.data, *patterns, &budget_);
    Place(s, h.info, std::move(h.bitmap), intermediate);
}

// Refines an existing bitmap into a new one, which Place then stores or draws like other regions.
// The fields are read in their stored order, because the coded data begins right after the last of
// them.
void PageDecoder::OnRefinementRegion(const Segment& s, bool intermediate) {
    ByteReader reader(s.data);
    const RegionInfo info = ReadRegionInfo(reader);
    const uint8_t flags = reader.U8();
    RefinementParams p;
    p.width = info.width;
    p.height = info.height;
    p.grTemplate = flags & 1;
    p.tpgron = (flags & 2) != 0;
    // Only template 0 stores the two adaptive pixel positions, four bytes in all. Reading them for
    // template 1 would eat the start of the coded data.
    if (p.grTemplate == 0) {
        for (std::size_t i = 0; i < 2; ++i) {
            p.atX[i] = reader.S8();
            p.atY[i] = reader.S8();
        }
    }
    // Needed besides the test in Decode, which does not apply before the page information or while
    // the page height is unknown.
    if (uint64_t{p.width} * p.height > kMaxBitmapPixels) {
        throw DecodeError("refinement region too large");
    }
    // The reference is the intermediate region referred to or, without one, the part of the
    // page under this region.
    Bitmap pageArea;
    const Region* referred = nullptr;
    for (uint32_t n : s.referred) {
        if (auto it = intermediates_.find(n); it != intermediates_.end()) {
            referred = &it->second;
            break;
        }
    }
    if (referred != nullptr) {
        p.reference = referred->bitmap.view();
    } else {
        // A region that names references, none of them an intermediate region, is refused instead
        // of quietly refining the page.
        if (!s.referred.empty()) {
            throw DecodeError("refinement region refers to no intermediate region");
        }
        RequirePage();
        // The page must reach the region's bottom before it is copied, so that the reference
        // includes the default pixels of rows not yet there.
        GrowTo(static_cast<uint64_t>(Location(info.y)) + info.height);
        pageArea = Bitmap(info.width, info.height);
        // The negative offsets shift the page so that the region's corner lands on (0, 0): for a
        // region at (100, 50) the page is composed at (-100, -50). pageArea is declared outside
        // this branch because the reference views it until the refinement is decoded.
        pageArea.Compose(page_.view(), -Location(info.x), -Location(info.y), ComposeOp::Replace);
        p.reference = pageArea.view();
    }
    ArithDecoder decoder(reader.Rest(), budget_);
    Contexts contexts(RefinementContextCount(p.grTemplate), 0);
    Bitmap refined = DecodeRefinement(p, decoder, contexts);
    Place(s, info, std::move(refined), intermediate);
}

// Moves the bitmap out, so call it once, after the last segment. It throws if no page information
// was ever handled.
Bitmap PageDecoder::TakePage() {
    RequirePage();
    return std::move(page_);
}

// A missing end of page is no error: the page is returned as far as the segments took it.
Bitmap DecodeEmbeddedPage(std::span<const uint8_t> stream) {
    PageDecoder decoder;
    for (const Segment& s : ReadEmbeddedSegments(stream)) {
        decoder.Decode(s);
        if (decoder.finished()) {
            break;
        }
    }
    return decoder.TakePage();
}

Bitmap DecodeFilePage(const Jbig2File& file, uint32_t page) {
    PageDecoder decoder;
    for (const Segment& s : file.segments) {
        // Segments of page 0 belong to no single page and hold shared material such as
        // dictionaries, so they are decoded along with the chosen page, in file order.
        if (s.page == 0 || s.page == page) {
            decoder.Decode(s);
            if (decoder.finished()) {
                break;
            }
        }
    }
    return decoder.TakePage();
}

} // namespace neld::host::t88
