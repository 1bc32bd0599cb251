// Row decoding and colour conversion: the decode array applied to the source row in place, and
// the source row turned into the announced output format. Each family has a row loop of its
// own; the family is looked at once per row.
#include <array>
#include <cmath>
#include <cstring>

#include "colour/converters.h"
#include "colour/row_converters.h"
#include "image/image_stream.h"

namespace neld {
namespace {

// Bytes of one host-converted sample, by bits per component alone.
uint32_t HostSampleBytes(uint32_t bitsPerComponent) {
    return bitsPerComponent <= 8 ? 1 : bitsPerComponent <= 16 ? 2 : bitsPerComponent <= 24 ? 3 : 4;
}

// The 8-bit decode of one sample: (Dmin x 255 + x (Dmax - Dmin)) / 255, scaled back to bytes,
// which cancels the division. Multiplying first keeps whole-number results exact, so that
// (1, 0) gives 255 - x for every x; what is not whole is truncated.
uint8_t DecodeSample(uint8_t x, double dMin, double dMax) {
    const double value = dMin * 255.0 + x * (dMax - dMin);
    const double truncated = std::trunc(value);
    // Results outside the signed 32-bit range (and NaN) become 0.
    if (!(truncated >= -2147483648.0 && truncated <= 2147483647.0)) {
        return 0;
    }
    return static_cast<uint8_t>(static_cast<int32_t>(truncated));
}

void DecodeEightBitRow(const FilterProc* proc, const uint8_t* source, uint8_t* target,
                       uint32_t bytes) {
    const DescriptorA& d = proc->descA;
    const uint32_t components = d.componentCount & 0xFFu;
    // Without a component there is no decode pair to apply; the row stays as it is.
    if (components == 0) {
        std::memcpy(target, source, bytes);
        return;
    }
    // One table per component that has a decode pair; components from index 4 on have none
    // and keep their samples.
    std::array<std::array<uint8_t, 256>, 4> tables;
    const uint32_t decoded = components < 4 ? components : 4;
    for (uint32_t k = 0; k < decoded; ++k) {
        for (uint32_t x = 0; x < 256; ++x) {
            tables[k][x] =
                DecodeSample(static_cast<uint8_t>(x), d.decode[2 * k], d.decode[2 * k + 1]);
        }
    }
    if (components == 1) {
        for (uint32_t i = 0; i < bytes; ++i) {
            target[i] = tables[0][source[i]];
        }
        return;
    }
    uint32_t k = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        target[i] = k < decoded ? tables[k][source[i]] : source[i];
        k = k + 1 == components ? 0 : k + 1;
    }
}

// Bit i of a row as byte i: 0 or `one`, eight at a time.
void ExpandBits(const uint8_t* source, uint8_t* target, uint32_t width, uint8_t one) {
    const uint32_t whole = width / 8;
    for (uint32_t i = 0; i < whole; ++i) {
        const uint8_t b = source[i];
        for (uint32_t bit = 0; bit < 8; ++bit) {
            target[8 * i + bit] = ((b >> (7 - bit)) & 1u) != 0 ? one : 0;
        }
    }
    for (uint32_t i = whole * 8; i < width; ++i) {
        target[i] = ((source[i / 8] >> (7 - i % 8)) & 1u) != 0 ? one : 0;
    }
}

// Calibrated gray at 8 and 4 bits goes through the whole-row converter; 1-bit samples are
// black or white.
void ConvertCalGray(FilterProc* proc, const uint8_t* source, uint8_t* target) {
    const DescriptorA& d = proc->descA;
    const uint32_t width = d.width;
    switch (d.bitsPerComponent) {
    case 8:
    case 4:
        CalGrayRowToRgb(source, target, width, &d.colorSpaceInfo.params.colour, d.bitsPerComponent);
        break;
    case 1:
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t v = ((source[x / 8] >> (7 - x % 8)) & 1u) != 0 ? 255 : 0;
            std::memset(target + 3 * x, v, 3);
        }
        break;
    default:
        // Other depths leave the output as it is.
        break;
    }
}

void ConvertHostColour(HostIO* stream, const FilterProc* proc, const uint8_t* source,
                       uint8_t* target) {
    const DescriptorA& d = proc->descA;
    const uint32_t sampleBytes = HostSampleBytes(d.bitsPerComponent);
    for (uint32_t x = 0; x < d.width; ++x) {
        uint32_t sample = 0;
        for (uint32_t i = 0; i < sampleBytes; ++i) {
            sample = (sample << 8) | source[i];
        }
        source += sampleBytes;
        ColorRequest request{};
        request.sample = sample;
        request.sampleBits = d.bitsPerComponent;
        if (stream->getInfo(stream, InfoConvertColor, &request) == 0) {
            std::memcpy(target, request.rgb, 3);
        } else {
            std::memset(target, 0, 3);
        }
        target += 3;
    }
}

