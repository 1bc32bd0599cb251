// A page of symbols made by the project's own JBIG2 encoder: a symbol dictionary of glyphs in
// two height classes and a text region placing them, optionally refining one instance. The
// tests of dictionaries, text regions and their memory use it in place of outside files.
#pragma once

#include <vector>

#include "host/t88/encoder.h"

namespace neld::test {

struct SymbolPageFixture {
    uint32_t width = 64;
    uint32_t height = 48;
    std::vector<host::t88::Bitmap> symbols;
    std::vector<host::t88::SymbolInstance> instances;

    std::vector<uint8_t> Dictionary() const {
        return host::t88::SymbolDictionarySegmentData(symbols);
    }
    std::vector<uint8_t> TextRegion() const {
        return host::t88::TextRegionSegmentData(width, height, symbols, instances);
    }
    // Page information, dictionary and text region, as a PDF embeds them.
    std::vector<uint8_t> Embedded() const {
        return host::t88::EmbeddedSymbolPage(width, height, symbols, instances);
    }
    host::t88::Bitmap Page() const {
        return host::t88::PageOfSymbols(width, height, symbols, instances);
    }
};

inline SymbolPageFixture SymbolPage(bool refineOne = false) {
    using host::t88::Bitmap;
    auto glyph = [](uint32_t w, uint32_t h, auto ink) {
        Bitmap b(w, h);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                b.Set(x, y, ink(x, y) ? 1 : 0);
            }
        }
        return b;
    };
    SymbolPageFixture f;
    // Two of 5 rows, then three of 7: a bar, a diagonal, a box, an L and a cross.
    f.symbols = {
        glyph(9, 5, [](uint32_t, uint32_t y) { return y == 2; }),
        glyph(5, 5, [](uint32_t x, uint32_t y) { return x == y; }),
        glyph(6, 7, [](uint32_t x, uint32_t y) { return x == 0 || y == 0 || x == 5 || y == 6; }),
        glyph(4, 7, [](uint32_t x, uint32_t y) { return x == 0 || y == 6; }),
        glyph(7, 7, [](uint32_t x, uint32_t y) { return x == 3 || y == 3; }),
    };
    const int32_t places[][3] = {{2, 1, 1},  {0, 10, 1},  {4, 20, 1},  {3, 30, 2},  {1, 40, 2},
                                 {2, 3, 12}, {2, 12, 14}, {4, 25, 13}, {0, 40, 12}, {3, 50, 20},
                                 {1, 6, 30}, {4, 20, 33}, {0, 35, 40}, {2, 55, 40}};
    for (const auto& p : places) {
        f.instances.push_back({static_cast<uint32_t>(p[0]), p[1], p[2], std::nullopt});
    }
    if (refineOne) {
        Bitmap refined = f.symbols[2];
        refined.Set(2, 3, 1);
        refined.Set(3, 3, 1);
        f.instances[6].refinedTo = refined;
    }
    return f;
}

} // namespace neld::test
