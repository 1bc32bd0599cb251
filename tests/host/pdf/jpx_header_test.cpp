// What the host reads of a JP2 file's header boxes: the channels the decoder will deliver.
#include "host/image/jpx_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace neld::host::pdf {
namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        b.push_back(static_cast<uint8_t>(v >> shift));
    }
}

Bytes Box(const char* type, const Bytes& body) {
    Bytes b;
    Put32(b, static_cast<uint32_t>(8 + body.size()));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes Ihdr(uint16_t components, uint8_t bits) {
    Bytes b;
    Put32(b, 2); // height
    Put32(b, 3); // width
    b.push_back(static_cast<uint8_t>(components >> 8));
    b.push_back(static_cast<uint8_t>(components));
    b.insert(b.end(), {static_cast<uint8_t>(bits - 1), 7, 0, 0});
    return Box("ihdr", b);
}

// A palette of two entries whose columns have the given precisions.
Bytes Pclr(const std::vector<uint8_t>& bits) {
    Bytes b{0, 2, static_cast<uint8_t>(bits.size())};
    for (uint8_t p : bits) {
        b.push_back(static_cast<uint8_t>(p - 1));
    }
    b.resize(b.size() + 2 * bits.size() * 2, 0);
    return Box("pclr", b);
}

// Every channel from component 0 through the palette, column after column.
Bytes Cmap(uint8_t channels) {
    Bytes b;
    for (uint8_t c = 0; c < channels; ++c) {
        b.insert(b.end(), {0, 0, 1, c});
    }
    return Box("cmap", b);
}

// Channel i of types[i]; a colour channel names colour i + 1, others the whole image.
Bytes Cdef(const std::vector<uint16_t>& types) {
    Bytes b{0, static_cast<uint8_t>(types.size())};
    for (size_t i = 0; i < types.size(); ++i) {
        const uint8_t association = types[i] == 0 ? static_cast<uint8_t>(i + 1) : 0;
        b.insert(b.end(), {0, static_cast<uint8_t>(i), static_cast<uint8_t>(types[i] >> 8),
                           static_cast<uint8_t>(types[i]), 0, association});
    }
    return Box("cdef", b);
}

// SOC and a SIZ segment for an image of that size at the origin, components of 8 bits, each at
// its step (the same across and down; 1 where none is given).
Bytes Codestream(uint32_t width, uint32_t height, uint16_t components,
                 const std::vector<uint8_t>& steps = {}) {
    Bytes b{0xff, 0x4f, 0xff, 0x51};
    const auto length = static_cast<uint16_t>(38 + 3 * components);
    b.insert(b.end(), {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0, 0});
    for (uint32_t v : {width, height, 0u, 0u, width, height, 0u, 0u}) {
        Put32(b, v);
    }
    b.insert(b.end(), {static_cast<uint8_t>(components >> 8), static_cast<uint8_t>(components)});
    for (uint16_t c = 0; c < components; ++c) {
        const uint8_t step = c < steps.size() ? steps[c] : 1;
        b.insert(b.end(), {7, step, step});
    }
    return b;
}

Bytes Jp2(const std::vector<Bytes>& headerBoxes, const Bytes& codestream = {0xff, 0x4f}) {
    Bytes header;
    for (const auto& box : headerBoxes) {
        header.insert(header.end(), box.begin(), box.end());
    }
    Bytes file = Box("jP  ", {0x0d, 0x0a, 0x87, 0x0a});
    for (const Bytes& box : {Box("jp2h", header), Box("jp2c", codestream)}) {
        file.insert(file.end(), box.begin(), box.end());
    }
    return file;
}

// Reads the header of each case's file, under the case's name, and hands it to `check`.
template <typename Case, typename Check>
void CheckHeaders(const std::vector<Case>& cases, Check check) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto h = ReadJpxHeader(c.file);
        ASSERT_TRUE(h.has_value());
        check(c, *h);
        // Data left in a file gives the same header from the bytes read of it for the header.
        host::HeldSource source(c.file, nullptr);
        const auto fromSource = ReadJpxHeader(ReadJpxHeaderBytes(source));
        ASSERT_TRUE(fromSource.has_value());
        check(c, *fromSource);
    }
}

struct HeaderCase {
    std::string name;
    Bytes file;
    int components, alpha, bits;
    bool palette;
};

