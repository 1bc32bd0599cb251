/*
 * Parses a table segment, a flags byte and two 32-bit bounds followed by bit-packed lines, into a
 * definition whose lines stand in the fixed order the header file describes.
 */
#include "host/t88/user_tables.h"

#include <cstdint>

#include "host/t88/bitmap.h"
#include "host/t88/segments.h"

namespace neld::host::t88 {

HuffmanTableDefinition ReadTableSegment(std::span<const uint8_t> data) {
    ByteReader header(data);
    const uint8_t flags = header.U8();
    const bool oob = (flags & 1) != 0;             // HTOOB
    // Both field widths come out as 1 to 8 bits, so a prefix length fits in uint8_t. Flags 0x25
    // mean OOB, 3 and 3.
    const int prefixBits = ((flags >> 1) & 7) + 1; // HTPS
    const int rangeBits = ((flags >> 4) & 7) + 1;  // HTRS
    const auto low = static_cast<int32_t>(header.U32());
    const auto high = static_cast<int32_t>(header.U32());
    // Excluding INT32_MIN keeps low - 1 below from overflowing.
    if (low >= high || low == INT32_MIN) {
        throw DecodeError("table range invalid");
    }
    BitReader bits(header.Rest());
    HuffmanTableDefinition definition;
    int64_t current = low;
    while (current < high) {
        // Each line takes bits of the data, so the data bounds the number of lines.
        const auto prefix = static_cast<uint8_t>(bits.ReadBits(prefixBits));
        const uint32_t range = bits.ReadBits(rangeBits);
        // Also keeps the 64-bit shift below defined.
        if (range > 32) {
            throw DecodeError("table range length above 32");
        }
        definition.lines.push_back(
            {prefix, static_cast<uint8_t>(range), static_cast<int32_t>(current)});
        // With low 0, high 24 and range lengths 4 and 3, lines start at 0 and 16, and the loop
        // ends at 24.
        current += int64_t{1} << range;
    }
    const auto lowerPrefix = static_cast<uint8_t>(bits.ReadBits(prefixBits));
    definition.lines.push_back({lowerPrefix, 32, low - 1});
    const auto upperPrefix = static_cast<uint8_t>(bits.ReadBits(prefixBits));
    definition.lines.push_back({upperPrefix, 32, high});
    if (oob) {
        definition.lines.push_back({static_cast<uint8_t>(bits.ReadBits(prefixBits)), 0, 0});
    }
    definition.hasLower = true;
    definition.hasOob = oob;
    return definition;
}

} // namespace neld::host::t88
