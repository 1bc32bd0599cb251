// A small JBIG2 encoder for the project's own fixtures: generic regions with arithmetic
// template 0 (nominal adaptive pixels, TPGDON optional) or MMR, wrapped in segments, embedded
// streams and files. Tests, benchmarks and the sample documents need no outside data.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/t88/arith_decoder.h"
#include "host/t88/bitmap.h"
#include "host/t88/refinement.h"

namespace neld::host::t88 {

// The arithmetic encoder of T.88 Annex E.
class ArithEncoder {
public:
    ArithEncoder();
    void Encode(uint8_t& context, int decision);
    // Flushes and appends the 0xFF 0xAC marker; the coded bytes.
    std::vector<uint8_t> Finish();
    // Flushes and leaves off the marker and every trailing byte that a decoder, reading 1-bits
    // past the end, reads the same way, as some encoders do.
    std::vector<uint8_t> FinishShort();
    // The decision that keeps the top of the coding interval where it is: the one a decoder
    // reads from 1-bits in this context.
    int TopDecision(uint8_t context) const;

private:
    void RenormE();
    void ByteOut();

    std::vector<uint8_t> out_; // out_[0] stands for the byte before the data
    uint32_t a_ = 0x8000;
    uint32_t c_ = 0;
    int ct_ = 12;
};

// The integer encoder matching IntegerDecoder (T.88 Annex A.2), for fixtures of dictionaries
// and text regions.
class IntegerEncoder {
public:
    IntegerEncoder() : contexts_(512, 0) {}
    void Encode(ArithEncoder& encoder, int32_t value);
    void EncodeOob(ArithEncoder& encoder);

private:
    void Bits(ArithEncoder& encoder, uint32_t& prev, uint32_t value, int n);
    Contexts contexts_;
};

// Coded data of a generic region, template 0 with the nominal adaptive pixels; `endsShort`
// leaves off its tail of 1-bits.
std::vector<uint8_t> EncodeGenericArith(const Bitmap& bitmap, bool tpgdon = false,
                                        bool endsShort = false);
// The bitmap with its rows from `firstRow` on replaced by what a decoder of its data reads
// from 1-bits alone: coded with `endsShort`, those rows cost no bytes at all.
Bitmap WithTailOfOnes(const Bitmap& bitmap, uint32_t firstRow, bool tpgdon = false);
// The same into a running coder, as a symbol dictionary codes its symbols one after another
// with one set of contexts (1 << 16 of them).
void EncodeGenericArith(ArithEncoder& encoder, Contexts& contexts, const Bitmap& bitmap);
// `target` refined from `params.reference` into a running coder, as dictionaries and text
// regions code their refined symbols one after another with one set of contexts
// (RefinementContextCount(params.grTemplate) of them).
void EncodeRefinement(ArithEncoder& encoder, Contexts& contexts, const Bitmap& target,
                      const RefinementParams& params);
// MMR-coded data ending with EOFB.
std::vector<uint8_t> EncodeGenericMmr(const Bitmap& bitmap);

// Coded data of `target` refined from `params.reference` with the template, adaptive pixels,
// offsets and typical prediction of `params` (its size is the target's).
std::vector<uint8_t> EncodeRefinement(const Bitmap& target, const RefinementParams& params);
// The data of a refinement region segment over the page (or a region it refers to) at (x, y),
// combined with `op`.
std::vector<uint8_t> RefinementRegionSegmentData(const Bitmap& target, int32_t x, int32_t y,
                                                 const RefinementParams& params, ComposeOp op);

struct GenericEncoding {
    bool mmr = false;
    bool tpgdon = false;
    bool endsShort = false; // arithmetic data without its tail of 1-bits
};

// The data of an immediate generic region segment: region information, flags, adaptive
// pixels, coded data.
std::vector<uint8_t> GenericRegionSegmentData(const Bitmap& bitmap, int32_t x, int32_t y,
                                              GenericEncoding encoding = {});
// A segment: header (short forms, page association in one byte) and data.
std::vector<uint8_t> SegmentBytes(uint32_t number, uint8_t type, uint32_t page,
                                  const std::vector<uint32_t>& referred,
                                  const std::vector<uint8_t>& data);
std::vector<uint8_t> PageInformationData(uint32_t width, uint32_t height);

// A page as a PDF embeds it: page information and one generic region of the whole page.
std::vector<uint8_t> EmbeddedPage(const Bitmap& page, GenericEncoding encoding = {});
// The same page as a sequential JBIG2 file, with end of page and end of file.
std::vector<uint8_t> Jbig2FileOfPage(const Bitmap& page, GenericEncoding encoding = {});

// A symbol ID (IAID): codeLength bits, most significant first, in 1 << codeLength contexts.
void EncodeSymbolId(ArithEncoder& encoder, Contexts& contexts, uint32_t id, int codeLength);

// A symbol that a text region places with its top-left corner at (x, y); refined, the region
// codes `refinedTo` (of the symbol's size) as a refinement of it.
struct SymbolInstance {
    uint32_t symbol = 0;
    int32_t x = 0;
    int32_t y = 0;
    std::optional<Bitmap> refinedTo;
};

// The data of a symbol dictionary segment, arithmetic coded with generic template 0, that
// makes and exports `symbols`; those of one height stand next to each other.
std::vector<uint8_t> SymbolDictionarySegmentData(const std::vector<Bitmap>& symbols);
// The refinement template and adaptive pixels that a dictionary or a text region refines with.
struct RefinementCoding {
    uint8_t grTemplate = 1;
    std::array<int8_t, 2> atX{-1, -1};
    std::array<int8_t, 2> atY{-1, -1};
};
// A symbol that a refinement/aggregate dictionary makes by refining an earlier one: an input
// symbol by its index, or one made before it in the same dictionary (numbered after the inputs).
struct RefinedSymbol {
    uint32_t reference = 0;
    Bitmap bitmap; // of its reference's size
};
// The data of a symbol dictionary segment with refinement/aggregate coding, one instance per
// symbol, over `inputs` (the symbols of the dictionaries it refers to). It exports only its
// own symbols; those of one height stand next to each other.
std::vector<uint8_t> RefinedDictionarySegmentData(const std::vector<Bitmap>& inputs,
                                                  const std::vector<RefinedSymbol>& symbols,
                                                  const RefinementCoding& coding);
// Where a text region lies on the page, the pixel it holds where no symbol is placed, and
// how it refines the instances that are refined.
struct TextRegionOptions {
    int32_t x = 0;
    int32_t y = 0;
    bool defaultPixel = false;
    RefinementCoding refinement = {};
};
// The data of an immediate text region of width x height that places `instances` of the
// dictionary's `symbols` (at places within the region), one strip each.
std::vector<uint8_t> TextRegionSegmentData(uint32_t width, uint32_t height,
                                           const std::vector<Bitmap>& symbols,
                                           const std::vector<SymbolInstance>& instances,
                                           const TextRegionOptions& options = {});
// A page as a PDF embeds it: page information, the dictionary (segment 1) and the text region
// (segment 2); and the page they make.
std::vector<uint8_t> EmbeddedSymbolPage(uint32_t width, uint32_t height,
                                        const std::vector<Bitmap>& symbols,
                                        const std::vector<SymbolInstance>& instances);
Bitmap PageOfSymbols(uint32_t width, uint32_t height, const std::vector<Bitmap>& symbols,
                     const std::vector<SymbolInstance>& instances);

} // namespace neld::host::t88
