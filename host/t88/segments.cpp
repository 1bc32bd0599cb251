#include "host/t88/segments.h"

#include <optional>

#include "host/t88/generic_region.h"

namespace neld::host::t88 {

uint8_t ByteReader::U8() {
    if (pos_ >= data_.size()) {
        throw DecodeError("segment data ended");
    }
    return data_[pos_++];
}

void ByteReader::Skip(std::size_t count) {
    if (count > data_.size() - pos_) {
        throw DecodeError("segment data ended");
    }
    pos_ += count;
}

uint16_t ByteReader::U16() {
    const uint32_t hi = U8();
    return static_cast<uint16_t>(hi << 8 | U8());
}

uint32_t ByteReader::U32() {
    const uint32_t hi = U16();
    return hi << 16 | U16();
}

RegionInfo ReadRegionInfo(ByteReader& reader) {
    RegionInfo info;
    info.width = reader.U32();
    info.height = reader.U32();
    info.x = static_cast<int32_t>(reader.U32());
    info.y = static_cast<int32_t>(reader.U32());
    info.flags = reader.U8();
    return info;
}

namespace {

// Hands out the tables a selection field asks for: a standard one, or (where `choices` holds
// 0) the next user-defined table of the segment's referred-to table segments, in order.
class TableSelection {
public:
    explicit TableSelection(std::span<const HuffmanTable* const> userTables)
        : userTables_(userTables) {}