TEST(JpxHeader, ChannelsAreThoseTheDecoderDelivers) {
    const Bytes srgb = Box("colr", {1, 0, 0, 0, 0, 0, 16});
    const std::vector<HeaderCase> cases = {
        {"plain RGB", Jp2({Ihdr(3, 8), srgb}), 3, 0, 8, false},
        {"RGBA", Jp2({Ihdr(4, 4), srgb, Cdef({0, 0, 0, 1})}), 4, 1, 4, false},
        // Without channel definitions, the components past the colour space's are opacity.
        {"RGBA without cdef", Jp2({Ihdr(4, 8), srgb}), 4, 1, 8, false},
        // One alpha, and only the colour channels that the space has.
        {"a fourth colour channel over sRGB is left out",
         Jp2({Ihdr(4, 8), srgb, Cdef({0, 0, 0, 0})}), 3, 0, 8, false},
        {"RGB, opacity, unspecified", Jp2({Ihdr(5, 8), srgb, Cdef({0, 0, 0, 1, 0xFFFF})}), 4, 1, 8,
         false},
        {"RGB and two opacity", Jp2({Ihdr(5, 8), srgb, Cdef({0, 0, 0, 1, 2})}), 4, 1, 8, false},
        {"RGB and unspecified", Jp2({Ihdr(4, 8), srgb, Cdef({0, 0, 0, 0xFFFF})}), 3, 0, 8, false},
        {"RGB and two more without cdef", Jp2({Ihdr(5, 8), srgb}), 4, 1, 8, false},
        {"CMYK and opacity",
         Jp2({Ihdr(5, 8), Box("colr", {1, 0, 0, 0, 0, 0, 12}), Cdef({0, 0, 0, 0, 1})}), 5, 1, 8,
         false},
        {"palette to RGB", Jp2({Ihdr(1, 8), srgb, Pclr({8, 8, 8}), Cmap(3)}), 3, 0, 8, true},
        {"palette of 5-bit columns", Jp2({Ihdr(1, 4), srgb, Pclr({5, 5, 5}), Cmap(3)}), 3, 0, 5,
         true},
        {"palette to RGBA",
         Jp2({Ihdr(1, 8), srgb, Pclr({8, 8, 8, 8}), Cmap(4), Cdef({0, 0, 0, 1})}), 4, 1, 8, true},
        // Without a component mapping the decoder leaves the indices as they are.
        {"palette without cmap", Jp2({Ihdr(1, 8), srgb, Pclr({8, 8, 8})}), 1, 0, 8, false},
    };
    CheckHeaders(cases, [](const HeaderCase& c, const JpxHeader& h) {
        EXPECT_EQ(h.components, c.components);
        EXPECT_EQ(h.alphaChannels, c.alpha);
        EXPECT_EQ(h.colourChannels(), c.components - c.alpha);
        EXPECT_EQ(h.bits, c.bits);
        EXPECT_EQ(h.palette, c.palette);
        EXPECT_EQ(h.width, 3u);
        EXPECT_EQ(h.height, 2u);
    });
}

// A colour box that cannot be used (a restricted profile of two bytes, a method no reader knows,
// a space of more channels than there are components) is ignored: the components are read by
// their count, as in a raw codestream, unless channel definitions name the opacity; three whose
// second and third are subsampled are YCbCr.
TEST(JpxHeader, UnusableColourBoxesLeaveTheComponentsToTheirCount) {
    const Bytes restricted = Box("colr", {2, 0, 0, 0x12, 0x34});
    const Bytes method4 = Box("colr", {4, 0, 0, 0, 0, 0, 16});
    const Bytes cmyk = Box("colr", {1, 0, 0, 0, 0, 0, 12});
    struct Case {
        std::string name;
        Bytes file;
        int components, alpha;
        bool byCount, ycbcr;
    };
    const std::vector<Case> cases = {
        {"restricted profile, 4", Jp2({Ihdr(4, 8), restricted}, Codestream(3, 2, 4)), 4, 1, true,
         false},
        {"restricted profile, 2", Jp2({Ihdr(2, 8), restricted}, Codestream(3, 2, 2)), 2, 1, true,
         false},
        {"method 4, 2", Jp2({Ihdr(2, 8), method4}, Codestream(3, 2, 2)), 2, 1, true, false},
        {"method 4, 4 colour channels by cdef",
         Jp2({Ihdr(4, 8), method4, Cdef({0, 0, 0, 0})}, Codestream(3, 2, 4)), 4, 0, true, false},
        {"CMYK over three", Jp2({Ihdr(3, 8), cmyk}, Codestream(3, 2, 3)), 3, 0, true, false},
        {"CMYK over four", Jp2({Ihdr(4, 8), cmyk}, Codestream(3, 2, 4)), 4, 0, false, false},
        {"method 4, chroma subsampled", Jp2({Ihdr(3, 8), method4}, Codestream(3, 2, 3, {1, 2, 2})),
         3, 0, true, true},
        {"raw codestream, 4:2:2", Codestream(3, 2, 3, {1, 2, 2}), 3, 0, true, true},
        {"raw codestream, all subsampled", Codestream(3, 2, 3, {2, 2, 2}), 3, 0, true, false},
    };
    CheckHeaders(cases, [](const Case& c, const JpxHeader& h) {
        EXPECT_EQ(h.components, c.components);
        EXPECT_EQ(h.alphaChannels, c.alpha);
        EXPECT_EQ(h.codestreamOnly, c.byCount);
        EXPECT_EQ(h.readAsYcbcr, c.ycbcr);
    });
}

