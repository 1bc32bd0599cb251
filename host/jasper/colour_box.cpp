#include "host/jasper/colour_box.h"

#include "host/jasper/jp2_boxes.h"
#include "host/jasper/jpeg2000_library.h"

namespace neld::host::jp2 {
namespace {

int ChannelsOfEnumeration(uint32_t space) {
    switch (space) {
    case 17: // greyscale
        return 1;
    case 12: // CMYK
        return 4;
    case 14: // CIELab
    case 16: // sRGB
    case 18: // sYCC
    case 24: // e-sYCC
        return 3;
    default:
        return 0;
    }
}

int ChannelsOfFamily(ProfileFamily family) {
    switch (family) {
    case ProfileFamily::Gray:
        return 1;
    case ProfileFamily::Cmyk:
        return 4;
    default:
        return 3;
    }
}

} // namespace

ColourSpecification ReadColourBox(std::span<const uint8_t> body, unsigned components) {
    // METH PREC APPROX, then an enumerated space (with its parameters) or an ICC profile. Other
    // methods are ignored, as a conforming reader ignores them.
    ColourSpecification box;
    if (body.size() >= 7 && body[0] == 1) {
        box.space = Be32(body, 3);
        box.colourChannels = ChannelsOfEnumeration(box.space);
        box.method = ColourMethod::Enumerated;
    } else if (body.size() > 3 && body[0] == 2 && ProfileFamilyOf(body.subspan(3), box.family)) {
        box.profile = body.subspan(3);
        box.colourChannels = ChannelsOfFamily(box.family);
        box.method = ColourMethod::Profile;
    }
    if (box.colourChannels == 0 || static_cast<unsigned>(box.colourChannels) > components) {
        return {};
    }
    return box;
}

} // namespace neld::host::jp2
