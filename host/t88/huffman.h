// Huffman decoding of T.88 Annex B: tables as lists of lines (prefix length, range length,
// range low), the standard tables B.1 to B.15, the prefix codes assigned as B.3 assigns them,
// and a most-significant-bit-first reader of the coded data.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace neld::host::t88 {

class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> data) : data_(data) {}
    uint32_t ReadBit();
    // n <= 32.
    uint32_t ReadBits(int n);
    void AlignToByte() { bit_ = (bit_ + 7) & ~std::size_t{7}; }
    // Byte position; meaningful after AlignToByte.
    std::size_t BytePosition() const { return bit_ >> 3; }
    void SkipBytes(std::size_t n);
    std::span<const uint8_t> Rest() const;

private:
    std::span<const uint8_t> data_;
    std::size_t bit_ = 0;
};

struct HuffmanLine {
    uint8_t prefixLength;
    uint8_t rangeLength;
    int32_t rangeLow;
};

// One table: its ordinary lines, then (as T.88 lists them) the lower range line, the upper
// range line and the OOB line when present.
struct HuffmanTableDefinition {
    std::vector<HuffmanLine> lines;
    bool hasLower = false; // the line before the upper one decodes rangeLow - offset
    bool hasOob = false;   // the last line is OOB
};

class HuffmanTable {
public:
    explicit HuffmanTable(const HuffmanTableDefinition& definition);
    // False for OOB. Throws DecodeError for an invalid code.
    bool Decode(BitReader& reader, int32_t& value) const;
    int32_t DecodeValue(BitReader& reader) const;
    bool hasOob() const { return definition_.hasOob; }

private:
    HuffmanTableDefinition definition_;
    // lines ordered by code within each prefix length
    std::vector<uint32_t> firstCode_; // per length
    std::vector<uint32_t> count_;     // per length
    std::vector<uint32_t> start_;     // per length, index into order_
    std::vector<uint32_t> order_;
    uint32_t lowerIndex_ = UINT32_MAX;
    uint32_t oobIndex_ = UINT32_MAX;
};

// Standard table B.n, n from 1 to 15.
const HuffmanTable& StandardTable(int n);
const HuffmanTableDefinition& StandardTableDefinition(int n);

// Prefix codes from code lengths alone (T.88 B.3), for the symbol ID table of a text region.
// Decodes the index of the line; lengths of 0 get no code.
class PrefixCode {
public:
    explicit PrefixCode(std::span<const uint8_t> lengths);
    uint32_t Decode(BitReader& reader) const;

private:
    std::vector<uint32_t> firstCode_, count_, start_, order_;
};

} // namespace neld::host::t88
