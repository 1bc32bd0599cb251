/*
 * Fills two fixed-layout descriptor blocks in memory and hands them, with image and mask data, to
 * a memory stream as its parts. Setters write straight into block A and return the builder for
 * chaining, so a later call wins over an earlier one on the same field, and fields are not checked
 * against each other. Data that does not fit in the block goes into host blocks, of which the
 * descriptor stores only the handles. Those blocks belong to the builder's `blocks_`, so whatever
 * holds them must outlive the reads of a stream made here.
 */
#include "support/descriptor_builder.h"

#include <cstring>
#include <stdexcept>

#include "neld/host_services.h"

namespace neld::test {

// Clearing whole objects also zeroes their padding, which Bytes() copies out, so equal settings
// give equal bytes.
DescriptorBuilder::DescriptorBuilder() {
    std::memset(&a_, 0, sizeof a_);
    std::memset(&b_, 0, sizeof b_);
}

DescriptorBuilder DescriptorBuilder::Rgb(uint32_t width, uint32_t height, uint16_t bits) {
    DescriptorBuilder d;
    d.Family(FamilyRgb).Bits(bits).Components(3).Size(width, height);
    return d;
}

DescriptorBuilder DescriptorBuilder::Gray(uint32_t width, uint32_t height, uint16_t bits) {
    DescriptorBuilder d;
    d.Family(FamilyGray).Bits(bits).Components(1).Size(width, height);
    return d;
}

DescriptorBuilder& DescriptorBuilder::Family(uint32_t family) {
    a_.colorSpaceInfo.family = family;
    return *this;
}
DescriptorBuilder& DescriptorBuilder::Bits(uint16_t bitsPerComponent) {
    a_.bitsPerComponent = bitsPerComponent;
    return *this;
}
DescriptorBuilder& DescriptorBuilder::Components(uint16_t componentCount) {
    a_.componentCount = componentCount;
    return *this;
}
DescriptorBuilder& DescriptorBuilder::Size(uint32_t width, uint32_t height) {
    a_.width = width;
    a_.height = height;
    return *this;
}
DescriptorBuilder& DescriptorBuilder::ImageEncoding(uint16_t encoding) {
    a_.imageEncoding = encoding;
    return *this;
}
DescriptorBuilder& DescriptorBuilder::MaskKind(uint16_t kind) {
    a_.maskKind = kind;
    return *this;
}
DescriptorBuilder& DescriptorBuilder::MaskEncoding(uint16_t encoding) {
    a_.maskEncoding = encoding;
    return *this;
}
// Sets depth, components and size only; the mask's kind and encoding stay as they were, zero
// unless MaskKind and MaskEncoding are called.
DescriptorBuilder& DescriptorBuilder::Mask(uint8_t bits, uint8_t components, uint32_t width,
                                           uint32_t height) {
    a_.maskBitsPerComponent = bits;
    a_.maskComponentCount = components;
    a_.maskWidth = width;
    a_.maskHeight = height;
    return *this;
}
DescriptorBuilder& DescriptorBuilder::ImageMask(bool on) {
    a_.isImageMask = on ? 1 : 0;
    return *this;
}
// Values fill the array from the front and the rest keep what they held: {1, 0} writes entries 0
// and 1 and leaves 2 to 7. An empty list still raises the flag.
DescriptorBuilder& DescriptorBuilder::Decode(std::initializer_list<double> values) {
    if (values.size() > 8) {
        throw std::invalid_argument("a decode array holds at most four pairs");
    }
    std::size_t i = 0;
    for (double v : values) {
        a_.decode[i++] = v;
    }
    a_.hasDecode = 1;
    return *this;
}
// Changes the flag without touching the values. Call it after Decode, which sets the flag back to
// 1.
DescriptorBuilder& DescriptorBuilder::HasDecode(uint16_t value) {
    a_.hasDecode = value;
    return *this;
}
DescriptorBuilder& DescriptorBuilder::GrayOption(uint16_t value) {
    a_.grayOption = value;
    return *this;
}
DescriptorBuilder& DescriptorBuilder::MaskOption(uint16_t value) {
    a_.maskOption = value;
    return *this;
}
DescriptorBuilder& DescriptorBuilder::MaskColor(uint32_t value) {
    a_.maskColor = value;
    return *this;
}
DescriptorBuilder& DescriptorBuilder::Jbig2Color(uint32_t value) {
    a_.jbig2Color = value;
    return *this;
}
DescriptorBuilder& DescriptorBuilder::StencilGray(uint32_t value) {
    a_.stencilGray = value;
    return *this;
}

DescriptorBuilder& DescriptorBuilder::Colour(uint32_t family, const ColourParams& params) {
    a_.colorSpaceInfo.family = family;
    a_.colorSpaceInfo.params.colour = params;
    return *this;
}

// The count goes into the colour space parameters only; the image's own component count is set by
// Components.
DescriptorBuilder& DescriptorBuilder::IccBased(uint16_t componentCount) {
    a_.colorSpaceInfo.family = FamilyIccBased;
    a_.colorSpaceInfo.params.iccComponentCount = componentCount;
    return *this;
}

// The handle is the block's address, and it stays valid until `blocks_` lets the block go.
NeldHandle DescriptorBuilder::Keep(std::span<const uint8_t> bytes) {
    const NeldHandle handle = SYSNativeAlloc(static_cast<uint32_t>(bytes.size()));
    if (handle == 0) {
        throw std::bad_alloc();
    }
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) {
        std::memcpy(reinterpret_cast<void*>(handle), bytes.data(), bytes.size());
    }
    blocks_.emplace_back(reinterpret_cast<void*>(handle),
                         [](void* block) { SYSNativeFree(reinterpret_cast<NeldHandle>(block)); });
    return handle;
}

