#include "host/image/built_image.h"

namespace neld::host {

void BuiltImage::MoveJbig2ToHost(const std::string& why) {
    const auto moves = std::move(jbig2ToHost);
    jbig2ToHost.clear();
    for (const auto& move : moves) {
        move(*this, "the filter failed: " + why);
    }
    SealDescriptor();
    stream.Rewind();
    for (MemoryStream* jpx : {jpxImage.get(), jpxMask.get()}) {
        if (jpx != nullptr) {
            jpx->Rewind();
        }
    }
}

uint64_t BuiltImage::heldBytes(uint32_t selector) const {
    // JPEG 2000 data is read by its decoder through a stream of its own.
    const MemoryStream* jpx = selector == SelectMask ? jpxMask.get() : jpxImage.get();
    return jpx != nullptr ? jpx->HeldBytes(0) : stream.HeldBytes(selector);
}

} // namespace neld::host
