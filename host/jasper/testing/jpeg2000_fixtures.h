// JPEG 2000 test images made with OpenJPEG's encoder: a deterministic pattern per component,
// encoded losslessly as a raw codestream or wrapped in JP2 boxes written here (so that any colour
// box, ICC profile or channel definition can be stated), and OpenJPEG's own decode of the result
// as the reference to compare with.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace neld::testing {

enum class Container { Codestream, Jp2 };

// Enumerated colour spaces of a JP2 colour box.
enum : uint32_t {
    EnumCmyk = 12,
    EnumCieLab = 14,
    EnumSrgb = 16,
    EnumGreyscale = 17,
    EnumSycc = 18,
};

struct ChannelDefinition {
    uint16_t channel;
    uint16_t type;        // 0 colour, 1 opacity, 2 premultiplied opacity
    uint16_t association; // 0 the whole image, 1.. a colour channel
};

struct Jpeg2000Recipe {
    uint32_t width = 16;
    uint32_t height = 16;
    uint32_t components = 3;
    uint32_t precision = 8;
    bool isSigned = false;
    std::vector<uint32_t> dx, dy; // per component steps; empty means 1
    Container container = Container::Jp2;
    uint32_t enumeratedSpace = EnumSrgb; // used when icc is empty
    std::vector<uint8_t> icc;            // an ICC profile for the colour box
    uint8_t colourMethod = 0;            // the box's method byte; 0: 2 with icc, else 1
    // A palette box and a component mapping that runs component 0 through it, when not empty:
    // entries of paletteColumns values each, stored at paletteBits.
    std::vector<std::vector<uint32_t>> palette;
    uint32_t paletteBits = 8;
    std::vector<ChannelDefinition> channels; // a channel definition box when not empty
    uint32_t seed = 1;
    uint32_t tileSize = 0;    // 0: one tile
    uint32_t x0 = 0, y0 = 0;  // where the image starts on the reference grid
    int premultipliedBy = -1; // the other components scaled by this one's samples, when 0 or more
};

struct Jpeg2000Component {
    uint32_t width = 0, height = 0, dx = 1, dy = 1, precision = 8;
    bool isSigned = false;
    std::vector<int32_t> samples; // width × height, row after row
};

struct Jpeg2000Fixture {
    Jpeg2000Recipe recipe;
    std::vector<Jpeg2000Component> components; // what was encoded
    std::vector<uint8_t> bytes;                // the encoded file
};

// A fixture of one size, component count, precision, container and enumerated space, with steps
// (the same horizontally and vertically) per component when given.
Jpeg2000Recipe MakeRecipe(uint32_t width, uint32_t height, uint32_t components, uint32_t precision,
                          Container container, uint32_t space, std::vector<uint32_t> steps = {});
// The fixture with a channel definition box: colour channels in order, the last one opacity.
Jpeg2000Recipe WithOpacity(Jpeg2000Recipe recipe);

// Makes the pattern and encodes it; throws std::runtime_error when OpenJPEG refuses.
Jpeg2000Fixture MakeJpeg2000(const Jpeg2000Recipe& recipe);

// The components as OpenJPEG decodes them from the bytes (channel definitions applied).
struct Jpeg2000Reference {
    std::vector<Jpeg2000Component> components;
    int colorSpace = 0; // OpenJPEG's OPJ_COLOR_SPACE value
};
// threads: OpenJPEG's worker threads for the decode.
Jpeg2000Reference DecodeReference(std::span<const uint8_t> bytes, int threads = 1);

// ICC profiles made with Little CMS, for colour boxes.
std::vector<uint8_t> SrgbProfile();
std::vector<uint8_t> GrayProfile();    // gamma 2.2, D50
std::vector<uint8_t> WideRgbProfile(); // wide-gamut primaries, gamma 1.8, D50
std::vector<uint8_t> LabProfile();
std::vector<uint8_t> XyzProfile();

} // namespace neld::testing