// Without a base family the base handle stays 0; with one, it refers to a kept block that is zero
// apart from the family.
DescriptorBuilder& DescriptorBuilder::IndexedFields(std::optional<uint32_t> baseFamily,
                                                    uint16_t entryCount, uint64_t lookupHandle) {
    a_.colorSpaceInfo.family = FamilyIndexed;
    IndexedParams& p = a_.colorSpaceInfo.params.indexed;
    p.baseColorSpace = 0;
    if (baseFamily) {
        ColorSpaceInfo base{};
        base.family = *baseFamily;
        p.baseColorSpace = Keep(std::span(reinterpret_cast<const uint8_t*>(&base), sizeof base));
    }
    p.entryCount = entryCount;
    p.lookupHandle = lookupHandle;
    return *this;
}

// A lookup handle of 1 marks a table stored inline; otherwise it is the handle of a kept copy. The
// entry count is stored as given, never derived from the table's size, so the two can differ.
DescriptorBuilder& DescriptorBuilder::Indexed(uint32_t baseFamily, uint16_t entryCount,
                                              std::span<const uint8_t> table, Lookup where) {
    IndexedParams& p = a_.colorSpaceInfo.params.indexed;
    if (where == Lookup::Inline) {
        if (table.size() > sizeof p.lookupInline) {
            throw std::invalid_argument("an inline lookup table holds at most 100 bytes");
        }
        IndexedFields(baseFamily, entryCount, 1);
        // Clears what a longer earlier table left: after 12 bytes, a table of 6 leaves bytes 6 to
        // 11 zero.
        std::memset(p.lookupInline, 0, sizeof p.lookupInline);
        std::memcpy(p.lookupInline, table.data(), table.size());
    } else {
        IndexedFields(baseFamily, entryCount, 0);
        p.lookupHandle = Keep(table);
    }
    return *this;
}

DescriptorBuilder& DescriptorBuilder::Poke(std::size_t offset, std::span<const uint8_t> bytes) {
    // Subtracting after the first test avoids the wrap-around that offset plus size could have.
    // Two bytes before the end, two bytes fit and three throw.
    if (offset > sizeof a_ || bytes.size() > sizeof a_ - offset) {
        throw std::out_of_range("poke past the end of block A");
    }
    std::memcpy(reinterpret_cast<uint8_t*>(&a_) + offset, bytes.data(), bytes.size());
    return *this;
}

std::vector<uint8_t> DescriptorBuilder::Bytes() const {
    const auto* p = reinterpret_cast<const uint8_t*>(&a_);
    return std::vector<uint8_t>(p, p + sizeof a_);
}

std::vector<uint8_t> DescriptorBuilder::BytesB() const {
    return std::vector<uint8_t>(b_.bytes, b_.bytes + sizeof b_.bytes);
}

void DescriptorBuilder::InstallIn(neld::host::MemoryStream& stream) const {
    stream.SetPart(SelectDescriptorA, Bytes());
    stream.SetPart(SelectDescriptorB, BytesB());
}

std::unique_ptr<neld::host::MemoryStream>
DescriptorBuilder::Stream(std::span<const uint8_t> image, std::span<const uint8_t> mask) const {
    auto stream = std::make_unique<neld::host::MemoryStream>();
    InstallIn(*stream);
    stream->SetPart(SelectImage, image);
    // An empty mask adds no mask part at all, whereas the image part is set even when empty.
    if (!mask.empty()) {
        stream->SetPart(SelectMask, mask);
    }
    return stream;
}

} // namespace neld::test
