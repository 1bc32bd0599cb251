#include "jpx_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "host/jasper/messages.h"
#include "host/platform/memory.h"
#include "neld/decoders.h"

namespace neld::testing {
namespace {

constexpr uint32_t W = 23, H = 11;

Jpeg2000Recipe Recipe(uint32_t components, uint32_t precision, Container container, uint32_t space,
                      std::vector<uint32_t> steps = {}) {
    return MakeRecipe(W, H, components, precision, container, space, std::move(steps));
}
Jpeg2000Recipe WithIcc(Jpeg2000Recipe recipe, std::vector<uint8_t> icc) {
    recipe.icc = std::move(icc);
    return recipe;
}

const Container jp2 = Container::Jp2;
const Container raw = Container::Codestream;

// A colour box that cannot be used: a restricted profile of two bytes, or a method no reader
// knows (over an enumerated sRGB).
Jpeg2000Recipe WithRestrictedProfile(Jpeg2000Recipe recipe) {
    return WithIcc(std::move(recipe), {0x12, 0x34});
}
Jpeg2000Recipe WithMethod4(Jpeg2000Recipe recipe) {
    recipe.colourMethod = 4;
    return recipe;
}
// The image in tiles of 8 (three columns and two rows of them), decoded a row of tiles at a
// time; origin: where it starts on the grid, so that its first row of tiles is cut short.
Jpeg2000Recipe Tiled(Jpeg2000Recipe recipe, uint32_t origin = 0) {
    recipe.tileSize = 8;
    recipe.x0 = origin;
    recipe.y0 = origin;
    return recipe;
}
// Components 1 and 2 at half the columns (4:2:2), or at the given steps both ways.
Jpeg2000Recipe Chroma422(Jpeg2000Recipe recipe) {
    recipe.dx = {1, 2, 2};
    recipe.dy = {1, 1, 1};
    return recipe;
}

// An image of `components` with a channel definition box: the colour channels of the space in
// order, then the given definitions.
Jpeg2000Recipe WithChannels(uint32_t components, std::vector<ChannelDefinition> rest,
                            uint32_t space = EnumSrgb) {
    Jpeg2000Recipe recipe = Recipe(components, 8, jp2, space);
    const bool given = std::any_of(rest.begin(), rest.end(), [](const ChannelDefinition& d) {
        return d.type == 0 && d.association != 0;
    });
    for (uint16_t c = 0; !given && c < (space == EnumGreyscale ? 1 : 3); ++c) {
        recipe.channels.push_back({c, 0, static_cast<uint16_t>(c + 1)});
    }
    recipe.channels.insert(recipe.channels.end(), rest.begin(), rest.end());
    return recipe;
}

// One row of the output decision, and the rows the decoder must then hold.
struct DecisionCase {
    const char* name;
    Jpeg2000Recipe recipe;
    uint32_t family; // of the descriptor
    uint32_t kind, bits, alphaFlags;
    uint32_t bufferBits; // bits per pixel the image buffer's rows hold
    unsigned colour;     // components in the image rows
    unsigned depth;      // bits of each
    unsigned extras;     // components in the alpha rows
    bool converted;      // rows come from the sRGB conversion
    // The encoded components the rows hold, in order, where they are not OpenJPEG's decode.
    std::vector<unsigned> delivered = {};
};
void PrintTo(const DecisionCase& c, std::ostream* os) {
    *os << c.name;
}

uint32_t Stride(uint32_t width, uint32_t bits) {
    return ((width * bits + 7) / 8 + 3) & ~3u;
}

class Decisions : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(Decisions, KindBitsAlphaStridesAndRowsPixelExact) {
    const DecisionCase& c = GetParam();
    const Jpeg2000Fixture fixture = MakeJpeg2000(c.recipe);
    const host::MemoryStats before = host::CurrentMemoryStats();
    const long objectsBefore = host::JasperLiveObjects();
    {
        JpxInstance instance(fixture.bytes, c.family);
        ASSERT_EQ(JPXVwStreamSectionFunc(instance.io(), SelectImage, instance.proc.get()), 0);
        const uint32_t* header = instance.header();
        EXPECT_EQ(header[0], 52u);
        EXPECT_EQ(header[1], c.kind);
        EXPECT_EQ(header[2], W);
        EXPECT_EQ(header[3], H);
        EXPECT_EQ(header[4], W);
        EXPECT_EQ(header[5], 1u);
        EXPECT_EQ(header[6], c.bits);
        EXPECT_EQ(header[7], 2u);
        EXPECT_EQ(header[10], c.alphaFlags);
        JpxState& jpx = instance.jpx();
        const uint32_t stride = Stride(W, c.bufferBits);
        EXPECT_EQ(jpx.jpxImageStride, stride);
        if (c.extras != 0) {
            EXPECT_EQ(jpx.jpxAlphaStride, Stride(W, 8 * c.extras));
            EXPECT_EQ(jpx.jpxAlphaBufferSize, Stride(W, 8 * c.extras) * H);
        } else {
            EXPECT_EQ(jpx.jpxAlphaBuffer.handle, 0u);
        }

        ASSERT_EQ(JPXVwStreamReadFunc(instance.io(), SelectImage, instance.proc.get()), 0);
        EXPECT_EQ(jpx.jpxNextRow[0], H);
        // An embedded gray or RGB profile is applied at decoding, which the interface's own
        // decode shows; its values are compared with OpenJPEG's own tool elsewhere.
        std::vector<Jpeg2000Component> comps = c.converted ? ConvertedComponents(fixture.bytes)
                                               : !c.recipe.icc.empty()
                                                   ? DecodedComponents(fixture.bytes)
                                                   : DecodeReference(fixture.bytes).components;
        if (!c.delivered.empty()) {
            comps.clear();
            for (unsigned k : c.delivered) {
                comps.push_back(fixture.components[k]);
            }
        }
        const ExpectedRows expected = Expect(comps, W, H, c.colour, c.depth, c.extras);
        const auto* image = reinterpret_cast<const uint8_t*>(jpx.jpxImageBuffer.handle);
        const auto* alpha = reinterpret_cast<const uint8_t*>(jpx.jpxAlphaBuffer.handle);
        for (uint32_t y = 0; y < H; ++y) {
            const uint8_t* row = image + y * stride;
            EXPECT_EQ(std::vector<uint8_t>(row, row + expected.image[y].size()), expected.image[y])
                << "row " << y;
            if (c.extras != 0) {
                const uint8_t* a = alpha + y * jpx.jpxAlphaStride;
                EXPECT_EQ(std::vector<uint8_t>(a, a + expected.alpha[y].size()), expected.alpha[y])
                    << "alpha row " << y;
            }
        }
        // A second call after completion stores nothing and succeeds.
        uint8_t* write = jpx.jpxImageBuffer.write;
        EXPECT_EQ(JPXVwStreamReadFunc(instance.io(), SelectImage, instance.proc.get()), 0);
        EXPECT_EQ(jpx.jpxImageBuffer.write, write);
        JPXVwStreamCloseFunc(instance.io(), instance.proc.get());
    }
    EXPECT_EQ(host::CurrentMemoryStats().liveBlocks, before.liveBlocks);
    EXPECT_EQ(host::JasperLiveObjects(), objectsBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Decisions,
    ::testing::Values(
        DecisionCase{"Gray1", Recipe(1, 1, raw, 0), FamilyGray, 4, 1, 0, 1, 1, 1, 0, false},
        DecisionCase{"Gray8", Recipe(1, 8, jp2, EnumGreyscale), FamilyGray, 2, 8, 0, 8, 1, 8, 0,
                     false},
        DecisionCase{"Gray12WidenedTo16", Recipe(1, 12, jp2, EnumGreyscale), FamilyGray, 2, 16, 0,
                     16, 1, 16, 0, false},
        DecisionCase{"Gray16", Recipe(1, 16, jp2, EnumGreyscale), FamilyGray, 2, 16, 0, 16, 1, 16,
                     0, false},
        DecisionCase{"GrayAlpha", WithOpacity(Recipe(2, 8, jp2, EnumGreyscale)), FamilyGray, 2, 8,
                     0x1020, 8, 1, 8, 1, false},
        DecisionCase{"Rgb8", Recipe(3, 8, jp2, EnumSrgb), FamilyRgb, 32, 24, 0, 24, 3, 8, 0, false},
        DecisionCase{"Rgb16", Recipe(3, 16, jp2, EnumSrgb), FamilyRgb, 32, 24, 0, 24, 3, 8, 0,
                     false},
        DecisionCase{"Rgba", WithOpacity(Recipe(4, 8, jp2, EnumSrgb)), FamilyRgb, 32, 24, 0x1001,
                     24, 3, 8, 1, false},
        DecisionCase{"RgbaFourBitKeepsItsAlpha", WithOpacity(Recipe(4, 4, jp2, EnumSrgb)),
                     FamilyRgb, 32, 24, 0x1001, 24, 3, 8, 1, false},
        // A picture has one alpha: of the components past a named space's, the first is its
        // opacity, unless channel definitions say which.
        DecisionCase{"RgbThreeExtraThreeBitKeepsOne", Recipe(6, 3, jp2, EnumSrgb), FamilyRgb, 32,
                     24, 0x1001, 24, 3, 8, 1, false},
        DecisionCase{"RgbTwoExtraKeepsOne", Recipe(5, 8, jp2, EnumSrgb), FamilyRgb, 32, 24, 0x1001,
                     24, 3, 8, 1, false},
        DecisionCase{"RgbThreeExtraKeepsOne", Recipe(6, 8, jp2, EnumSrgb), FamilyRgb, 32, 24,
                     0x1001, 24, 3, 8, 1, false},
        DecisionCase{"RgbOpacityAndUnspecified", WithChannels(5, {{3, 1, 0}, {4, 0xFFFF, 0}}),
                     FamilyRgb, 32, 24, 0x1001, 24, 3, 8, 1, false},
        DecisionCase{"RgbUnspecifiedThenOpacity",
                     WithChannels(5, {{3, 0xFFFF, 0}, {4, 1, 0}}),
                     FamilyRgb,
                     32,
                     24,
                     0x1001,
                     24,
                     3,
                     8,
                     1,
                     false,
                     {0, 1, 2, 4}},
        DecisionCase{"RgbAndUnspecifiedIsOpaque", WithChannels(4, {{3, 0xFFFF, 0}}), FamilyRgb, 32,
                     24, 0, 24, 3, 8, 0, false},
        DecisionCase{"OpacityFirst",
                     WithChannels(4, {{0, 1, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}}),
                     FamilyRgb,
                     32,
                     24,
                     0x1001,
                     24,
                     3,
                     8,
                     1,
                     false,
                     {1, 2, 3, 0}},
        DecisionCase{"GrayOpacityAndUnspecified",
                     WithChannels(3, {{0, 0, 1}, {1, 1, 0}, {2, 0xFFFF, 0}}, EnumGreyscale),
                     FamilyGray, 2, 8, 0x1020, 8, 1, 8, 1, false},
        // Unnamed components keep the table's row for six.
        DecisionCase{"SixUnnamedUnderRgb", Recipe(6, 8, raw, 0), FamilyRgb, 32, 24, 0x1002, 24, 3,
                     8, 3, false},
        DecisionCase{"FourUnnamedUnderCmyk", Recipe(4, 8, raw, 0), FamilyCmyk, 16, 24, 0, 32, 4, 8,
                     0, false},
        // CMYK's fifth component is its opacity, held apart from the 32-bit CMYK rows.
        DecisionCase{"CmykAndOpacity", WithOpacity(Recipe(5, 8, jp2, EnumCmyk)), FamilyCmyk, 16, 24,
                     0x1004, 32, 4, 8, 1, false},
        DecisionCase{"CmykAndOpacity16", WithOpacity(Recipe(5, 16, jp2, EnumCmyk)), FamilyCmyk, 16,
                     24, 0x1004, 32, 4, 8, 1, false},
        DecisionCase{"CmykFiveWithoutChannelDefinitions", Recipe(5, 8, jp2, EnumCmyk), FamilyCmyk,
                     16, 24, 0x1004, 32, 4, 8, 1, false},
        DecisionCase{"FourUnnamedUnderRgb", Recipe(4, 8, raw, 0), FamilyRgb, 32, 24, 0x1001, 24, 3,
                     8, 1, false},
        DecisionCase{"SyccSubsampled", Recipe(3, 8, jp2, EnumSycc, {1, 2, 2}), FamilyRgb, 32, 24, 0,
                     24, 3, 8, 0, true},
        // Without colour information, subsampled chroma is YCbCr, anything else RGB.
        DecisionCase{"Chroma422TenBitCodestreamIsYcbcr", Chroma422(Recipe(3, 10, raw, 0)),
                     FamilyRgb, 32, 24, 0, 24, 3, 8, 0, true},
        DecisionCase{"Chroma420Method4IsYcbcr", WithMethod4(Recipe(3, 8, jp2, 0, {1, 2, 2})),
                     FamilyRgb, 32, 24, 0, 24, 3, 8, 0, true},
        DecisionCase{"OneSubsampledCodestreamIsRgb", Recipe(3, 8, raw, 0, {1, 1, 2}), FamilyRgb, 32,
                     24, 0, 24, 3, 8, 0, false},
        // An unusable colour box leaves the components to their count: gray and opacity, RGB and
        // opacity.
        DecisionCase{"RestrictedProfileOverTwoIsGrayAndOpacity",
                     WithRestrictedProfile(Recipe(2, 8, jp2, 0)), FamilyGray, 2, 8, 0x1020, 8, 1, 8,
                     1, false},
        DecisionCase{"Method4OverTwoIsGrayAndOpacity", WithMethod4(Recipe(2, 8, jp2, EnumSrgb)),
                     FamilyGray, 2, 8, 0x1020, 8, 1, 8, 1, false},
        DecisionCase{"RestrictedProfileOverFourIsRgbAndOpacity",
                     WithRestrictedProfile(Recipe(4, 8, jp2, 0)), FamilyRgb, 32, 24, 0x1001, 24, 3,
                     8, 1, false},
        DecisionCase{"Method4OverThreeIsRgb", WithMethod4(Recipe(3, 8, jp2, EnumSrgb)), FamilyRgb,
                     32, 24, 0, 24, 3, 8, 0, false},
        DecisionCase{"IccRgb", WithIcc(Recipe(3, 8, jp2, 0), SrgbProfile()), FamilyIccBased, 32, 24,
                     0, 24, 3, 8, 0, false},
        DecisionCase{"IccRgbFourBitConverts", WithIcc(Recipe(3, 4, jp2, 0), SrgbProfile()),
                     FamilyIccBased, 32, 24, 0, 24, 3, 8, 0, true},
        DecisionCase{"IccGray", WithIcc(Recipe(1, 8, jp2, 0), GrayProfile()), FamilyIccBased, 2, 8,
                     0, 8, 1, 8, 0, false},
        DecisionCase{"Lab", Recipe(3, 8, jp2, EnumCieLab), FamilyLab, 32, 24, 0, 24, 3, 8, 0, true},
        // A converted image keeps its opacity.
        DecisionCase{"LabAndOpacity", WithOpacity(Recipe(4, 8, jp2, EnumCieLab)), FamilyRgb, 32, 24,
                     0x1001, 24, 3, 8, 1, true},
        DecisionCase{"SyccAndOpacity", WithOpacity(Recipe(4, 8, jp2, EnumSycc)), FamilyRgb, 32, 24,
                     0x1001, 24, 3, 8, 1, true},
        // Rows of tiles decoded as the rows are asked for give the same rows; a conversion
        // decodes the tiles whole.
        DecisionCase{"TiledGray8", Tiled(Recipe(1, 8, raw, 0), 5), FamilyGray, 2, 8, 0, 8, 1, 8, 0,
                     false},
        DecisionCase{"TiledRgb16", Tiled(Recipe(3, 16, jp2, EnumSrgb), 3), FamilyRgb, 32, 24, 0, 24,
                     3, 8, 0, false},
        DecisionCase{"TiledOpacityFirst",
                     Tiled(WithChannels(4, {{0, 1, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}})),
                     FamilyRgb,
                     32,
                     24,
                     0x1001,
                     24,
                     3,
                     8,
                     1,
                     false,
                     {1, 2, 3, 0}},
        DecisionCase{"TiledCmykAndOpacity", Tiled(WithOpacity(Recipe(5, 8, jp2, EnumCmyk))),
                     FamilyCmyk, 16, 24, 0x1004, 32, 4, 8, 1, false},
        DecisionCase{"TiledRgbFourBitConverts", Tiled(Recipe(3, 4, jp2, EnumSrgb)), FamilyRgb, 32,
                     24, 0, 24, 3, 8, 0, true},
        DecisionCase{"Xyz", WithIcc(Recipe(3, 16, jp2, 0), XyzProfile()), FamilyIccBased, 32, 24, 0,
                     24, 3, 8, 0, true}),
    [](const auto& param) { return param.param.name; });

// Component 0 subsampled by 5 and the image starting at (1, 2): its 3 × 1 samples times the step
// make 15 × 5, short of the 18 × 7 image. The image's own size counts; grid column X takes sample
// X / 5 counted from the component's first (1), the columns before it the first sample.
TEST(JpxSetup, ASubsampledComponentThatFallsShortOfTheImageStillFillsIt) {
    Jpeg2000Recipe recipe = MakeRecipe(18, 7, 1, 8, raw, 0, {5});
    recipe.x0 = 1;
    recipe.y0 = 2;
    const Jpeg2000Fixture fixture = MakeJpeg2000(recipe);
    const Jpeg2000Reference reference = DecodeReference(fixture.bytes);
    const Jpeg2000Component& comp = reference.components[0];
    ASSERT_EQ(comp.width, 3u);
    ASSERT_EQ(comp.height, 1u);
    JpxInstance instance(fixture.bytes, FamilyGray);
    ASSERT_EQ(JPXVwStreamSectionFunc(instance.io(), SelectImage, instance.proc.get()), 0);
    EXPECT_EQ(instance.header()[2], 18u);
    EXPECT_EQ(instance.header()[3], 7u);
    ASSERT_EQ(JPXVwStreamReadFunc(instance.io(), SelectImage, instance.proc.get()), 0);
    JpxState& jpx = instance.jpx();
    const auto* image = reinterpret_cast<const uint8_t*>(jpx.jpxImageBuffer.handle);
    for (uint32_t y = 0; y < 7; ++y) {
        for (uint32_t x = 0; x < 18; ++x) {
            const uint32_t column = std::max((x + 1) / 5, 1u) - 1;
            ASSERT_EQ(image[y * jpx.jpxImageStride + x], comp.samples[column]) << x << ", " << y;
        }
    }
    JPXVwStreamCloseFunc(instance.io(), instance.proc.get());
}

TEST(JpxSetup, RefusesOtherSelectorsWithoutTouchingAnything) {
    JpxInstance instance(MakeJpeg2000(Recipe(3, 8, jp2, EnumSrgb)).bytes);
    instance.jpx().jpxHeader[0][0] = 77;
    EXPECT_EQ(JPXVwStreamSectionFunc(instance.io(), SelectJbig2Mask, instance.proc.get()), 15);
    EXPECT_EQ(JPXVwStreamReadFunc(instance.io(), SelectJbig2Mask, instance.proc.get()), 15);
    EXPECT_EQ(instance.jpx().jpxHeader[0][0], 77u);
    EXPECT_TRUE(instance.data->reads().empty());
}

// A colour box that names more channels than there are components cannot be used: a single
// component under an sRGB box is gray, as OpenJPEG's own tool reads it (it would otherwise be an
// RGB image of 8 bits in all, which cannot be delivered).
TEST(JpxSetup, AnSrgbBoxOverOneComponentIsIgnored) {
    JpxInstance instance(MakeJpeg2000(Recipe(1, 8, jp2, EnumSrgb)).bytes);
    EXPECT_EQ(JPXVwStreamSectionFunc(instance.io(), SelectImage, instance.proc.get()), 0);
    EXPECT_EQ(instance.header()[1], 2u);
    EXPECT_EQ(instance.header()[6], 8u);
    JPXVwStreamCloseFunc(instance.io(), instance.proc.get());
}

TEST(JpxSetup, CorruptAndTruncatedDataGiveStatus9AMessageAndNoLeak) {
    const Jpeg2000Fixture fixture = MakeJpeg2000(Recipe(3, 8, jp2, EnumSrgb));
    std::vector<std::vector<uint8_t>> inputs;
    for (std::size_t cut : {std::size_t{30}, std::size_t{100}, fixture.bytes.size() / 2}) {
        inputs.emplace_back(fixture.bytes.begin(), fixture.bytes.begin() + cut);
    }
    std::vector<uint8_t> scrambled = fixture.bytes;
    for (std::size_t i = 90; i < scrambled.size(); i += 2) {
        scrambled[i] = static_cast<uint8_t>(scrambled[i] * 7 + 3);
    }
    inputs.push_back(scrambled);
    inputs.push_back({'n', 'o', 't', ' ', 'j', 'p', 'x'});
    const host::MemoryStats before = host::CurrentMemoryStats();
    const long objectsBefore = host::JasperLiveObjects();
    for (const auto& input : inputs) {
        std::string messages;
        host::SetJasperMessageSink([&](std::string_view text) { messages += text; });
        JpxInstance instance(input);
        const NeldStatus status =
            JPXVwStreamSectionFunc(instance.io(), SelectImage, instance.proc.get());
        if (status == 0) {
            // Half a codestream can decode with missing tiles; the rows then still come.
            EXPECT_EQ(input.size(), fixture.bytes.size() / 2);
            JPXVwStreamReadFunc(instance.io(), SelectImage, instance.proc.get());
        } else {
            EXPECT_EQ(status, 9) << input.size() << " bytes";
            EXPECT_FALSE(messages.empty()) << input.size() << " bytes";
        }
        JPXVwStreamCloseFunc(instance.io(), instance.proc.get());
        host::SetJasperMessageSink({});
    }
    EXPECT_EQ(host::CurrentMemoryStats().liveBlocks, before.liveBlocks);
    EXPECT_EQ(host::JasperLiveObjects(), objectsBefore);
}

TEST(JpxSetup, AllocationAndLockFailuresGive13And18AndLeakNothing) {
    const Jpeg2000Fixture fixture = MakeJpeg2000(WithOpacity(Recipe(4, 8, jp2, EnumSrgb)));
    const host::MemoryStats before = host::CurrentMemoryStats();
    struct Fault {
        int alloc, lock;
        NeldStatus status;
    };
    for (const Fault f : {Fault{1, 0, 13}, Fault{2, 0, 13}, Fault{0, 1, 18}, Fault{0, 2, 18}}) {
        JpxInstance instance(fixture.bytes);
        if (f.alloc) {
            host::FailAllocation(static_cast<uint64_t>(f.alloc));
        } else {
            host::FailLock(static_cast<uint64_t>(f.lock));
        }
        EXPECT_EQ(JPXVwStreamSectionFunc(instance.io(), SelectImage, instance.proc.get()),
                  f.status);
        host::ClearMemoryFaults();
        JPXVwStreamCloseFunc(instance.io(), instance.proc.get());
    }
    EXPECT_EQ(host::CurrentMemoryStats().liveBlocks, before.liveBlocks);
}

TEST(JpxRows, RepeatedSetUpReplacesTheSlotsContents) {
    const Jpeg2000Fixture first = MakeJpeg2000(Recipe(3, 8, jp2, EnumSrgb));
    const host::MemoryStats before = host::CurrentMemoryStats();
    const long objectsBefore = host::JasperLiveObjects();
    {
        JpxInstance instance(first.bytes);
        ASSERT_EQ(JPXVwStreamSectionFunc(instance.io(), SelectImage, instance.proc.get()), 0);
        ASSERT_EQ(JPXVwStreamSectionFunc(instance.io(), SelectImage, instance.proc.get()), 0);
        EXPECT_EQ(JPXVwStreamReadFunc(instance.io(), SelectImage, instance.proc.get()), 0);
        JPXVwStreamCloseFunc(instance.io(), instance.proc.get());
    }
    EXPECT_EQ(host::CurrentMemoryStats().liveBlocks, before.liveBlocks);
    EXPECT_EQ(host::JasperLiveObjects(), objectsBefore);
}

TEST(JpxRows, MaskSlotStoresPackedRows) {
    const Jpeg2000Fixture fixture = MakeJpeg2000(Recipe(1, 8, jp2, EnumGreyscale));
    JpxInstance instance(fixture.bytes);
    ASSERT_EQ(JPXVwStreamSectionFunc(instance.io(), SelectMask, instance.proc.get()), 0);
    ASSERT_EQ(JPXVwStreamReadFunc(instance.io(), SelectMask, instance.proc.get()), 0);
    const ExpectedRows expected = Expect(DecodeReference(fixture.bytes).components, W, H, 1, 8, 0);
    const auto* mask = reinterpret_cast<const uint8_t*>(instance.jpx().jpxMaskBuffer.handle);
    for (uint32_t y = 0; y < H; ++y) {
        EXPECT_EQ(std::vector<uint8_t>(mask + y * W, mask + (y + 1) * W), expected.image[y]);
    }
    EXPECT_EQ(instance.jpx().jpxImageBuffer.handle, 0u);
    JPXVwStreamCloseFunc(instance.io(), instance.proc.get());
}

TEST(JpxRows, MaskWithExtraComponentsIsRefused) {
    JpxInstance instance(MakeJpeg2000(WithOpacity(Recipe(2, 8, jp2, EnumGreyscale))).bytes);
    EXPECT_EQ(JPXVwStreamSectionFunc(instance.io(), SelectMask, instance.proc.get()), 9);
    JPXVwStreamCloseFunc(instance.io(), instance.proc.get());
}

TEST(JpxRows, VerticallySubsampledBandsAndBandBufferFailure) {
    // Green and blue every third row and column: bands of three rows.
    const Jpeg2000Fixture fixture = MakeJpeg2000(Recipe(3, 8, jp2, EnumSrgb, {1, 3, 3}));
    JpxInstance instance(fixture.bytes);
    ASSERT_EQ(JPXVwStreamSectionFunc(instance.io(), SelectImage, instance.proc.get()), 0);
    host::FailAllocation(1);
    EXPECT_EQ(JPXVwStreamReadFunc(instance.io(), SelectImage, instance.proc.get()), 13);
    host::ClearMemoryFaults();
    EXPECT_EQ(instance.jpx().jpxNextRow[0], 0);
    ASSERT_EQ(JPXVwStreamReadFunc(instance.io(), SelectImage, instance.proc.get()), 0);
    EXPECT_EQ(instance.jpx().jpxBandCapacity, Stride(W, 24) * 3);
    const ExpectedRows expected = Expect(DecodeReference(fixture.bytes).components, W, H, 3, 8, 0);
    const auto* image = reinterpret_cast<const uint8_t*>(instance.jpx().jpxImageBuffer.handle);
    for (uint32_t y = 0; y < H; ++y) {
        const uint8_t* row = image + y * Stride(W, 24);
        EXPECT_EQ(std::vector<uint8_t>(row, row + 3 * W), expected.image[y]) << "row " << y;
    }
    JPXVwStreamCloseFunc(instance.io(), instance.proc.get());
}

TEST(JpxRows, CloseWithNothingAllocatedDoesNothing) {
    auto proc = std::make_unique<FilterProc>();
    const host::MemoryStats before = host::CurrentMemoryStats();
    JPXVwStreamCloseFunc(nullptr, proc.get());
    EXPECT_EQ(host::CurrentMemoryStats().liveBlocks, before.liveBlocks);
}

} // namespace
} // namespace neld::testing

namespace neld::testing {
namespace {

TEST(JpxRows, AlphaBandHoldsWholeAlphaRowsOfEveryBandRow) {
    // 21 columns of alpha every second row: bands of two rows whose alpha rows are 24 bytes
    // apart, more than 21 × 2 rounded up to a multiple of 4.
    constexpr uint32_t width = 21, height = 9;
    const Jpeg2000Fixture fixture = MakeJpeg2000(
        WithOpacity(MakeRecipe(width, height, 4, 8, Container::Jp2, EnumSrgb, {1, 1, 1, 2})));
    JpxInstance instance(fixture.bytes);
    ASSERT_EQ(JPXVwStreamSectionFunc(instance.io(), SelectImage, instance.proc.get()), 0);
    ASSERT_EQ(instance.header()[10], 0x1001u);
    ASSERT_EQ(JPXVwStreamReadFunc(instance.io(), SelectImage, instance.proc.get()), 0);
    EXPECT_GE(instance.jpx().jpxAlphaBandCapacity, 24u * 2);
    const ExpectedRows expected =
        Expect(DecodeReference(fixture.bytes).components, width, height, 3, 8, 1);
    const auto* alpha = reinterpret_cast<const uint8_t*>(instance.jpx().jpxAlphaBuffer.handle);
    for (uint32_t y = 0; y < height; ++y) {
        EXPECT_EQ(std::vector<uint8_t>(alpha + y * 24, alpha + y * 24 + width), expected.alpha[y])
            << "row " << y;
    }
    JPXVwStreamCloseFunc(instance.io(), instance.proc.get());
}

} // namespace
} // namespace neld::testing

namespace neld::testing {
namespace {

TEST(JpxRows, AFailedRowKeepsItsPlaceAndALaterCallCompletesItsBand) {
    // Green and blue every second row: bands of two rows. Row 4, the first of its band, fails
    // once; the second call unpacks it again into the band before row 5 but stores only rows
    // 5 on, each at its own place.
    const Jpeg2000Fixture fixture = MakeJpeg2000(Recipe(3, 8, jp2, EnumSrgb, {1, 2, 2}));
    JpxInstance instance(fixture.bytes);
    ASSERT_EQ(JPXVwStreamSectionFunc(instance.io(), SelectImage, instance.proc.get()), 0);
    std::vector<long> asked;
    bool failedOnce = false;
    host::FailJasperScanlines([&](long row) {
        asked.push_back(row);
        if (row == 4 && !failedOnce) {
            failedOnce = true;
            return true;
        }
        return false;
    });
    EXPECT_EQ(JPXVwStreamReadFunc(instance.io(), SelectImage, instance.proc.get()), 0xFFFF);
    EXPECT_EQ(instance.jpx().jpxNextRow[0], 5);
    EXPECT_EQ(JPXVwStreamReadFunc(instance.io(), SelectImage, instance.proc.get()), 0);
    host::FailJasperScanlines({});
    EXPECT_EQ(asked, (std::vector<long>{0, 1, 2, 3, 4, 4, 5, 6, 7, 8, 9, 10}));

    const ExpectedRows expected = Expect(DecodeReference(fixture.bytes).components, W, H, 3, 8, 0);
    const auto* image = reinterpret_cast<const uint8_t*>(instance.jpx().jpxImageBuffer.handle);
    for (uint32_t y = 0; y < H; ++y) {
        const uint8_t* row = image + y * Stride(W, 24);
        const std::vector<uint8_t> want =
            y == 4 ? std::vector<uint8_t>(3 * W, 0) : expected.image[y];
        EXPECT_EQ(std::vector<uint8_t>(row, row + 3 * W), want) << "row " << y;
    }
    JPXVwStreamCloseFunc(instance.io(), instance.proc.get());
}

} // namespace
} // namespace neld::testing

namespace neld::testing {
namespace {

// A tiled image whose last row of tiles cannot be decoded (its last tile-part's start of data
// replaced by bytes that are no marker): the set-up takes the header, the rows of the rows of
// tiles before it come, and the first row of the damaged band fails with a message naming the
// tile; so do the rows after it, on a later call. Nothing leaks.
TEST(JpxRows, ADamagedTileFurtherOnFailsItsRowsWithAReason) {
    Jpeg2000Recipe recipe = MakeRecipe(W, 20, 1, 8, Container::Codestream, 0);
    recipe.tileSize = 8;
    Jpeg2000Fixture fixture = MakeJpeg2000(recipe);
    std::vector<uint8_t>& bytes = fixture.bytes;
    const uint8_t sot[] = {0xff, 0x90, 0x00, 0x0a};
    const auto last = std::find_end(bytes.begin(), bytes.end(), std::begin(sot), std::end(sot));
    ASSERT_NE(last, bytes.end());
    const uint8_t sod[] = {0xff, 0x93};
    const auto data = std::search(last, bytes.end(), std::begin(sod), std::end(sod));
    ASSERT_NE(data, bytes.end());
    data[0] = 0x12;
    data[1] = 0x34;

    const host::MemoryStats before = host::CurrentMemoryStats();
    const long objectsBefore = host::JasperLiveObjects();
    std::string messages;
    host::SetJasperMessageSink([&](std::string_view text) { messages += text; });
    {
        JpxInstance instance(bytes, FamilyGray);
        ASSERT_EQ(JPXVwStreamSectionFunc(instance.io(), SelectImage, instance.proc.get()), 0);
        EXPECT_NE(JPXVwStreamReadFunc(instance.io(), SelectImage, instance.proc.get()) & 0xFFFF, 0);
        EXPECT_EQ(instance.jpx().jpxNextRow[0], 17); // rows 0-15 came, row 16 failed
        // The reason comes first, before what OpenJPEG said on the way.
        EXPECT_EQ(messages.find("jpeg2000: cannot read the header of tile 9 of 9"), 0u) << messages;
        EXPECT_NE(JPXVwStreamReadFunc(instance.io(), SelectImage, instance.proc.get()) & 0xFFFF, 0);
        EXPECT_EQ(instance.jpx().jpxNextRow[0], 18);

        const std::vector<Jpeg2000Component> reference = {fixture.components[0]};
        const ExpectedRows expected = Expect(reference, W, 20, 1, 8, 0);
        const auto* image = reinterpret_cast<const uint8_t*>(instance.jpx().jpxImageBuffer.handle);
        for (uint32_t y = 0; y < 20; ++y) {
            const uint8_t* row = image + y * Stride(W, 8);
            // The rows never stored are cleared, not left as the allocator gave them.
            const std::vector<uint8_t> want = y < 16 ? expected.image[y] : std::vector<uint8_t>(W);
            EXPECT_EQ(std::vector<uint8_t>(row, row + W), want) << "row " << y;
        }
        JPXVwStreamCloseFunc(instance.io(), instance.proc.get());
    }
    host::SetJasperMessageSink({});
    EXPECT_EQ(host::CurrentMemoryStats().liveBlocks, before.liveBlocks);
    EXPECT_EQ(host::JasperLiveObjects(), objectsBefore);
}

} // namespace
} // namespace neld::testing
