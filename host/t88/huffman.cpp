/*
 * Turns bits, read most significant first, into integers or line indexes. AssignCodes spreads a
 * list of code lengths over four arrays, and DecodeIndex walks these while it pulls bits from a
 * BitReader; HuffmanTable and PrefixCode both rest on this pair. HuffmanTable goes on to read the
 * offset bits of the line it found, while PrefixCode returns the index itself. Only the BitReader
 * changes during decoding, so one table can serve several readers, and the order of calls on a
 * reader decides what each call sees. Short or invalid data ends in a DecodeError.
 */
#include "host/t88/huffman.h"

#include <algorithm>

#include "host/t88/bitmap.h"

namespace neld::host::t88 {

uint32_t BitReader::ReadBit() {
    if (bit_ >= data_.size() * 8) {
        throw DecodeError("Huffman data ended");
    }
    // bit_ counts from the top bit of byte 0: bit 10 is in byte 1, shifted down by 7 - 2 = 5.
    const uint32_t b = (data_[bit_ >> 3] >> (7 - (bit_ & 7))) & 1u;
    ++bit_;
    return b;
}

// The first bit read ends up highest. With n = 0 nothing is consumed and the result is 0; above 32
// the first bits would be shifted out.
uint32_t BitReader::ReadBits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        v = v << 1 | ReadBit();
    }
    return v;
}

void BitReader::SkipBytes(std::size_t n) {
    AlignToByte();
    // Comparing n with the bytes left, rather than adding it to the position, keeps a huge n from
    // wrapping past the check and moving bit_ backwards.
    if (n > data_.size() - std::min(data_.size(), BytePosition())) {
        throw DecodeError("data ended");
    }
    bit_ += n * 8;
}

// A partly read byte counts as used, so the span starts at the next whole byte. The position
// itself does not move.
std::span<const uint8_t> BitReader::Rest() const {
    const std::size_t at = std::min(data_.size(), (bit_ + 7) >> 3);
    return data_.subspan(at);
}

namespace {

// Canonical codes (T.88 B.3): codes of one length are consecutive, in line order, and each
// length starts where the previous one ends, shifted left.
void AssignCodes(std::span<const uint8_t> lengths, std::vector<uint32_t>& firstCode,
                 std::vector<uint32_t>& count, std::vector<uint32_t>& start,
                 std::vector<uint32_t>& order) {
    uint32_t maxLength = 0;
    for (uint8_t l : lengths) {
        maxLength = std::max<uint32_t>(maxLength, l);
    }
    // Codes are held in 32 bits, so a longer one could not be represented.
    if (maxLength > 32) {
        throw DecodeError("Huffman code too long");
    }
    firstCode.assign(maxLength + 1, 0);
    count.assign(maxLength + 1, 0);
    start.assign(maxLength + 1, 0);
    for (uint8_t l : lengths) {
        // Length 0 means the line has no code. Leaving it out keeps count[0] at 0, which the first
        // step of the loop below relies on.
        if (l != 0) {
            ++count[l];
        }
    }
    uint32_t code = 0;
    uint32_t index = 0;
    for (uint32_t l = 1; l <= maxLength; ++l) {
        // Lengths {1, 2, 3, 3} give first codes 0, then (0 + 1) << 1 = 2 (binary 10), then (2 + 1)
        // << 1 = 6 (binary 110), so the last line gets 111.
        code = (code + count[l - 1]) << 1;
        firstCode[l] = code;
        start[l] = index;
        index += count[l];
    }
    order.assign(index, 0);
    // The slots are handed out from a copy, because start must still name the beginning of each
    // length when codes are decoded.
    std::vector<uint32_t> fill(start);
    for (uint32_t i = 0; i < lengths.size(); ++i) {
        if (lengths[i] != 0) {
            order[fill[lengths[i]]++] = i;
        }
    }
}

uint32_t DecodeIndex(BitReader& reader, const std::vector<uint32_t>& firstCode,
                     const std::vector<uint32_t>& count, const std::vector<uint32_t>& start,
                     const std::vector<uint32_t>& order) {
    uint32_t code = 0;
    for (std::size_t l = 1; l < firstCode.size(); ++l) {
        code = code << 1 | reader.ReadBit();
        // Testing code >= firstCode[l] first matters because the subtraction is unsigned and would
        // wrap for a smaller code.
        if (count[l] != 0 && code >= firstCode[l] && code - firstCode[l] < count[l]) {
            return order[start[l] + code - firstCode[l]];
        }
    }
    throw DecodeError("invalid Huffman code");
}

} // namespace