// Families delivered with at most a change of sample width.
void ConvertPassThrough(const FilterProc* proc, const uint8_t* source, uint8_t* target) {
    const DescriptorA& d = proc->descA;
    const SectionData& s = proc->section;
    if (d.bitsPerComponent == 4 && s.outBitsPerPixel == 24) {
        // 3 x width samples of 4 bits widened to bytes, the high half of a byte first.
        const uint32_t samples = 3 * d.width;
        for (uint32_t i = 0; i < samples / 2; ++i) {
            target[2 * i] = source[i] & 0xF0;
            target[2 * i + 1] = static_cast<uint8_t>(source[i] << 4);
        }
        if (samples % 2 != 0) {
            target[samples - 1] = source[samples / 2] & 0xF0;
        }
        return;
    }
    std::memcpy(target, source, s.outRowBytes);
}

} // namespace

uint64_t ConversionSourceBytes(const FilterProc* proc) {
    const DescriptorA& d = proc->descA;
    const uint64_t width = d.width;
    if (d.isImageMask != 0) {
        return PackedBytes(1, width);
    }
    switch (d.colorSpaceInfo.family) {
    case FamilyCmyk:
        return 4 * width;
    case FamilyLab:
    case FamilyCalRgb:
        return 3 * width;
    case FamilyCalGray:
        return PackedBytes(
            d.bitsPerComponent == 8 || d.bitsPerComponent == 4 ? d.bitsPerComponent : 1, width);
    case FamilyHostConverted:
    case FamilyHostConvertedAlt:
        return HostSampleBytes(d.bitsPerComponent) * width;
    default:
        if (d.bitsPerComponent == 4 && proc->section.outBitsPerPixel == 24) {
            return PackedBytes(12, width);
        }
        return proc->section.outRowBytes;
    }
}

bool RowIsPlainCopy(const FilterProc* proc) {
    const DescriptorA& d = proc->descA;
    const SectionData& s = proc->section;
    switch (d.colorSpaceInfo.family) {
    case FamilyCmyk:
    case FamilyLab:
    case FamilyCalRgb:
    case FamilyCalGray:
    case FamilyHostConverted:
    case FamilyHostConvertedAlt:
        return false;
    default:
        break;
    }
    return d.imageEncoding != EncodingJbig2 && d.imageEncoding != EncodingJpx && d.hasDecode == 0 &&
           proc->invertFlag == 0 && d.isImageMask == 0 &&
           !(d.bitsPerComponent == 4 && s.outBitsPerPixel == 24) && s.srcRowBytes <= s.outRowBytes;
}

bool ApplyDecode(FilterProc* proc) {
    const DescriptorA& d = proc->descA;
    const uint32_t bytes = proc->section.srcRowBytes;
    const NeldHandle scratchHandle = SYSNativeAlloc(bytes);
    if (scratchHandle == 0) {
        return false;
    }
    auto* scratch = LockAs<uint8_t>(scratchHandle);
    if (scratch == nullptr) {
        SYSNativeFree(scratchHandle);
        return false;
    }
    uint8_t* row = proc->work.image.srcRow;
    switch (d.bitsPerComponent & 0xFFu) {
    case 1:
        if (d.decode[0] == 1.0 || proc->invertFlag != 0) {
            for (uint32_t i = 0; i < bytes; ++i) {
                scratch[i] = static_cast<uint8_t>(~row[i]);
            }
        } else {
            std::memcpy(scratch, row, bytes);
        }
        break;
    case 8:
        DecodeEightBitRow(proc, row, scratch, bytes);
        break;
    default:
        std::memcpy(scratch, row, bytes);
        break;
    }
    std::memcpy(row, scratch, bytes);
    SYSNativeUnlock(scratchHandle);
    SYSNativeFree(scratchHandle);
    return true;
}

bool ConvertRow(HostIO* stream, FilterProc* proc) {
    const DescriptorA& d = proc->descA;
    const uint8_t* source = proc->work.image.srcRow;
    uint8_t* target = proc->work.image.outRow;
    const ColourParams* params = &d.colorSpaceInfo.params.colour;
    // An image mask is delivered as one byte 0 or 1 per pixel whatever its colour space: its
    // row holds `width` bytes, too few for three bytes per pixel.
    if (d.isImageMask != 0) {
        ExpandBits(source, target, d.width, 1);
        return true;
    }
    const uint32_t family = d.colorSpaceInfo.family;
    // These converters work at 8 bits per component only.
    const bool eightBitFamily =
        family == FamilyCmyk || family == FamilyLab || family == FamilyCalRgb;
    if (eightBitFamily && d.bitsPerComponent != 8) {
        return false;
    }
    switch (family) {
    case FamilyCmyk:
        CmykRowToRgb(source, target, d.width);
        return true;
    case FamilyLab:
        LabRowToRgb(source, target, d.width, params);
        return true;
    case FamilyCalRgb:
        CalRgbRowToRgb(source, target, d.width, params);
        return true;
    case FamilyCalGray:
        ConvertCalGray(proc, source, target);
        return true;
    case FamilyHostConverted:
    case FamilyHostConvertedAlt:
        ConvertHostColour(stream, proc, source, target);
        return true;
    default:
        ConvertPassThrough(proc, source, target);
        return true;
    }
}

} // namespace neld
