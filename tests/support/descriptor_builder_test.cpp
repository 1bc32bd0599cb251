/*
 * Checks the builder through what it produces: block A's bytes at fixed offsets, the host blocks
 * behind an indexed image, and the parts of a finished stream. The offsets are written as plain
 * numbers, so a layout change shows even when builder and struct change together. The lifetime
 * test compares live block counts around a scope in which builders are made, copied and
 * overwritten.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "host/platform/memory.h"
#include "support/descriptor_builder.h"

namespace {

using neld::test::DescriptorBuilder;

// Puts the value together byte by byte, so the check does not depend on the machine's own byte
// order. offset + 3 must lie inside bytes.
uint32_t U32At(const std::vector<uint8_t>& bytes, std::size_t offset) {
    return uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 |
           uint32_t{bytes[offset + 2]} << 16 | uint32_t{bytes[offset + 3]} << 24;
}

TEST(DescriptorBuilder, FieldsLandAtTheirOffsetsLittleEndian) {
    DescriptorBuilder d = DescriptorBuilder::Rgb(100, 50);
    d.MaskKind(MaskKindImage).Mask(1, 1, 100, 50).Decode({1.0, 0.0}).Jbig2Color(0x00FF8000);
    const std::vector<uint8_t> a = d.Bytes();
    ASSERT_EQ(a.size(), std::size_t{DescriptorASize});
    EXPECT_EQ(a[0], MaskKindImage);
    EXPECT_EQ(U32At(a, 16), uint32_t{FamilyRgb});
    EXPECT_EQ(a[168], 8);
    EXPECT_EQ(a[170], 3);
    EXPECT_EQ(U32At(a, 172), 100u);
    EXPECT_EQ(U32At(a, 176), 50u);
    EXPECT_EQ(a[344], 1);
    EXPECT_EQ(U32At(a, 348), 100u);
    EXPECT_EQ(a[360], 1); // hasDecode
    double dmin = 0;
    // Copied out rather than read through a cast pointer, which would break the aliasing rules.
    std::memcpy(&dmin, &a[376], sizeof dmin);
    EXPECT_EQ(dmin, 1.0);
    EXPECT_EQ(U32At(a, 448), 0x00FF8000u);
    EXPECT_EQ(d.BytesB().size(), std::size_t{DescriptorBSize});
}

TEST(DescriptorBuilder, IndexedTablesInlineOrInHostMemoryLiveWithTheBuilder) {
    const std::size_t before = neld::host::CurrentMemoryStats().liveBlocks;
    const uint8_t table[6] = {255, 0, 0, 0, 0, 255};
    {
        DescriptorBuilder inlined;
        inlined.Indexed(FamilyRgb, 2, table);
        const IndexedParams& p = inlined.block().colorSpaceInfo.params.indexed;
        // Handle value 1 marks an inline table. Two entries of three components make six bytes, so
        // index 5 is the last.
        EXPECT_EQ(p.lookupHandle, 1u);
        EXPECT_EQ(p.lookupInline[5], 255);
        const auto* base = reinterpret_cast<const ColorSpaceInfo*>(p.baseColorSpace);
        EXPECT_EQ(base->family, uint32_t{FamilyRgb});

        DescriptorBuilder held;
        held.Indexed(FamilyRgb, 2, table, DescriptorBuilder::Lookup::Handle);
        DescriptorBuilder copy = held;
        // Drops held's share of its blocks, leaving copy as their only owner.
        held = DescriptorBuilder();
        const IndexedParams& q = copy.block().colorSpaceInfo.params.indexed;
        EXPECT_TRUE(neld::host::IsLiveBlock(q.lookupHandle));
        EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(q.lookupHandle), table, 6), 0);
        // Three blocks: the base record of inlined, and the base record and table that copy keeps
        // alive.
        EXPECT_EQ(neld::host::CurrentMemoryStats().liveBlocks, before + 3);
    }
    EXPECT_EQ(neld::host::CurrentMemoryStats().liveBlocks, before);
}

TEST(DescriptorBuilder, StreamServesBothBlocksTheImageAndTheMask) {
    const std::vector<uint8_t> image(300, 7), mask(650, 1);
    auto stream = DescriptorBuilder::Gray(300, 1).Stream(image, mask);
    EXPECT_EQ(stream->Part(SelectDescriptorA).size(), std::size_t{DescriptorASize});
    EXPECT_EQ(stream->Part(SelectDescriptorB).size(), std::size_t{DescriptorBSize});
    EXPECT_EQ(stream->Part(SelectImage), image);
    EXPECT_EQ(stream->Part(SelectMask), mask);
    EXPECT_FALSE(DescriptorBuilder::Gray(1, 1).Stream(image)->HasPart(SelectMask));
}

} // namespace
