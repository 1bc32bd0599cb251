// The sizes and depths an image may have before anything is allocated for it.
#pragma once

#include <cstdint>
#include <string>

namespace neld::host {

// Why an image of samples of this geometry cannot be decoded, after its name; empty if it can.
std::string GeometryFault(uint32_t width, uint32_t height, int bits, int components);
// Throws ImageError naming `what` when the geometry cannot be decoded.
void CheckGeometry(uint32_t width, uint32_t height, int bits, int components, const char* what);

} // namespace neld::host
