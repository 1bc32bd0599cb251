/*
 * Chooses how an image's samples reach the filter, fills the descriptor to match, and hands the
 * samples to the stream. PrepareSamples tries the cases in order: Indexed, Lab, a single colorant,
 * spaces the filter cannot convert, and last the families it knows. In each case the depth and
 * component count in the descriptor must agree with the rows handed over. Decode is applied
 * exactly once, either in the conversion here, in the colorant table, or by the filter through the
 * descriptor.
 */
#include "host/pdf/sampled_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <span>

#include "host/pdf/filter_colour.h"

namespace neld::host::pdf {
namespace {

void PrepareIndexed(BuiltImage& img, const ColourSpace& cs, const Samples& s,
                    const DecodePairs& decode, bool defaultDecode) {
    DescriptorA& a = img.a;
    if (s.bits == 16) {
        throw ImageError("an Indexed image has 16 bits per component");
    }
    SetIndexedPalette(img, cs);
    if (defaultDecode) {
        a.bitsPerComponent = static_cast<uint16_t>(s.bits);
        s.data->HandTo(img.stream, SelectImage);
        return;
    }
    // Decode maps samples onto other indices: the host rewrites them as 8-bit indices.
    a.bitsPerComponent = 8;
    const double max = s.max();
    const std::pair<double, double> range = decode[0];
    const int hival = cs.hival;
    // With 4-bit samples and Decode [15 0], sample 3 becomes 15 + 3 * (0 - 15) / 15 = 12. The
    // clamp to hival keeps a stray Decode from pointing past the palette. Output rows are one byte
    // per pixel, so s.components must be 1.
    s.data->HandConverted(img.stream, SelectImage, s, s.width, ByteMap(s, [=](size_t, uint32_t v) {
                              double index = range.first + v * (range.second - range.first) / max;
                              return static_cast<uint8_t>(
                                  std::clamp<long>(std::lround(index), 0, hival));
                          }));
    img.Note("indices remapped by Decode");
}

} // namespace

void PrepareSamples(BuiltImage& img, const ColourSpace& cs, const Samples& s,
                    const DecodePairs& decode, bool defaultDecode) {
    DescriptorA& a = img.a;
    // This maximum belongs to the reduced sample, not the stored one: a 16-bit 0x80FF is cut to
    // 128 and divided by 255, while a 4-bit 5 is divided by 15.
    const double max = ReducedMax(s.bits);
    // Held by copy: the rows may be converted once this has returned.
    auto decoded = [decode, bits = s.bits, max](size_t c, uint32_t v) {
        return decode[c].first + Reduced(v, bits) * (decode[c].second - decode[c].first) / max;
    };
    if (cs.kind == SpaceKind::Indexed) {
        PrepareIndexed(img, cs, s, decode, defaultDecode);
        return;
    }
    if (cs.kind == SpaceKind::Lab) {
        SetFamily(a.colorSpaceInfo, cs);
        a.bitsPerComponent = 8;
        a.componentCount = 3;
        // L* 100 becomes 255, and a* or b* of 0 becomes 128. The output row has three bytes per
        // pixel, so the samples must have three components too.
        s.data->HandConverted(img.stream, SelectImage, s, size_t{s.width} * 3,
                              ByteMap(s, [decoded](size_t c, uint32_t v) {
                                  double value = decoded(c, v);
                                  return c == 0 ? Byte(value * 2.55) : Byte(value + 128);
                              }));
        return;
    }
    if ((cs.kind == SpaceKind::Separation || cs.kind == SpaceKind::DeviceN) && cs.components == 1) {
        // One colorant: the filter asks the host for each pixel; the host evaluates the tint
        // transform once per 8-bit sample value, with Decode applied.
        a.colorSpaceInfo.family =
            cs.kind == SpaceKind::Separation ? FamilyHostConverted : FamilyHostConvertedAlt;
        a.bitsPerComponent = 8;
        a.componentCount = 1;
        auto table = std::make_shared<std::array<std::array<uint8_t, 3>, 256>>();
        // Decode goes into the table, so the samples handed over below must stay undecoded or it
        // would be applied twice.
        for (uint32_t v = 0; v < 256; ++v) {
            double t = decode[0].first + v * (decode[0].second - decode[0].first) / 255.0;
            cs.ToRgb(std::span(&t, 1), (*table)[v].data());
        }
        // The handler shares ownership of the table, which therefore outlives this call.
        img.stream.SetInfoHandler(InfoConvertColor, [table](void* out) {
            auto* request = static_cast<ColorRequest*>(out);
            const auto& rgb = (*table)[request->sample & 0xFF];
            std::copy(rgb.begin(), rgb.end(), request->rgb);
            return 0;
        });
        if (s.bits == 8) {
            s.data->HandTo(img.stream, SelectImage);
        } else {
            // Stretches samples to the table's 0 to 255 scale without Decode: a 4-bit 5 becomes
            // 85, and entry 85 was computed at 85 / 255, the same third of the range as 5 / 15.
            s.data->HandConverted(img.stream, SelectImage, s, s.width,
                                  ByteMap(s, [bits = s.bits, max](size_t, uint32_t v) {
                                      return Byte(Reduced(v, bits) * 255.0 / max);
                                  }));
        }
        return;
    }
    if (!FilterConverts(cs)) {
        // Several colorants, or a space the filter has no family for: RGB from the host.
        a.colorSpaceInfo.family = FamilyRgb;
        a.bitsPerComponent = 8;
        a.componentCount = 3;
        // RgbMap applies Decode itself, at full sample depth, so no Decode is written to the
        // descriptor. Three bytes leave per pixel however many components come in.
        s.data->HandConverted(img.stream, SelectImage, s, size_t{s.width} * 3,
                              RgbMap(s, cs, decode));
        img.Note(cs.Name() + " with " + std::to_string(cs.components) +
                 " components converted to RGB");
        return;
    }
    SetFamily(a.colorSpaceInfo, cs);
    a.componentCount = static_cast<uint16_t>(cs.components);
    bool passes = s.bits == 8 || (s.bits == 1 && cs.components == 1);
    if (passes) {
        // The filter applies an 8-bit Decode itself, and at 1 bit the inversion [1 0].
        bool expressible = s.bits == 8 || decode[0] == std::pair{1.0, 0.0};
        // A 1-bit image with another Decode, such as [0 0.5], falls through to the 8-bit
        // conversion.
        if (defaultDecode || expressible) {
            a.bitsPerComponent = static_cast<uint16_t>(s.bits);
            if (!defaultDecode) {
                a.hasDecode = 1;
                for (size_t c = 0; c < decode.size() && c < 4; ++c) {
                    a.decode[2 * c] = decode[c].first;
                    a.decode[2 * c + 1] = decode[c].second;
                }
            }
            s.data->HandTo(img.stream, SelectImage);
            return;
        }
    }
    // Other depths reach the filter as 8-bit samples, with Decode applied here.
    a.bitsPerComponent = 8;
    // With the range 0 to 1, a 2-bit sample 2 becomes 2 / 3 * 255 = 170. Since Decode is already
    // in these bytes, hasDecode is not set on this path.
    s.data->HandConverted(
        img.stream, SelectImage, s, size_t{s.width} * static_cast<size_t>(s.components),
        ByteMap(s, [decoded](size_t c, uint32_t v) { return Byte(decoded(c, v) * 255); }));
    if (s.bits != 8) {
        img.Note(std::to_string(s.bits) + "-bit samples brought to 8 bits");
    }
}

} // namespace neld::host::pdf
