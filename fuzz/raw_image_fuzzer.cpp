// Raw images: any descriptor with any data. Input: descriptor block A (456 bytes), a 32-bit
// little-endian mask length, the mask bytes, then the image bytes. The handles an indexed image
// refers to are host memory, so the host makes them real blocks of the sizes it promises.
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz_host.h"
#include "host/stream/memory_stream.h"
#include "neld/host_services.h"

namespace {

using neld::fuzz::Seed;

// The order matters to the seeds: an input picks its base family by position, modulo the nine
// entries, so moving one changes which bases the indexed-handle seeds reach. FamilyIndexed is in
// the list too, which gives an indexed image whose base is itself indexed.
constexpr uint32_t kHostFamilies[] = {FamilyRgb,      FamilyGray,          FamilyCmyk,
                                      FamilyCalRgb,   FamilyCalGray,       FamilyLab,
                                      FamilyIccBased, FamilyHostConverted, FamilyIndexed};

// Host memory blocks that live for one run.
struct Blocks {
    std::vector<NeldHandle> handles;
    // Repeats `fill` from its start until `size` bytes are written, so a short fill still covers
    // the whole block; an empty one gives the counting pattern 0, 1, ... 255, 0. The handle is
    // kept in `handles` and stays valid until the Blocks object is destroyed, so callers must not
    // free it.
    NeldHandle Make(std::span<const uint8_t> fill, std::size_t size) {
        NeldHandle h = SYSNativeAlloc(static_cast<uint32_t>(size));
        auto* p = static_cast<uint8_t*>(SYSNativeLock(h));
        for (std::size_t i = 0; i < size; ++i) {
            p[i] = fill.empty() ? static_cast<uint8_t>(i) : fill[i % fill.size()];
        }
        SYSNativeUnlock(h);
        handles.push_back(h);
        return h;
    }
    ~Blocks() {
        for (NeldHandle h : handles) {
            SYSNativeFree(h);
        }
    }
};

// Writes the layout that LLVMFuzzerTestOneInput takes apart, so the two must change together. With
// an empty mask the length field is 0 and the image bytes follow it directly.
std::vector<uint8_t> Input(const DescriptorA& d, std::span<const uint8_t> mask,
                           std::span<const uint8_t> image) {
    std::vector<uint8_t> bytes(sizeof d + 4);
    std::memcpy(bytes.data(), &d, sizeof d);
    const auto length = static_cast<uint32_t>(mask.size());
    std::memcpy(bytes.data() + sizeof d, &length, 4);
    bytes.insert(bytes.end(), mask.begin(), mask.end());
    bytes.insert(bytes.end(), image.begin(), image.end());
    return bytes;
}

} // namespace

