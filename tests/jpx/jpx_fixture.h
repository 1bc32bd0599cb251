// An instance record and a host stream of JPEG 2000 data for the decoder's entry points, with
// the expected rows built from OpenJPEG's own decode.
#pragma once

#include <jasper/jasper.h>

#include <memory>
#include <vector>

#include "host/jasper/memory_source.h"
#include "host/jasper/testing/jpeg2000_fixtures.h"
#include "host/stream/memory_stream.h"
#include "interface/filter_proc.h"

namespace neld::testing {

// Components of 8-bit or packed rows as the decoder should store them: `colour` components at
// `depth` bits each in the image rows, `extras` components at 8 bits in the alpha rows.
struct ExpectedRows {
    std::vector<std::vector<uint8_t>> image; // packed, without padding
    std::vector<std::vector<uint8_t>> alpha;
};

inline uint32_t ScaledSample(const Jpeg2000Component& comp, uint32_t x, uint32_t y, unsigned bits) {
    const uint32_t v =
        static_cast<uint32_t>(comp.samples[(y / comp.dy) * comp.width + x / comp.dx]);
    const uint64_t fromMax = (1ull << comp.precision) - 1, toMax = (1ull << bits) - 1;
    return comp.precision == bits ? v : static_cast<uint32_t>((v * toMax + fromMax / 2) / fromMax);
}

inline ExpectedRows Expect(const std::vector<Jpeg2000Component>& comps, uint32_t width,
                           uint32_t height, unsigned colour, unsigned depth, unsigned extras) {
    ExpectedRows rows;
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> row((colour * depth * width + 7) / 8, 0);
        std::size_t bit = 0;
        for (uint32_t x = 0; x < width; ++x) {
            for (unsigned k = 0; k < colour; ++k, bit += depth) {
                const uint32_t v = ScaledSample(comps[k], x, y, depth);
                for (unsigned b = 0; b < depth; ++b) {
                    if ((v >> (depth - 1 - b)) & 1) {
                        row[(bit + b) / 8] |= static_cast<uint8_t>(0x80 >> ((bit + b) % 8));
                    }
                }
            }
        }
        rows.image.push_back(std::move(row));
        std::vector<uint8_t> alpha;
        for (uint32_t x = 0; x < width && extras; ++x) {
            for (unsigned e = 0; e < extras; ++e) {
                alpha.push_back(static_cast<uint8_t>(ScaledSample(comps[colour + e], x, y, 8)));
            }
        }
        rows.alpha.push_back(std::move(alpha));
    }
    return rows;
}

// The components of an image of the host interface.
inline std::vector<Jpeg2000Component> ComponentsOf(const jas_image_t* image) {
    std::vector<Jpeg2000Component> comps;
    for (unsigned c = 0; image && c < jas_image_numcmpts(image); ++c) {
        Jpeg2000Component comp;
        comp.width = static_cast<uint32_t>(jas_image_cmptwidth(image, c));
        comp.height = static_cast<uint32_t>(jas_image_cmptheight(image, c));
        comp.precision = jas_image_cmptprec(image, c);
        comp.samples.assign(image->cmpts_[c]->data_,
                            image->cmpts_[c]->data_ + comp.width * comp.height);
        comps.push_back(std::move(comp));
    }
    return comps;
}

// The components of the host interface's own decode of the data (an embedded profile applied).
inline std::vector<Jpeg2000Component> DecodedComponents(const std::vector<uint8_t>& bytes) {
    jas_image_t* image = DecodeBytes(bytes);
    std::vector<Jpeg2000Component> comps = ComponentsOf(image);
    jas_image_destroy(image);
    return comps;
}

// The components of the host interface's own sRGB conversion of the data.
inline std::vector<Jpeg2000Component> ConvertedComponents(const std::vector<uint8_t>& bytes) {
    jas_image_t* image = DecodeBytes(bytes);
    jas_cmprof_t* srgb = jas_cmprof_createfromclrspc(JAS_CLRSPC_SRGB);
    jas_image_t* converted = jas_image_chclrspc(image, srgb, 0);
    std::vector<Jpeg2000Component> comps;
    if (converted) {
        std::vector<std::vector<int32_t>> samples = ConvertedSamples(converted);
        for (unsigned c = 0; c < samples.size(); ++c) {
            Jpeg2000Component comp;
            comp.width = static_cast<uint32_t>(jas_image_cmptwidth(converted, c));
            comp.height = static_cast<uint32_t>(jas_image_cmptheight(converted, c));
            comp.precision = jas_image_cmptprec(converted, c);
            comp.samples = std::move(samples[c]);
            comps.push_back(std::move(comp));
        }
    }
    jas_image_destroy(converted);
    jas_cmprof_destroy(srgb);
    jas_image_destroy(image);
    return comps;
}

struct JpxInstance {
    std::unique_ptr<FilterProc> proc = std::make_unique<FilterProc>();
    std::unique_ptr<host::MemoryStream> data;

    explicit JpxInstance(const std::vector<uint8_t>& bytes, uint32_t family = FamilyRgb)
        : data(host::MemoryStream::Single(bytes)) {
        proc->descA.colorSpaceInfo.family = family;
    }
    JpxState& jpx() { return proc->work.jpx; }
    HostIO* io() { return data->io(); }
    const uint32_t* header(int slot = 0) { return jpx().jpxHeader[slot]; }
};

} // namespace neld::testing
