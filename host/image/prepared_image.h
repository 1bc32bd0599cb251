// One image made ready for the filter: the host stream it reads, its descriptor, and what the
// host did on its way there. PDF images and standalone files alike come as one of these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "neld/descriptor.h"
#include "neld/host_io.h"

namespace neld::host {

struct JpxHeader;

// The sense of the mask rows the filter delivers (bytes, 0 to 255 after widening).
enum class MaskSense {
    None,         // no separate mask
    Opacity,      // 255 paints the pixel
    Transparency, // 255 leaves it unpainted
};

class PreparedImage {
public:
    virtual ~PreparedImage() = default;
    // The stream the filter reads; it stays valid as long as this object.
    virtual HostIO* io() = 0;
    virtual const DescriptorA& descriptor() const = 0;
    // What inflating the image's samples found as the filter read them (they are inflated as
    // they are read when they are large): a note for `conversions`, and why they could not be
    // decoded, which is then the image's reason. Empty for nothing, and before the decode.
    virtual std::string dataNote() const { return {}; }
    virtual std::string dataFailure() const { return {}; }
    // The bytes the host holds for the image's samples while they are inflated as they are
    // read (their compressed data and a window); none when they are held decoded.
    virtual std::optional<uint64_t> sourcedImageBytes() const { return std::nullopt; }
    // What the host holds for a part (SelectImage, SelectMask) while the image is decoded: its
    // bytes, or what its source holds while it decodes them as they are read.
    virtual uint64_t heldBytes(uint32_t /*selector*/) const { return 0; }
    // What most of heldBytes() is, for a message; empty when nothing stands out.
    virtual std::string heldWhat(uint32_t /*selector*/) const { return {}; }
    // The header of the JPEG 2000 data of the image (SelectImage) or of its mask (SelectMask),
    // for what decoding it will hold; null for other data.
    virtual const JpxHeader* jpxHeader(uint32_t /*selector*/) const { return nullptr; }

    MaskSense maskSense = MaskSense::None;
    // False when a JPEG 2000 image has alpha the PDF says not to use (SMaskInData 0).
    bool useJpxAlpha = true;
    // What the host converted so that the filter can deliver the image; empty for nothing.
    std::string conversions;
    // Which decoder takes each JBIG2 page, as "image: filter; mask: host (why)"; empty for
    // images without JBIG2 data.
    std::string jbig2Paths;

    // Whether the filter decodes a JBIG2 page of this image (the image's or its mask's).
    virtual bool Jbig2OnFilterPath() const { return false; }
    // After the filter failed on this image for `why`: every JBIG2 page it was to decode goes
    // to the host's page decoder instead, jbig2Paths says so, and io() reads from its start
    // again. Throws ImageError when the host cannot decode such a page either.
    virtual void MoveJbig2ToHost(const std::string& /*why*/) {}
};

} // namespace neld::host