HuffmanTable::HuffmanTable(const HuffmanTableDefinition& definition) : definition_(definition) {
    std::vector<uint8_t> lengths;
    for (const HuffmanLine& line : definition_.lines) {
        lengths.push_back(line.prefixLength);
    }
    AssignCodes(lengths, firstCode_, count_, start_, order_);
    const auto n = static_cast<uint32_t>(definition_.lines.size());
    if (definition_.hasOob) {
        oobIndex_ = n - 1;
    }
    if (definition_.hasLower) {
        lowerIndex_ = n - (definition_.hasOob ? 3 : 2);
    }
}

// Reads a prefix code, then the offset bits of its line. In table B.1 the code 10 selects {2, 8,
// 16}, so offset bits worth 5 give 21. For OOB no offset is read and value is left as it was.
bool HuffmanTable::Decode(BitReader& reader, int32_t& value) const {
    const uint32_t index = DecodeIndex(reader, firstCode_, count_, start_, order_);
    if (index == oobIndex_) {
        return false;
    }
    const HuffmanLine& line = definition_.lines[index];
    const int64_t offset = line.rangeLength == 0 ? 0 : reader.ReadBits(line.rangeLength);
    int64_t v;
    if (index == lowerIndex_) {
        // The lower range runs downwards from its top: with rangeLow -257, an offset of 3 gives
        // -260.
        v = int64_t{line.rangeLow} - offset;
    } else {
        v = int64_t{line.rangeLow} + offset;
    }
    // A 32-bit offset can carry the sum beyond int32_t, which is why it is formed in 64 bits and
    // checked before narrowing.
    if (v < INT32_MIN || v > INT32_MAX) {
        throw DecodeError("Huffman value out of range");
    }
    value = static_cast<int32_t>(v);
    return true;
}

// For places in the data where OOB has no meaning; meeting it there is an error, not a value.
int32_t HuffmanTable::DecodeValue(BitReader& reader) const {
    int32_t value = 0;
    if (!Decode(reader, value)) {
        throw DecodeError("unexpected OOB");
    }
    return value;
}

// The position in lengths is the index that Decode returns, so the caller's order is the
// numbering.
PrefixCode::PrefixCode(std::span<const uint8_t> lengths) {
    AssignCodes(lengths, firstCode_, count_, start_, order_);
}

uint32_t PrefixCode::Decode(BitReader& reader) const {
    return DecodeIndex(reader, firstCode_, count_, start_, order_);
}