    const HuffmanTable* Select(uint32_t field, std::initializer_list<int> choices) {
        if (field >= choices.size()) {
            throw DecodeError("invalid Huffman table selection");
        }
        if (choices.begin()[field] != 0) {
            return &StandardTable(choices.begin()[field]);
        }
        if (next_ >= userTables_.size()) {
            throw DecodeError("user-defined Huffman table missing");
        }
        return userTables_[next_++];
    }

private:
    std::span<const HuffmanTable* const> userTables_;
    std::size_t next_ = 0;
};

} // namespace

GenericRegionSegmentRows::GenericRegionSegmentRows(std::span<const uint8_t> data,
                                                   DecisionBudget& budget) {
    ByteReader reader(data);
    info_ = ReadRegionInfo(reader);
    const uint8_t flags = reader.U8();
    GenericRegionParams params;
    params.mmr = (flags & 1) != 0;
    params.gbTemplate = static_cast<uint8_t>((flags >> 1) & 3);
    params.tpgdon = (flags & 8) != 0;
    if ((flags & 0x10) != 0) {
        throw DecodeError("extended generic templates are not supported");
    }
    params.width = info_.width;
    params.height = info_.height;
    if (uint64_t{params.width} * params.height > kMaxBitmapPixels) {
        throw DecodeError("generic region too large");
    }
    if (!params.mmr) {
        ReadAdaptivePixels(reader, params.gbTemplate == 0 ? 4 : 1, params.atX, params.atY);
    }
    const std::span<const uint8_t> coded = reader.Rest();
    if (params.mmr) {
        rows_.emplace(params, coded);
        return;
    }
    arith_.emplace(coded, budget);
    contexts_.assign(GenericContextCount(params.gbTemplate), 0);
    rows_.emplace(params, *arith_, contexts_);
}

GenericRegionSegment DecodeGenericRegionSegment(std::span<const uint8_t> data,
                                                DecisionBudget* budget) {
    DecisionBudget own;
    GenericRegionSegmentRows rows(data, budget != nullptr ? *budget : own);
    return {rows.info(), rows.rows().TakeAll()};
}

SymbolDictionaryResult
DecodeSymbolDictionarySegment(std::span<const uint8_t> data,
                              std::span<const BitmapView> inputSymbols,
                              std::span<const HuffmanTable* const> userTables,
                              const SymbolDictionaryResult* retained, DecisionBudget* budget) {
    ByteReader reader(data);
    TableSelection tables(userTables);
    const uint16_t flags = reader.U16();
    SymbolDictionaryParams p;
    p.huffman = (flags & 1) != 0;
    p.refAgg = (flags & 2) != 0;
    // Bitmap coding context used: the contexts an earlier dictionary retained.
    if ((flags & 0x0100) != 0) {
        if (retained == nullptr) {
            throw DecodeError("the retained bitmap coding contexts it uses are missing");
        }
        p.genericContexts = &retained->genericContexts;
        p.refinementContexts = &retained->refinementContexts;
    }
    p.gbTemplate = static_cast<uint8_t>((flags >> 10) & 3);
    p.refinementTemplate = static_cast<uint8_t>((flags >> 12) & 1);
    if (p.huffman) {
        p.dh = tables.Select((flags >> 2) & 3, {4, 5, 0, 0});
        p.dw = tables.Select((flags >> 4) & 3, {2, 3, 0, 0});
        p.bmSize = tables.Select((flags >> 6) & 1, {1, 0});
        p.aggInst = tables.Select((flags >> 7) & 1, {1, 0});
    } else {
        ReadAdaptivePixels(reader, p.gbTemplate == 0 ? 4 : 1, p.atX, p.atY);
    }
    if (p.refAgg && p.refinementTemplate == 0) {
        ReadAdaptivePixels(reader, 2, p.refinementAtX, p.refinementAtY);
    }
    p.numExportedSymbols = reader.U32();
    p.numNewSymbols = reader.U32();
    p.inputSymbols = inputSymbols;
    if (p.numExportedSymbols > inputSymbols.size() + uint64_t{p.numNewSymbols}) {
        throw DecodeError("more exported symbols than symbols");
    }
    DecisionBudget own;
    return DecodeSymbolDictionary(p, reader.Rest(), budget != nullptr ? *budget : own);
}

TextRegionSegment DecodeTextRegionSegment(std::span<const uint8_t> data,
                                          std::span<const BitmapView> symbols, bool composeRegion,
                                          std::span<const HuffmanTable* const> userTables,
                                          DecisionBudget* budget) {
    ByteReader reader(data);
    TableSelection tables(userTables);
    TextRegionSegment segment;
    segment.info = ReadRegionInfo(reader);
    const uint16_t flags = reader.U16();
    segment.flags = flags;
    TextRegionParams p;
    p.huffman = (flags & 1) != 0;
    p.refine = (flags & 2) != 0;
    p.logStrips = (flags >> 2) & 3;
    p.refCorner = static_cast<RefCorner>((flags >> 4) & 3);
    p.transposed = (flags & 0x40) != 0;
    p.combination = static_cast<ComposeOp>((flags >> 7) & 3);
    p.defaultPixel = (flags & 0x200) != 0;
    // SBDSOFFSET: five bits, two's complement.
    const int32_t ds = (flags >> 10) & 0x1F;
    p.dsOffset = ds >= 16 ? ds - 32 : ds;
    p.refinementTemplate = static_cast<uint8_t>((flags >> 15) & 1);
    p.width = segment.info.width;
    p.height = segment.info.height;
    p.composeRegion = composeRegion;
    if (composeRegion && uint64_t{p.width} * p.height > kMaxBitmapPixels) {
        throw DecodeError("text region too large");
    }
    if (p.huffman) {
        const uint16_t h = reader.U16();
        p.fs = tables.Select(h & 3, {6, 7, 0, 0});
        p.ds = tables.Select((h >> 2) & 3, {8, 9, 10, 0});
        p.dt = tables.Select((h >> 4) & 3, {11, 12, 13, 0});
        p.rdw = tables.Select((h >> 6) & 3, {14, 15, 0, 0});
        p.rdh = tables.Select((h >> 8) & 3, {14, 15, 0, 0});
        p.rdx = tables.Select((h >> 10) & 3, {14, 15, 0, 0});
        p.rdy = tables.Select((h >> 12) & 3, {14, 15, 0, 0});
        p.rsize = tables.Select((h >> 14) & 1, {1, 0});
    }
    if (p.refine && p.refinementTemplate == 0) {
        ReadAdaptivePixels(reader, 2, p.refinementAtX, p.refinementAtY);
    }
    p.numInstances = reader.U32();
    p.symbols = symbols;
    uint32_t codeLength = 0;
    while ((uint64_t{1} << codeLength) < symbols.size()) {
        ++codeLength;
    }
    p.symbolCodeLength = codeLength;
    DecisionBudget own;
    TextCoders coders(p.huffman ? 0 : codeLength, budget != nullptr ? *budget : own);
    std::optional<BitReader> bits;
    std::optional<ArithDecoder> arith;
    std::optional<PrefixCode> symbolCodes;
    if (p.huffman) {
        bits.emplace(reader.Rest());
        symbolCodes.emplace(ReadSymbolIdTable(*bits, static_cast<uint32_t>(symbols.size())));
        p.symbolCodes = &*symbolCodes;
        coders.bits = &*bits;
    } else {
        arith.emplace(reader.Rest(), coders.budget);
        coders.arith = &*arith;
    }
    segment.result = DecodeTextRegion(p, coders);
    return segment;
}

} // namespace neld::host::t88