// Takes input of any length: every cut is clamped to the bytes that remain, so a truncated input
// gives a short or empty mask and image instead of being rejected.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    DescriptorA d = neld::fuzz::DescriptorFrom(input);
    std::span<const uint8_t> rest = input.subspan(std::min(input.size(), sizeof d));
    // Starts at zero because fewer than four bytes may be left to copy: the two bytes 05 01 alone
    // give a length of 0x0105, or 261.
    uint32_t maskLength = 0;
    std::memcpy(&maskLength, rest.data(), std::min<std::size_t>(4, rest.size()));
    rest = rest.subspan(std::min<std::size_t>(4, rest.size()));
    // A length beyond the input is cut to what is left: 100 claimed with 30 bytes remaining makes
    // a 30-byte mask and an empty image.
    const std::span<const uint8_t> mask =
        rest.first(std::min<std::size_t>(maskLength, rest.size()));
    const std::span<const uint8_t> image = rest.subspan(mask.size());

    // The decoders have fuzz targets of their own.
    for (uint16_t* encoding : {&d.imageEncoding, &d.maskEncoding}) {
        // The encoding is reset in place and the input kept, so the rest of its descriptor is
        // still exercised.
        if (*encoding == EncodingJbig2 || *encoding == EncodingJpx) {
            *encoding = 0;
        }
    }
    // Declared before `stream`, so it is destroyed after it: the handles written into `d` stay
    // valid for the whole run.
    Blocks blocks;
    if (d.colorSpaceInfo.family == FamilyIndexed) {
        IndexedParams& indexed = d.colorSpaceInfo.params.indexed;
        // Copied before the handles below are written, so the base record carries the parameters
        // the input gave; only its family is replaced.
        ColorSpaceInfo base = d.colorSpaceInfo;
        base.family = kHostFamilies[d.reserved6[0] % std::size(kHostFamilies)];
        indexed.baseColorSpace =
            blocks.Make({reinterpret_cast<const uint8_t*>(&base), sizeof base}, sizeof base);
        // Handles 0 and 1 go through as they stand, which is how the indexed-inline seed keeps its
        // value of 1. Any larger number is arbitrary input and is replaced by a real block of four
        // bytes an entry plus four: 256 entries make 1028 bytes, filled by repeating the image.
        if (indexed.lookupHandle > 1) {
            indexed.lookupHandle = blocks.Make(image, indexed.entryCount * 4u + 4u);
        }
    }

    neld::host::MemoryStream stream;
    // Set only after the encodings and handles in `d` have been changed, so that the filter is
    // given the final values.
    stream.SetPart(SelectDescriptorA, {reinterpret_cast<const uint8_t*>(&d), sizeof d});
    stream.SetPart(SelectDescriptorB, std::vector<uint8_t>(DescriptorBSize));
    stream.SetPart(SelectMask, mask);
    stream.SetPart(SelectImage, image);
    // Answers with the low byte of the sample in rgb[0], so 0x1234 gives 0x34, and leaves the rest
    // of the request alone. Samples of more than 16 bits get -1, so an input can reach the failing
    // answer as well.
    stream.SetInfoHandler(InfoConvertColor, [](void* out) {
        auto* request = static_cast<ColorRequest*>(out);
        request->rgb[0] = static_cast<uint8_t>(request->sample);
        return request->sampleBits > 16 ? -1 : 0;
    });
    // The mask may be wider than the image, as in the mask1-larger seed (40 against 16), so the
    // larger width is passed.
    neld::fuzz::RunImage(stream.io(), FileKindNeld, std::max<uint64_t>(d.width, d.maskWidth));
    return 0;
}

