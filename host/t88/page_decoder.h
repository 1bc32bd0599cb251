// Whole JBIG2 pages decoded in the host, every segment type T.88 defines for a page: symbol
// and pattern dictionaries, tables, generic, text, halftone and refinement regions, immediate
// or intermediate, composed with their combination operators onto a page of its default
// pixel, striped pages of unknown height grown to their last stripe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "host/t88/bitmap.h"
#include "host/t88/file_reader.h"
#include "host/t88/huffman.h"
#include "host/t88/segments.h"

namespace neld::host::t88 {

// The segments of an embedded stream (no file header) in stream order, with their data; a
// generic region whose length is not stated gets it from its end marker. A segment cut short
// by the end of the data ends the list. Throws DecodeError when not one segment can be read.
std::vector<Segment> ReadEmbeddedSegments(std::span<const uint8_t> stream);

class PageDecoder {
public:
    // Decodes one segment of the page (or a global one). Throws DecodeError.
    void Decode(const Segment& segment);
    // An end-of-page or end-of-file segment has been decoded.
    bool finished() const { return finished_; }
    // The page as decoded so far. Throws DecodeError when no page information came.
    Bitmap TakePage();

private:
    struct Region {
        RegionInfo info;
        Bitmap bitmap;
    };
    struct Dictionary {
        std::vector<Bitmap> symbols;
        // The arithmetic coding contexts kept for a later dictionary (bitmap coding context
        // retained), in a result of their own; absent when not kept.
        std::optional<SymbolDictionaryResult> retained;
    };

    void OnPageInformation(const Segment& s);
    void OnEndOfStripe(const Segment& s);
    void OnSymbolDictionarySegment(const Segment& s);
    void OnPatternDictionarySegment(const Segment& s);
    void OnTableSegment(const Segment& s);
    void OnTextRegion(const Segment& s, bool intermediate);
    void OnGenericRegion(const Segment& s, bool intermediate);
    void OnHalftoneRegion(const Segment& s, bool intermediate);
    void OnRefinementRegion(const Segment& s, bool intermediate);

    // An immediate region's result drawn onto the page, or an intermediate one kept.
    void Place(const Segment& s, RegionInfo info, Bitmap bitmap, bool intermediate);
    void RequirePage() const;
    void GrowTo(uint64_t height);
    void Handle(const Segment& s);
    std::vector<BitmapView> SymbolsOf(const Segment& s) const;
    std::vector<const HuffmanTable*> TablesOf(const Segment& s) const;

    Bitmap page_;
    bool havePage_ = false;
    bool defaultPixel_ = false;
    bool unknownHeight_ = false;
    bool finished_ = false;
    std::map<uint32_t, Dictionary> symbolDictionaries_;
    std::map<uint32_t, std::vector<Bitmap>> patternDictionaries_;
    std::map<uint32_t, HuffmanTable> tables_;
    std::map<uint32_t, Region> intermediates_;
    std::set<uint32_t> seen_; // numbers of the segments decoded so far
    // Every arithmetic decoder of the page, dictionaries included, spends from this one.
    DecisionBudget budget_;
};

// The first page of an embedded stream, global segments in front, as a PDF carries it.
Bitmap DecodeEmbeddedPage(std::span<const uint8_t> stream);
// One page of a JBIG2 file, with the global segments.
Bitmap DecodeFilePage(const Jbig2File& file, uint32_t page = 1);

} // namespace neld::host::t88
