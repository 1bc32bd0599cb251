// Text region decoding (T.88 6.4): symbol instances placed in strips, arithmetic or Huffman
// coded, optionally refined.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "host/t88/arith_decoder.h"
#include "host/t88/bitmap.h"
#include "host/t88/huffman.h"

namespace neld::host::t88 {

enum RefCorner : uint8_t { BottomLeft = 0, TopLeft = 1, BottomRight = 2, TopRight = 3 };

struct TextRegionParams {
    bool huffman = false; // SBHUFF
    bool refine = false;  // SBREFINE
    uint32_t width = 0;   // SBW
    uint32_t height = 0;  // SBH
    uint32_t numInstances = 0;
    uint32_t logStrips = 0; // SBSTRIPS = 1 << logStrips
    std::span<const BitmapView> symbols;
    uint32_t symbolCodeLength = 0;           // SBSYMCODELEN
    const PrefixCode* symbolCodes = nullptr; // Huffman: null means fixed-length codes
    bool defaultPixel = false;
    ComposeOp combination = ComposeOp::Or;
    bool transposed = false;
    RefCorner refCorner = TopLeft;
    int32_t dsOffset = 0;
    // Huffman tables (SBHUFF).
    const HuffmanTable* fs = nullptr;
    const HuffmanTable* ds = nullptr;
    const HuffmanTable* dt = nullptr;
    const HuffmanTable* rdw = nullptr;
    const HuffmanTable* rdh = nullptr;
    const HuffmanTable* rdx = nullptr;
    const HuffmanTable* rdy = nullptr;
    const HuffmanTable* rsize = nullptr;
    uint8_t refinementTemplate = 0;
    std::array<int8_t, 2> refinementAtX{-1, -1};
    std::array<int8_t, 2> refinementAtY{-1, -1};
    // Whether to draw the instances into a region bitmap (T.88's result); the region decoder
    // stream only needs the instances.
    bool composeRegion = true;
};

// The decoders a text region reads with; a symbol dictionary that aggregates symbols hands
// its own to every text region it decodes.
struct TextCoders {
    TextCoders(uint32_t symbolCodeLength, DecisionBudget& decisions)
        : budget(decisions), iaid(symbolCodeLength) {}
    ArithDecoder* arith = nullptr; // arithmetic coding
    BitReader* bits = nullptr;     // Huffman coding
    DecisionBudget& budget;        // for the refinements of Huffman coding
    IntegerDecoder iadt, iafs, iads, iait, iari, iardw, iardh, iardx, iardy;
    SymbolIdDecoder iaid;
    Contexts refinement;
};

struct TextInstance {
    static constexpr uint32_t kNotRefined = UINT32_MAX;

    // S and T as T.88 has them when the symbol is placed: S is CURS after the reference
    // corner's adjustment, T the instance's T; a reader applies the corner itself.
    int32_t s = 0;
    int32_t t = 0;
    uint32_t id = 0;
    // When the instance was refined, the index of its own bitmap, which replaces the
    // symbol's, in the result's `refined`.
    uint32_t refined = kNotRefined;
};

struct TextRegionResult {
    Bitmap region; // empty unless composeRegion
    // Small records, the bitmaps of refined instances apart: a page places thousands.
    std::vector<TextInstance> instances;
    std::vector<Bitmap> refined;
};

TextRegionResult DecodeTextRegion(const TextRegionParams& params, TextCoders& coders);

// The top-left pixel of an instance of the given size, as T.88 places it.
void PlaceInstance(bool transposed, RefCorner corner, int32_t s, int32_t t, uint32_t width,
                   uint32_t height, int64_t& x, int64_t& y);

// The symbol ID Huffman table at the start of a text region's Huffman data (T.88 7.4.3.1.7);
// leaves the reader at the next byte boundary.
PrefixCode ReadSymbolIdTable(BitReader& reader, uint32_t symbolCount);

} // namespace neld::host::t88
