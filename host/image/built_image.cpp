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

} // namespace neld::host