namespace {

// clang-format off
// T.88 Tables B.1 to B.15: {prefix length, range length, range low}; the lower range line
// (its low the top of the range) and the upper range line come after the ordinary lines, then
// OOB with range length 0.
const HuffmanTableDefinition kStandardTables[15] = {
    {{{1, 4, 0}, {2, 8, 16}, {3, 16, 272}, {3, 32, 65808}}, false, false},
    {{{1, 0, 0}, {2, 0, 1}, {3, 0, 2}, {4, 3, 3}, {5, 6, 11}, {6, 32, 75}, {6, 0, 0}},
     false, true},
    {{{8, 8, -256}, {1, 0, 0}, {2, 0, 1}, {3, 0, 2}, {4, 3, 3}, {5, 6, 11}, {8, 32, -257},
      {7, 32, 75}, {6, 0, 0}}, true, true},
    {{{1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {4, 3, 4}, {5, 6, 12}, {5, 32, 76}}, false, false},
    {{{7, 8, -255}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {4, 3, 4}, {5, 6, 12}, {7, 32, -256},
      {6, 32, 76}}, true, false},
    {{{5, 10, -2048}, {4, 9, -1024}, {4, 8, -512}, {4, 7, -256}, {5, 6, -128}, {5, 5, -64},
      {4, 5, -32}, {2, 7, 0}, {3, 7, 128}, {3, 8, 256}, {4, 9, 512}, {4, 10, 1024},
      {6, 32, -2049}, {6, 32, 2048}}, true, false},
    {{{4, 9, -1024}, {3, 8, -512}, {4, 7, -256}, {5, 6, -128}, {5, 5, -64}, {4, 5, -32},
      {4, 5, 0}, {5, 5, 32}, {5, 6, 64}, {4, 7, 128}, {3, 8, 256}, {3, 9, 512},
      {3, 10, 1024}, {5, 32, -1025}, {5, 32, 2048}}, true, false},
    {{{8, 3, -15}, {9, 1, -7}, {8, 1, -5}, {9, 0, -3}, {7, 0, -2}, {4, 0, -1}, {2, 1, 0},
      {5, 0, 2}, {6, 0, 3}, {3, 4, 4}, {6, 1, 20}, {4, 4, 22}, {4, 5, 38}, {5, 6, 70},
      {5, 7, 134}, {6, 7, 262}, {7, 8, 390}, {6, 10, 646}, {9, 32, -16}, {9, 32, 1670},
      {2, 0, 0}}, true, true},
    {{{8, 4, -31}, {9, 2, -15}, {8, 2, -11}, {9, 1, -7}, {7, 1, -5}, {4, 1, -3}, {3, 1, -1},
      {3, 1, 1}, {5, 1, 3}, {6, 1, 5}, {3, 5, 7}, {6, 2, 39}, {4, 5, 43}, {4, 6, 75},
      {5, 7, 139}, {5, 8, 267}, {6, 8, 523}, {7, 9, 779}, {6, 11, 1291}, {9, 32, -32},
      {9, 32, 3339}, {2, 0, 0}}, true, true},
    {{{7, 4, -21}, {8, 0, -5}, {7, 0, -4}, {5, 0, -3}, {2, 2, -2}, {5, 0, 2}, {6, 0, 3},
      {7, 0, 4}, {8, 0, 5}, {2, 6, 6}, {5, 5, 70}, {6, 5, 102}, {6, 6, 134}, {6, 7, 198},
      {6, 8, 326}, {6, 9, 582}, {6, 10, 1094}, {7, 11, 2118}, {8, 32, -22}, {8, 32, 4166},
      {2, 0, 0}}, true, true},
    {{{1, 0, 1}, {2, 1, 2}, {4, 0, 4}, {4, 1, 5}, {5, 1, 7}, {5, 2, 9}, {6, 2, 13},
      {7, 2, 17}, {7, 3, 21}, {7, 4, 29}, {7, 5, 45}, {7, 6, 77}, {7, 32, 141}}, false, false},
    {{{1, 0, 1}, {2, 0, 2}, {3, 1, 3}, {5, 0, 5}, {5, 1, 6}, {6, 1, 8}, {7, 0, 10},
      {7, 1, 11}, {7, 2, 13}, {7, 3, 17}, {7, 4, 25}, {8, 5, 41}, {8, 32, 73}}, false, false},
    {{{1, 0, 1}, {3, 0, 2}, {4, 0, 3}, {5, 0, 4}, {4, 1, 5}, {3, 3, 7}, {6, 1, 15},
      {6, 2, 17}, {6, 3, 21}, {6, 4, 29}, {6, 5, 45}, {7, 6, 77}, {7, 32, 141}}, false, false},
    {{{3, 0, -2}, {3, 0, -1}, {1, 0, 0}, {3, 0, 1}, {3, 0, 2}}, false, false},
    {{{7, 4, -24}, {6, 2, -8}, {5, 1, -4}, {4, 0, -2}, {3, 0, -1}, {1, 0, 0}, {3, 0, 1},
      {4, 0, 2}, {5, 1, 3}, {6, 2, 5}, {7, 4, 9}, {7, 32, -25}, {7, 32, 25}}, true, false},
};
// clang-format on

} // namespace

// Indexes the array directly, so n must already be from 1 to 15.
const HuffmanTableDefinition& StandardTableDefinition(int n) {
    return kStandardTables[n - 1];
}

const HuffmanTable& StandardTable(int n) {
    // All fifteen tables are built on the first call and kept until the program ends, so returned
    // references stay valid. Initialisation of a local static is thread-safe.
    static const std::vector<HuffmanTable> tables = [] {
        std::vector<HuffmanTable> t;
        for (const HuffmanTableDefinition& definition : kStandardTables) {
            t.emplace_back(definition);
        }
        return t;
    }();
    if (n < 1 || n > 15) {
        throw DecodeError("no such standard table");
    }
    return tables[static_cast<std::size_t>(n - 1)];
}

} // namespace neld::host::t88
