// Builds descriptor block A field by field, for tests that hand the filter an image. Starts
// from a block of zeros: no mask, raw encodings, no colour family. Memory the block refers to
// (an indexed image's base colour space and lookup table) is allocated from the host and lives
// as long as the builder or any copy of it.
//
//   DescriptorBuilder d;
//   d.Family(FamilyRgb).Bits(8).Components(3).Size(100, 50);
//   auto stream = d.Stream(imageBytes);
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "host/stream/memory_stream.h"
#include "neld/descriptor.h"

namespace neld::test {

class DescriptorBuilder {
public:
    DescriptorBuilder();

    // The common cases.
    static DescriptorBuilder Rgb(uint32_t width, uint32_t height, uint16_t bits = 8);
    static DescriptorBuilder Gray(uint32_t width, uint32_t height, uint16_t bits = 8);

    DescriptorBuilder& Family(uint32_t family);
    DescriptorBuilder& Bits(uint16_t bitsPerComponent);
    DescriptorBuilder& Components(uint16_t componentCount);
    DescriptorBuilder& Size(uint32_t width, uint32_t height);
    DescriptorBuilder& ImageEncoding(uint16_t encoding);
    DescriptorBuilder& MaskKind(uint16_t kind);
    DescriptorBuilder& MaskEncoding(uint16_t encoding);
    // The separate mask image's format and size.
    DescriptorBuilder& Mask(uint8_t bits, uint8_t components, uint32_t width, uint32_t height);
    DescriptorBuilder& ImageMask(bool on = true);
    // Decode pairs (Dmin, Dmax), component by component; sets hasDecode.
    DescriptorBuilder& Decode(std::initializer_list<double> values);
    DescriptorBuilder& HasDecode(uint16_t value);
    DescriptorBuilder& GrayOption(uint16_t value);
    DescriptorBuilder& MaskOption(uint16_t value);
    DescriptorBuilder& MaskColor(uint32_t value);
    DescriptorBuilder& Jbig2Color(uint32_t value);
    DescriptorBuilder& StencilGray(uint32_t value);
    // Calibrated and Lab families.
    DescriptorBuilder& Colour(uint32_t family, const ColourParams& params);
    // Family 263 with its component count.
    DescriptorBuilder& IccBased(uint16_t componentCount);

    // An indexed image: a base colour-space record of baseFamily and a lookup table of one
    // base pixel per entry. Inline tables go into lookupInline (at most 100 bytes); others
    // into a host block.
    enum class Lookup { Inline, Handle };
    DescriptorBuilder& Indexed(uint32_t baseFamily, uint16_t entryCount,
                               std::span<const uint8_t> table, Lookup where = Lookup::Inline);
    // The indexed fields as given, for refusals: a base record handle (0 for none, else a
    // record of baseFamily is made) and the lookup handle's raw value.
    DescriptorBuilder& IndexedFields(std::optional<uint32_t> baseFamily, uint16_t entryCount,
                                     uint64_t lookupHandle);

    // Any bytes at any offset of block A, for what the named fields do not reach.
    DescriptorBuilder& Poke(std::size_t offset, std::span<const uint8_t> bytes);

    const DescriptorA& block() const { return a_; }
    DescriptorA& block() { return a_; }
    std::vector<uint8_t> Bytes() const;
    DescriptorB& blockB() { return b_; }
    std::vector<uint8_t> BytesB() const;

    // Puts block A and block B into a stream under their selectors.
    void InstallIn(neld::host::MemoryStream& stream) const;
    // A stream with both blocks, the image data and, when given, the raw mask data.
    std::unique_ptr<neld::host::MemoryStream> Stream(std::span<const uint8_t> image,
                                                     std::span<const uint8_t> mask = {}) const;

private:
    // Allocates a host block holding bytes; freed with the last copy of the builder.
    NeldHandle Keep(std::span<const uint8_t> bytes);

    DescriptorA a_{};
    DescriptorB b_{};
    std::vector<std::shared_ptr<void>> blocks_;
};

} // namespace neld::test
