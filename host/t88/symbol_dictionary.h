// Symbol dictionary decoding (T.88 6.5): height classes of new symbols, coded one by one
// (generic, refinement or aggregation) or, with Huffman coding, as one collective bitmap per
// height class; then the export flags.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "host/t88/arith_decoder.h"
#include "host/t88/bitmap.h"
#include "host/t88/huffman.h"

namespace neld::host::t88 {

struct SymbolDictionaryParams {
    bool huffman = false; // SDHUFF
    bool refAgg = false;  // SDREFAGG
    std::span<const BitmapView> inputSymbols;
    uint32_t numNewSymbols = 0;
    uint32_t numExportedSymbols = 0;
    // Huffman tables (SDHUFF).
    const HuffmanTable* dh = nullptr;
    const HuffmanTable* dw = nullptr;
    const HuffmanTable* bmSize = nullptr;
    const HuffmanTable* aggInst = nullptr;
    uint8_t gbTemplate = 0;
    std::array<int8_t, 4> atX{3, -3, 2, -2};
    std::array<int8_t, 4> atY{-1, -1, -2, -2};
    uint8_t refinementTemplate = 0;
    std::array<int8_t, 2> refinementAtX{-1, -1};
    std::array<int8_t, 2> refinementAtY{-1, -1};
    // Arithmetic coding contexts to start from (bitmap coding context used): those a
    // dictionary before kept. Null for fresh ones.
    const Contexts* genericContexts = nullptr;
    const Contexts* refinementContexts = nullptr;
};

struct SymbolDictionaryResult {
    std::vector<Bitmap> newSymbols;
    // The exported symbols in export order, as indices into input symbols then new symbols.
    std::vector<uint32_t> exported;
    // The arithmetic coding contexts as the dictionary left them, for a later dictionary.
    Contexts genericContexts;
    Contexts refinementContexts;
};

SymbolDictionaryResult DecodeSymbolDictionary(const SymbolDictionaryParams& params,
                                              std::span<const uint8_t> data,
                                              DecisionBudget& budget);

} // namespace neld::host::t88
