// OpenJPEG and Little CMS are mapped only by a process that decodes JPEG 2000: the half of the
// JasPer interface that calls them is a library of its own (libneldjpeg2000.so), which the host
// library loads the first time one of its calls is made. Its calls keep their JasPer names in
// the host library, which forwards them through this table.
#pragma once

#include <jasper/jasper.h>

#include <cstdint>
#include <span>

#include "host/jasper/colour_box.h"

namespace neld::host::jasper_detail {

struct Jpeg2000Entries {
    int (*imageGetFormat)(jas_stream_t* in);
    jas_image_t* (*imageDecode)(jas_stream_t* in, int fmt, const char* options);
    void (*imageDestroy)(jas_image_t* image);
    int (*imageGetScanlines)(jas_image_t* image, jas_image_coord_t x, jas_image_coord_t y,
                             jas_image_coord_t width, jas_image_coord_t height,
                             jas_matrix_t* matrix, unsigned char* dest, long destStride,
                             unsigned char* alphaDest);
    jas_image_t* (*imageChangeColourSpace)(jas_image_t* image, jas_cmprof_t* outprof, int intent);
    jas_cmprof_t* (*profileOfColourSpace)(int clrspc);
    void (*profileDestroy)(jas_cmprof_t* prof);
    // The family of an ICC profile's data; false for a profile that cannot be opened or data
    // of another kind.
    bool (*profileFamily)(std::span<const uint8_t> profile, jp2::ProfileFamily& family);
};

// The library's table, loaded on the first call; nullptr when it cannot be loaded (the reason
// went to jas_eprintf, once).
const Jpeg2000Entries* Jpeg2000Library();

} // namespace neld::host::jasper_detail

namespace neld::host::jp2 {

// The family of an ICC profile's data, as Jpeg2000Entries::profileFamily; false as well when
// the library cannot be loaded.
bool ProfileFamilyOf(std::span<const uint8_t> profile, ProfileFamily& family);

} // namespace neld::host::jp2

// The one name libneldjpeg2000.so exports.
extern "C" const neld::host::jasper_detail::Jpeg2000Entries* neld_jpeg2000_entries(void);