// The decoder goes by the codestream where the image header box states another size (OpenJPEG
// refuses such a file, and the host decodes its codestream alone): so does the header, and it
// keeps what the box said.
TEST(JpxHeader, ACodestreamOfAnotherSizeThanItsImageHeaderDecides) {
    const Bytes srgb = Box("colr", {1, 0, 0, 0, 0, 0, 16});
    const Bytes palette[] = {Ihdr(1, 8), srgb, Pclr({8, 8, 8}), Cmap(3)};
    struct Case {
        std::string name;
        Bytes file;
        uint32_t width, height;
        int components;
        bool palette, overruled;
    };
    const std::vector<Case> cases = {
        {"agreeing", Jp2({Ihdr(3, 8), srgb}, Codestream(3, 2, 3)), 3, 2, 3, false, false},
        {"taller codestream", Jp2({Ihdr(3, 8), srgb}, Codestream(3, 7, 3)), 3, 7, 3, false, true},
        {"narrower codestream", Jp2({Ihdr(3, 8), srgb}, Codestream(1, 2, 3)), 1, 2, 3, false, true},
        {"palette, agreeing", Jp2({std::begin(palette), std::end(palette)}, Codestream(3, 2, 1)), 3,
         2, 3, true, false},
        {"palette, disagreeing", Jp2({std::begin(palette), std::end(palette)}, Codestream(9, 2, 1)),
         9, 2, 1, false, true},
    };
    CheckHeaders(cases, [](const Case& c, const JpxHeader& h) {
        EXPECT_EQ(h.width, c.width);
        EXPECT_EQ(h.height, c.height);
        EXPECT_EQ(h.components, c.components);
        EXPECT_EQ(h.palette, c.palette);
        // An sRGB box cannot name a single component, which is read as gray.
        EXPECT_EQ(h.enumeratedSpace, c.components >= 3 ? 16u : 0u);
        ASSERT_EQ(h.overruledHeader.has_value(), c.overruled);
        if (c.overruled) {
            EXPECT_EQ(h.overruledHeader->width, 3u);
            EXPECT_EQ(h.overruledHeader->height, 2u);
        }
    });
}

// Of a large file, only the boxes before the codestream and the codestream's SIZ segment are
// read for the header; boxes that lie or run past the end end the walk, as they do for the
// whole bytes.
TEST(JpxHeader, TheHeaderOfDataInAFileIsReadWithoutItsCodestream) {
    const Bytes srgb = Box("colr", {1, 0, 0, 0, 0, 0, 16});
    Bytes codestream = Codestream(3, 2, 4);
    codestream.resize(codestream.size() + (3 << 20), 0x5a); // the coded data
    Bytes file = Jp2({Ihdr(4, 8), srgb, Cdef({0, 0, 0, 1})}, codestream);
    const Bytes after = Box("xml ", Bytes(1000, 'x'));
    file.insert(file.end(), after.begin(), after.end());
    host::HeldSource source(file, nullptr);
    const Bytes head = ReadJpxHeaderBytes(source);
    EXPECT_LT(head.size(), size_t{64} << 10);
    const auto h = ReadJpxHeader(head);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->components, 4);
    EXPECT_EQ(h->alphaChannels, 1);
    EXPECT_EQ(h->width, 3u);

    // A box that runs past the end: no codestream is found either way.
    Bytes cut = Jp2({Ihdr(3, 8), srgb}, Codestream(3, 2, 3));
    cut[cut.size() - Codestream(3, 2, 3).size() - 5] = 0x7f; // the jp2c box's length
    host::HeldSource cutSource(cut, nullptr);
    const auto whole = ReadJpxHeader(cut);
    const auto fromSource = ReadJpxHeader(ReadJpxHeaderBytes(cutSource));
    ASSERT_EQ(whole.has_value(), fromSource.has_value());
    if (whole) {
        EXPECT_EQ(whole->width, fromSource->width);
        EXPECT_EQ(whole->components, fromSource->components);
    }
    // A raw codestream gives its first bytes.
    host::HeldSource raw(codestream, nullptr);
    EXPECT_EQ(ReadJpxHeaderBytes(raw).size(), host::jp2::kSizSpan);
}

} // namespace
} // namespace neld::host::pdf
