// What a JP2 file's colour specification box tells a decoder, read as OpenJPEG's own tool reads
// it: by the JasPer interface, to name a decoded image's colour space, and by the PDF host, to
// know a JPEG 2000 image's colour channels before it is decoded.
#pragma once

#include <cstdint>
#include <span>

namespace neld::host::jp2 {

enum class ColourMethod {
    None,       // no box, or one that cannot be used: the components are read by their count
    Enumerated, // a named space (16 sRGB, 17 gray, 18 sYCC, 24 e-sYCC, 12 CMYK, 14 CIELab)
    Profile,    // an embedded ICC profile (method 2) that Little CMS opens
};

enum class ProfileFamily { Gray, Rgb, Cmyk, YCbCr, Lab, Xyz };

struct ColourSpecification {
    ColourMethod method = ColourMethod::None;
    uint32_t space = 0;                        // for Enumerated
    ProfileFamily family = ProfileFamily::Rgb; // for Profile
    std::span<const uint8_t> profile;          // for Profile: the profile's bytes
    int colourChannels = 0;                    // 0 for None
};

// The box's body as a decoder can use it with `components` components: a restricted profile of
// a byte or two, a profile of another kind of data, an unknown method or enumeration, and a space
// that needs more channels than there are components all read as None.
ColourSpecification ReadColourBox(std::span<const uint8_t> body, unsigned components);

} // namespace neld::host::jp2
