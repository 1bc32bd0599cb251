// The host library's side of libneldjpeg2000.so: finding and loading it, and the JasPer calls
// that go to it.
#include "host/jasper/jpeg2000_library.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace neld::host::jasper_detail {
namespace {

// Beside this library, where both are installed or built, else this build's, else by its
// SONAME through the loader's search path. Found from this library's own file rather than its
// run path, which a sanitizer's dlopen interceptor does not apply.
std::string LibraryPath() {
    static const char here = 0;
    if (Dl_info info{}; dladdr(&here, &info) != 0 && info.dli_fname != nullptr) {
        const auto beside =
            std::filesystem::path(info.dli_fname).parent_path() / NELD_JPEG2000_NAME;
        if (std::error_code ec; std::filesystem::exists(beside, ec)) {
            return beside.string();
        }
    }
    if (std::error_code ec; std::filesystem::exists(NELD_JPEG2000_BUILD_LIBRARY, ec)) {
        return NELD_JPEG2000_BUILD_LIBRARY;
    }
    return NELD_JPEG2000_NAME;
}

const Jpeg2000Entries* Load() {
    const std::string path = LibraryPath();
    // Kept loaded for the life of the process: images it made may outlive any one caller.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        jas_eprintf("jpeg2000: cannot load %s: %s\n", path.c_str(), dlerror());
        return nullptr;
    }
    using EntriesFn = const Jpeg2000Entries* (*)();
    auto entries = reinterpret_cast<EntriesFn>(dlsym(handle, "neld_jpeg2000_entries"));
    if (entries == nullptr) {
        jas_eprintf("jpeg2000: %s has no neld_jpeg2000_entries\n", path.c_str());
        return nullptr;
    }
    return entries();
}

} // namespace

const Jpeg2000Entries* Jpeg2000Library() {
    static const Jpeg2000Entries* const entries = Load();
    return entries;
}

} // namespace neld::host::jasper_detail

bool neld::host::jp2::ProfileFamilyOf(std::span<const uint8_t> profile, ProfileFamily& family) {
    const auto* library = jasper_detail::Jpeg2000Library();
    return library != nullptr && library->profileFamily(profile, family);
}

using neld::host::jasper_detail::Jpeg2000Library;

extern "C" int jas_image_getfmt(jas_stream_t* in) {
    const auto* library = Jpeg2000Library();
    return library != nullptr ? library->imageGetFormat(in) : -1;
}

extern "C" jas_image_t* jas_image_decode(jas_stream_t* in, int fmt, const char* options) {
    const auto* library = Jpeg2000Library();
    return library != nullptr ? library->imageDecode(in, fmt, options) : nullptr;
}

// An image or a profile exists only once the library is loaded, so freeing none loads nothing.
extern "C" void jas_image_destroy(jas_image_t* image) {
    if (image != nullptr) {
        Jpeg2000Library()->imageDestroy(image);
    }
}

// The two formats are built in, so there is no table to empty; the call stays for the pairing
// with jas_init that callers make.
extern "C" void jas_image_clearfmts(void) {}

extern "C" jas_image_t* jas_image_chclrspc(jas_image_t* image, jas_cmprof_t* outprof, int intent) {
    const auto* library = Jpeg2000Library();
    return library != nullptr ? library->imageChangeColourSpace(image, outprof, intent) : nullptr;
}

extern "C" int jas_image_getscanlines_zarnex(jas_image_t* image, jas_image_coord_t x,
                                             jas_image_coord_t y, jas_image_coord_t width,
                                             jas_image_coord_t height, jas_matrix_t* matrix,
                                             unsigned char* dest, long destStride,
                                             unsigned char* alphaDest) {
    if (image == nullptr) {
        return -1;
    }
    return Jpeg2000Library()->imageGetScanlines(image, x, y, width, height, matrix, dest,
                                                destStride, alphaDest);
}

extern "C" jas_cmprof_t* jas_cmprof_createfromclrspc(int clrspc) {
    const auto* library = Jpeg2000Library();
    return library != nullptr ? library->profileOfColourSpace(clrspc) : nullptr;
}

extern "C" void jas_cmprof_destroy(jas_cmprof_t* prof) {
    if (prof != nullptr) {
        Jpeg2000Library()->profileDestroy(prof);
    }
}
