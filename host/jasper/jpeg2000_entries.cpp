// What libneldjpeg2000.so offers the host library: the JasPer calls over OpenJPEG and Little CMS.
#include "host/jasper/jpeg2000_library.h"

#include <lcms2.h>

namespace neld::host::jasper_detail {
namespace {

using jp2::ProfileFamily;

// Reads the family from the profile's own header through Little CMS; family is written only when
// the result is true, so a caller must not read it after false.
bool FamilyOfProfile(std::span<const uint8_t> profile, ProfileFamily& family) {
    cmsHPROFILE opened =
        cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    if (!opened) {
        return false;
    }
    const cmsColorSpaceSignature space = cmsGetColorSpace(opened);
    // The signature is held by value, so the profile can be closed here, once, ahead of the
    // switch's many returns.
    cmsCloseProfile(opened);
    switch (space) {
    case cmsSigGrayData:
        family = ProfileFamily::Gray;
        return true;
    case cmsSigRgbData:
        family = ProfileFamily::Rgb;
        return true;
    case cmsSigCmykData:
        family = ProfileFamily::Cmyk;
        return true;
    case cmsSigYCbCrData:
        family = ProfileFamily::YCbCr;
        return true;
    case cmsSigLabData:
        family = ProfileFamily::Lab;
        return true;
    case cmsSigXYZData:
        family = ProfileFamily::Xyz;
        return true;
    default:
        return false;
    }
}

} // namespace
} // namespace neld::host::jasper_detail

// Load() finds this function by name with dlsym: C linkage keeps the name unmangled and default
// visibility keeps it exported, so a rename must be made in both places.
extern "C" __attribute__((visibility("default"))) const neld::host::jasper_detail::Jpeg2000Entries*
neld_jpeg2000_entries(void) {
    // Filled by position, so the order must follow the fields of Jpeg2000Entries; static storage
    // keeps the returned pointer valid after the call.
    static constexpr neld::host::jasper_detail::Jpeg2000Entries kEntries{
        &jas_image_getfmt,   &jas_image_decode,
        &jas_image_destroy,  &jas_image_getscanlines_zarnex,
        &jas_image_chclrspc, &jas_cmprof_createfromclrspc,
        &jas_cmprof_destroy, &neld::host::jasper_detail::FamilyOfProfile,
    };
    return &kEntries;
}
