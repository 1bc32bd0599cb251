#include "host/t88/symbol_dictionary.h"

#include <algorithm>
#include <optional>

#include "host/t88/generic_region.h"
#include "host/t88/refinement.h"
#include "host/t88/text_region.h"

namespace neld::host::t88 {
namespace {

uint32_t CodeLength(uint64_t symbols) {
    uint32_t length = 0;
    while ((uint64_t{1} << length) < symbols) {
        ++length;
    }
    return length;
}

class SymbolDictionaryDecoding {
public:
    SymbolDictionaryDecoding(const SymbolDictionaryParams& p, std::span<const uint8_t> data,
                             DecisionBudget& budget)
        : p_(p), reader_(data),
          coders_(CodeLength(uint64_t{p.inputSymbols.size()} + p.numNewSymbols), budget) {
        if (p_.huffman) {
            if (p_.dh == nullptr || p_.dw == nullptr || p_.bmSize == nullptr ||
                p_.aggInst == nullptr) {
                throw DecodeError("symbol dictionary Huffman table missing");
            }
            coders_.bits = &reader_;
        } else {
            arith_.emplace(data, budget);
            coders_.arith = &*arith_;
        }
        // Every new symbol costs at least one coded decision or bit; more than the data could
        // ever code is refused before anything is allocated for them.
        if (p_.numNewSymbols > (uint64_t{data.size()} + 8) * 8 * (p_.huffman ? 1 : 1u << 18)) {
            throw DecodeError("more new symbols than the data can hold");
        }
    }

    int32_t Value(IntegerDecoder& ia, const HuffmanTable* table) {
        int32_t v = 0;
        if (!Integer(ia, table, v)) {
            throw DecodeError("unexpected OOB in symbol dictionary");
        }
        return v;
    }
    bool Integer(IntegerDecoder& ia, const HuffmanTable* table, int32_t& v) {
        return p_.huffman ? table->Decode(reader_, v) : ia.Decode(*arith_, v);
    }

    // All symbols so far: input symbols, then the new ones.
    std::vector<BitmapView> Symbols() const {
        std::vector<BitmapView> all(p_.inputSymbols.begin(), p_.inputSymbols.end());
        for (const Bitmap& b : newSymbols_) {
            all.push_back(b.view());
        }
        return all;
    }

    Bitmap RefineOne(uint32_t width, uint32_t height) {
        const uint32_t total = static_cast<uint32_t>(p_.inputSymbols.size() + newSymbols_.size());
        uint32_t id;
        if (p_.huffman) {
            id = reader_.ReadBits(
                static_cast<int>(CodeLength(uint64_t{p_.inputSymbols.size()} + p_.numNewSymbols)));
        } else {
            id = coders_.iaid.Decode(*arith_);
        }
        if (id >= total) {
            throw DecodeError("refinement symbol ID out of range");
        }
        const BitmapView reference = id < p_.inputSymbols.size()
                                         ? p_.inputSymbols[id]
                                         : newSymbols_[id - p_.inputSymbols.size()].view();
        RefinementParams r;
        r.width = width;
        r.height = height;
        r.grTemplate = p_.refinementTemplate;
        r.reference = reference;
        r.atX = p_.refinementAtX;
        r.atY = p_.refinementAtY;
        if (!p_.huffman) {
            r.dx = coders_.iardx.DecodeValue(*arith_);
            r.dy = coders_.iardy.DecodeValue(*arith_);
            return DecodeRefinement(r, *arith_, coders_.refinement);
        }
        r.dx = StandardTable(15).DecodeValue(reader_);
        r.dy = StandardTable(15).DecodeValue(reader_);
        const int32_t size = StandardTable(1).DecodeValue(reader_);
        reader_.AlignToByte();
        const std::span<const uint8_t> rest = reader_.Rest();
        if (size < 0 || static_cast<uint32_t>(size) > rest.size()) {
            throw DecodeError("refinement data size out of range");
        }
        ArithDecoder arith(rest.first(static_cast<uint32_t>(size)), coders_.budget);
        Bitmap refined = DecodeRefinement(r, arith, coders_.refinement);
        reader_.SkipBytes(static_cast<uint32_t>(size));
        return refined;
    }

    Bitmap Aggregate(uint32_t width, uint32_t height, uint32_t instances) {
        const std::vector<BitmapView> symbols = Symbols();
        TextRegionParams t;
        t.huffman = p_.huffman;
        t.refine = true;
        t.width = width;
        t.height = height;
        t.numInstances = instances;
        t.symbols = symbols;
        t.symbolCodeLength = CodeLength(uint64_t{p_.inputSymbols.size()} + p_.numNewSymbols);
        t.refCorner = TopLeft;
        t.fs = &StandardTable(6);
        t.ds = &StandardTable(8);
        t.dt = &StandardTable(11);
        t.rdw = &StandardTable(15);
        t.rdh = &StandardTable(15);
        t.rdx = &StandardTable(15);
        t.rdy = &StandardTable(15);
        t.rsize = &StandardTable(1);
        t.refinementTemplate = p_.refinementTemplate;
        t.refinementAtX = p_.refinementAtX;
        t.refinementAtY = p_.refinementAtY;
        return DecodeTextRegion(t, coders_).region;
    }

    Bitmap DecodeSymbol(uint32_t width, uint32_t height) {
        if (!p_.refAgg) {
            GenericRegionParams g;
            g.width = width;
            g.height = height;
            g.gbTemplate = p_.gbTemplate;
            std::copy(p_.atX.begin(), p_.atX.end(), g.atX.begin());
            std::copy(p_.atY.begin(), p_.atY.end(), g.atY.begin());
            return DecodeGenericRegion(g, *arith_, generic_);
        }
        const int32_t instances = Value(coders_.iaai, p_.aggInst);
        if (instances <= 0) {
            throw DecodeError("aggregation of no symbols");
        }
        if (instances == 1) {
            return RefineOne(width, height);
        }
        return Aggregate(width, height, static_cast<uint32_t>(instances));
    }

