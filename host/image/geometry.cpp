/*
 * Turns an image's size and depth into the reason for refusing it, which comes back as text or is
 * thrown as ImageError.
 */
#include "host/image/geometry.h"

#include "host/image/errors.h"

namespace neld::host {
namespace {

// Larger images are refused rather than risking the process's memory.
constexpr uint64_t kMaxSamples = uint64_t{1} << 31;

} // namespace

std::string GeometryFault(uint32_t width, uint32_t height, int bits, int components) {
    if (width == 0 || height == 0) {
        return " has no Width or Height";
    }
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
        return " has " + std::to_string(bits) + " bits per component";
    }
    // Width is widened first, so its product with height cannot wrap. The limit itself passes:
    // 65536 x 32768 samples of one component are accepted, of two refused.
    if (uint64_t{width} * height * static_cast<uint64_t>(components) > kMaxSamples) {
        return " is too large";
    }
    return {};
}

void CheckGeometry(uint32_t width, uint32_t height, int bits, int components, const char* what) {
    std::string fault = GeometryFault(width, height, bits, components);
    if (!fault.empty()) {
        throw ImageError(what + fault);
    }
}

} // namespace neld::host