std::vector<Seed> NeldFuzzSeeds() {
    std::vector<Seed> seeds;
    // Value-initialised, so whatever a seed does not set is zero: no mask, no decode array, no
    // encoding.
    auto descriptor = [](uint32_t family, uint16_t bits, uint16_t components, uint32_t width,
                         uint32_t height) {
        DescriptorA d{};
        d.colorSpaceInfo.family = family;
        d.bitsPerComponent = bits;
        d.componentCount = components;
        d.width = width;
        d.height = height;
        return d;
    };
    // 1024 bytes, enough for the largest 16 by 16 seed, four components of 8 bits; the others
    // leave some over.
    const std::vector<uint8_t> pixels(16 * 16 * 4, 0x5A);
    struct Plain {
        const char* name;
        uint32_t family;
        uint16_t bits, components;
    };
    for (const Plain& p : {Plain{"rgb8", FamilyRgb, 8, 3}, Plain{"gray1", FamilyGray, 1, 1},
                           Plain{"gray4", FamilyGray, 4, 1}, Plain{"cmyk8", FamilyCmyk, 8, 4},
                           Plain{"lab8", FamilyLab, 8, 3}, Plain{"calgray8", FamilyCalGray, 8, 1},
                           Plain{"host16", FamilyHostConverted, 16, 1}}) {
        seeds.push_back(
            {p.name, Input(descriptor(p.family, p.bits, p.components, 16, 16), {}, pixels)});
    }
    DescriptorA masked = descriptor(FamilyRgb, 8, 3, 16, 16);
    masked.maskKind = MaskKindSoft;
    masked.maskBitsPerComponent = 8;
    masked.maskComponentCount = 1;
    masked.maskWidth = 8;
    masked.maskHeight = 8;
    seeds.push_back({"rgb-smask-smaller", Input(masked, std::vector<uint8_t>(64, 0x80), pixels)});
    DescriptorA stencil = descriptor(FamilyGray, 1, 1, 16, 16);
    stencil.isImageMask = 1;
    seeds.push_back({"stencil", Input(stencil, {}, pixels)});
    DescriptorA indexed = descriptor(FamilyIndexed, 8, 1, 16, 16);
    indexed.colorSpaceInfo.params.indexed.entryCount = 4;
    // Not above 1, so no lookup block is made for this seed. Its base record is still made, of
    // FamilyRgb, since reserved6[0] is 0.
    indexed.colorSpaceInfo.params.indexed.lookupHandle = 1;
    seeds.push_back({"indexed-inline", Input(indexed, {}, pixels)});

    // Calibrated and ICC-based families, and colour the host converts.
    auto calibrated = [&](const char* name, uint32_t family, uint16_t bits, uint16_t components) {
        DescriptorA d = descriptor(family, bits, components, 16, 16);
        ColourParams& p = d.colorSpaceInfo.params.colour;
        p.whitePoint[0] = 0.9505;
        p.whitePoint[1] = 1.0;
        p.whitePoint[2] = 1.089;
        // Lab takes its ranges as minimum and maximum pairs; the other families take gamma and a
        // matrix, whose elements 0, 4 and 8 are the diagonal, making it the identity.
        if (family == FamilyLab) {
            p.u.lab.range[0] = p.u.lab.range[2] = -100;
            p.u.lab.range[1] = p.u.lab.range[3] = 100;
        } else {
            p.u.cal.gamma[0] = p.u.cal.gamma[1] = p.u.cal.gamma[2] = 2.2;
            p.u.cal.matrix[0] = p.u.cal.matrix[4] = p.u.cal.matrix[8] = 1.0;
        }
        seeds.push_back({name, Input(d, {}, pixels)});
    };
    calibrated("calrgb8", FamilyCalRgb, 8, 3);
    calibrated("calgray4", FamilyCalGray, 4, 1);
    calibrated("calgray1", FamilyCalGray, 1, 1);
    calibrated("lab8-ranges", FamilyLab, 8, 3);
    for (const uint16_t n : {uint16_t{1}, uint16_t{2}, uint16_t{3}, uint16_t{4}}) {
        DescriptorA icc = descriptor(FamilyIccBased, 8, n, 16, 16);
        icc.colorSpaceInfo.params.iccComponentCount = n;
        seeds.push_back({"icc" + std::to_string(n), Input(icc, {}, pixels)});
    }
    seeds.push_back({"host8", Input(descriptor(FamilyHostConverted, 8, 1, 16, 16), {}, pixels)});
    // An odd width makes rows end inside a byte: 15 pixels of 3 components at 4 bits are 180 bits,
    // or 22.5 bytes.
    seeds.push_back({"rgb4", Input(descriptor(FamilyRgb, 4, 3, 15, 16), {}, pixels)});
    seeds.push_back({"gray2", Input(descriptor(FamilyGray, 2, 1, 15, 16), {}, pixels)});
    DescriptorA grayOption = descriptor(FamilyGray, 8, 1, 16, 16);
    grayOption.grayOption = 1;
    seeds.push_back({"gray8-option", Input(grayOption, {}, pixels)});
    DescriptorA stencilGray = descriptor(FamilyGray, 1, 1, 16, 16);
    stencilGray.stencilGray = 0x40;
    seeds.push_back({"stencil-gray", Input(stencilGray, {}, pixels)});

    // Indexed images by handle (the host makes the lookup table from the image bytes), of
    // every depth and over other bases.
    for (const uint16_t bits : {uint16_t{1}, uint16_t{2}, uint16_t{4}, uint16_t{8}}) {
        DescriptorA byHandle = descriptor(FamilyIndexed, bits, 1, 16, 16);
        byHandle.colorSpaceInfo.params.indexed.entryCount = static_cast<uint16_t>(1u << bits);
        // Any value above 1 would do: the fuzz target replaces it with a block sized from
        // entryCount, from 12 bytes at 1 bit to 1028 at 8 bits.
        byHandle.colorSpaceInfo.params.indexed.lookupHandle = 2;
        // Depths 1, 2, 4 and 8 select the gray, CMYK, calibrated gray and indexed bases.
        byHandle.reserved6[0] = static_cast<uint8_t>(bits); // picks the base family
        seeds.push_back({"indexed-handle" + std::to_string(bits), Input(byHandle, {}, pixels)});
    }

    // Decode arrays: inverted gray, a partial range on RGB, an inverted image mask.
    DescriptorA grayDecode = descriptor(FamilyGray, 8, 1, 16, 16);
    grayDecode.hasDecode = 1;
    grayDecode.decode[0] = 1;
    grayDecode.decode[1] = 0;
    seeds.push_back({"gray8-decode", Input(grayDecode, {}, pixels)});
    DescriptorA rgbDecode = descriptor(FamilyRgb, 8, 3, 16, 16);
    rgbDecode.hasDecode = 1;
    // One pair a component: red is squeezed into 0.25 to 0.75, green is inverted and blue stops at
    // half.
    const double ranges[6] = {0.25, 0.75, 1, 0, 0, 0.5};
    for (std::size_t i = 0; i < std::size(ranges); ++i) {
        rgbDecode.decode[i] = ranges[i];
    }
    seeds.push_back({"rgb8-decode", Input(rgbDecode, {}, pixels)});
    DescriptorA maskDecode = stencil;
    maskDecode.hasDecode = 1;
    // decode[1] is still zero from the copied stencil, so the pair reads 1, 0.
    maskDecode.decode[0] = 1;
    seeds.push_back({"stencil-decode", Input(maskDecode, {}, pixels)});

    // Separate masks of the image's size and of others, of both kinds and senses.
    struct MaskCase {
        const char* name;
        uint16_t kind;
        uint8_t bits;
        uint32_t width, height;
        uint16_t option;
    };
    for (const MaskCase& m : {MaskCase{"smask-same", MaskKindSoft, 8, 16, 16, 0},
                              MaskCase{"smask-larger", MaskKindSoft, 8, 32, 24, 0},
                              MaskCase{"smask-narrow", MaskKindSoft, 8, 5, 16, 0},
                              MaskCase{"mask1-same", MaskKindImage, 1, 16, 16, 0},
                              MaskCase{"mask1-inverted", MaskKindImage, 1, 16, 16, 1},
                              MaskCase{"mask1-larger", MaskKindImage, 1, 40, 30, 0},
                              MaskCase{"mask1-smaller", MaskKindImage, 1, 7, 5, 0}}) {
        // Each mask is paired with both an RGB and a 1-bit gray image, giving two seeds a case.
        for (bool bilevel : {false, true}) {
            DescriptorA d = bilevel ? descriptor(FamilyGray, 1, 1, 16, 16)
                                    : descriptor(FamilyRgb, 8, 3, 16, 16);
            d.maskKind = m.kind;
            d.maskBitsPerComponent = m.bits;
            d.maskComponentCount = 1;
            d.maskWidth = m.width;
            d.maskHeight = m.height;
            d.maskOption = m.option;
            // Rows are rounded up to whole bytes before multiplying by the height: 7 pixels at 1
            // bit take one byte, so the 7 by 5 mask has 5 bytes.
            const std::vector<uint8_t> mask((m.width * m.bits + 7) / 8 * m.height, 0xA5);
            seeds.push_back(
                {std::string(m.name) + (bilevel ? "-gray1" : "-rgb"), Input(d, mask, pixels)});
        }
    }
    DescriptorA colourKey = descriptor(FamilyRgb, 8, 3, 16, 16);
    colourKey.maskKind = MaskKindColorKey;
    // Equal to the 0x5A that fills every component, so the whole image matches the key.
    colourKey.maskColor = 0x5A5A5A;
    seeds.push_back({"colour-key", Input(colourKey, {}, pixels)});
    DescriptorA indexedKey = indexed;
    indexedKey.maskKind = MaskKindColorKey;
    indexedKey.maskColor = 2;
    seeds.push_back({"indexed-key", Input(indexedKey, {}, pixels)});
    return seeds;
}