    // The collective bitmap of a Huffman height class, cut into its symbols.
    void CollectiveBitmap(uint32_t height, uint64_t totalWidth,
                          const std::vector<uint32_t>& widths) {
        const int32_t size = p_.bmSize->DecodeValue(reader_);
        reader_.AlignToByte();
        const std::span<const uint8_t> rest = reader_.Rest();
        if (size < 0 || static_cast<uint32_t>(size) > rest.size()) {
            throw DecodeError("collective bitmap size out of range");
        }
        if (totalWidth * height > kMaxBitmapPixels) {
            throw DecodeError("collective bitmap too large");
        }
        const auto width = static_cast<uint32_t>(totalWidth);
        Bitmap collective;
        if (size == 0) {
            const uint64_t bytes = uint64_t{RowBytes(width)} * height;
            if (bytes > rest.size()) {
                throw DecodeError("uncompressed collective bitmap truncated");
            }
            collective = Bitmap(width, height);
            std::copy_n(rest.begin(), bytes, collective.bytes().begin());
            // Padding bits past the width stay clear.
            if ((width & 7) != 0) {
                const auto keep = static_cast<uint8_t>(0xFF00u >> (width & 7));
                for (uint32_t y = 0; y < height; ++y) {
                    collective.Row(y)[RowBytes(width) - 1] &= keep;
                }
            }
            reader_.SkipBytes(bytes);
        } else {
            GenericRegionParams g;
            g.mmr = true;
            g.width = width;
            g.height = height;
            collective = DecodeGenericMmr(g, rest.first(static_cast<uint32_t>(size)));
            reader_.SkipBytes(static_cast<uint32_t>(size));
        }
        uint32_t x = 0;
        for (uint32_t w : widths) {
            newSymbols_.push_back(collective.Columns(x, w));
            x += w;
        }
    }

    SymbolDictionaryResult Run() {
        if (!p_.huffman && !p_.refAgg) {
            generic_.assign(GenericContextCount(p_.gbTemplate), 0);
        }
        if (p_.genericContexts != nullptr) {
            generic_ = *p_.genericContexts;
        }
        if (p_.refinementContexts != nullptr) {
            coders_.refinement = *p_.refinementContexts;
        }
        uint32_t height = 0;
        while (newSymbols_.size() < p_.numNewSymbols) {
            const int64_t h = int64_t{height} + Value(coders_.iadh, p_.dh);
            if (h < 0 || h > 0xFFFFFF) {
                throw DecodeError("height class out of range");
            }
            height = static_cast<uint32_t>(h);
            int64_t width = 0;
            uint64_t totalWidth = 0;
            std::vector<uint32_t> widths;
            for (;;) {
                int32_t dw = 0;
                if (!Integer(coders_.iadw, p_.dw, dw)) {
                    break;
                }
                if (newSymbols_.size() + widths.size() >= p_.numNewSymbols) {
                    throw DecodeError("more symbols than declared");
                }
                width += dw;
                if (width < 0 || width > 0xFFFFFF || uint64_t(width) * height > kMaxBitmapPixels) {
                    throw DecodeError("symbol width out of range");
                }
                totalWidth += static_cast<uint64_t>(width);
                if (p_.huffman && !p_.refAgg) {
                    widths.push_back(static_cast<uint32_t>(width));
                } else {
                    newSymbols_.push_back(DecodeSymbol(static_cast<uint32_t>(width), height));
                }
            }
            if (p_.huffman && !p_.refAgg) {
                CollectiveBitmap(height, totalWidth, widths);
            }
        }
        SymbolDictionaryResult result;
        // Export flags: runs of alternating flags, starting with "not exported".
        const uint64_t all = uint64_t{p_.inputSymbols.size()} + newSymbols_.size();
        uint64_t index = 0;
        bool exportFlag = false;
        for (uint64_t runs = 0; index < all; ++runs) {
            if (runs > 2 * all + 2) {
                throw DecodeError("export flags do not end");
            }
            const int32_t run = p_.huffman ? StandardTable(1).DecodeValue(reader_)
                                           : coders_.iaex.DecodeValue(*arith_);
            if (run < 0 || static_cast<uint64_t>(run) > all - index) {
                throw DecodeError("export run out of range");
            }
            if (exportFlag) {
                for (int32_t i = 0; i < run; ++i) {
                    result.exported.push_back(
                        static_cast<uint32_t>(index + static_cast<uint64_t>(i)));
                }
            }
            index += static_cast<uint64_t>(run);
            exportFlag = !exportFlag;
        }
        if (result.exported.size() != p_.numExportedSymbols) {
            throw DecodeError("exported symbol count differs from the declared one");
        }
        result.newSymbols = std::move(newSymbols_);
        result.genericContexts = std::move(generic_);
        result.refinementContexts = std::move(coders_.refinement);
        return result;
    }

private:
    struct Coders : TextCoders {
        using TextCoders::TextCoders;
        IntegerDecoder iadh, iadw, iaai, iaex;
    };

    const SymbolDictionaryParams& p_;
    BitReader reader_;
    std::optional<ArithDecoder> arith_;
    Coders coders_;
    Contexts generic_;
    std::vector<Bitmap> newSymbols_;
};

} // namespace

SymbolDictionaryResult DecodeSymbolDictionary(const SymbolDictionaryParams& params,
                                              std::span<const uint8_t> data,
                                              DecisionBudget& budget) {
    return SymbolDictionaryDecoding(params, data, budget).Run();
}

} // namespace neld::host::t88
