/*
 * Checks the conversion of decoded JPEG 2000 pictures to sRGB through the JasPer interface. Most
 * tests describe a small picture in a recipe, encode it and convert it with ConvertToSrgb. The
 * expected colours come from a reference decode of the same bytes, worked out by formula or by
 * Little CMS directly, and ExpectPixels compares the two sides pixel by pixel. The gray test has
 * no expected side and asks only for neutral colours. The last two tests look at the memory a
 * conversion takes and at what a refused one leaves behind.
 */
#include "host/jasper/memory_source.h"
#include "host/jasper/messages.h"
#include "host/jasper/testing/jpeg2000_fixtures.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <malloc.h>

#include <cmath>
#include <functional>

namespace neld::testing {
namespace {

// Both are odd, so that chroma at a step of 2 ends in a sample covering a single column or row: x
// = 16 reads chroma column 8, the ninth.
constexpr uint32_t width = 17, height = 9;

Jpeg2000Recipe Recipe(uint32_t components, uint32_t precision, uint32_t space) {
    return MakeRecipe(width, height, components, precision, Container::Jp2, space);
}

// Plain ints rather than bytes, so that the differences taken in ExpectPixels can go negative.
struct Rgb {
    int r, g, b;
};

// Converts through the JasPer interface and checks the shape of the result.
std::vector<Rgb> ConvertToSrgb(const Jpeg2000Fixture& fixture) {
    jas_image_t* image = DecodeBytes(fixture.bytes);
    EXPECT_NE(image, nullptr);
    // ASSERT_* cannot be used in a function that returns a value, so the failure is recorded above
    // and an empty vector returned, which ExpectPixels then rejects by its size.
    if (!image) {
        return {};
    }
    jas_cmprof_t* srgb = jas_cmprof_createfromclrspc(JAS_CLRSPC_SRGB);
    // The perceptual intent matches the one ToSrgb passes to Little CMS; with different intents
    // the two sides would not be comparable.
    jas_image_t* converted = jas_image_chclrspc(image, srgb, JAS_CMXFORM_INTENT_PER);
    jas_cmprof_destroy(srgb);
    // The profile and the source image both go before a single converted sample is read, so the
    // result has to stand without them.
    jas_image_destroy(image);
    EXPECT_NE(converted, nullptr);
    if (!converted) {
        return {};
    }
    EXPECT_EQ(jas_image_clrspc(converted), JAS_CLRSPC_SRGB);
    EXPECT_EQ(jas_image_numcmpts(converted), 3u);
    std::vector<Rgb> pixels(width * height);
    const std::vector<std::vector<int32_t>> samples = ConvertedSamples(converted);
    EXPECT_EQ(samples.size(), 3u);
    for (unsigned c = 0; c < 3; ++c) {
        EXPECT_EQ(jas_image_cmptprec(converted, c), 8u);
        // A step of 1 and the full size hold for every component, also where the source had
        // subsampled chroma: the conversion has to bring it up to the full grid.
        EXPECT_EQ(jas_image_cmpthstep(converted, c), 1);
        EXPECT_EQ(jas_image_cmptwidth(converted, c), width);
        EXPECT_EQ(jas_image_cmptheight(converted, c), height);
    }
    // The size check in the condition keeps the indexing in range when the expectation above has
    // failed; the pixels then stay zero.
    for (std::size_t i = 0; i < pixels.size() && samples.size() == 3; ++i) {
        pixels[i] = {samples[0][i], samples[1][i], samples[2][i]};
    }
    jas_image_destroy(converted);
    return pixels;
}

int Sample(const Jpeg2000Reference& ref, unsigned c, uint32_t x, uint32_t y) {
    const Jpeg2000Component& comp = ref.components[c];
    // Repeats the nearest stored sample without interpolating. With steps of 2 and a component 9
    // wide, x = 5, y = 3 gives (3 / 2) * 9 + 5 / 2 = 11.
    return comp.samples[(y / comp.dy) * comp.width + x / comp.dx];
}

void ExpectPixels(const std::vector<Rgb>& got, const std::function<Rgb(uint32_t, uint32_t)>& want,
                  int tolerance) {
    // Must stop here on a mismatch, as the loops below index got for the whole picture.
    ASSERT_EQ(got.size(), width * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const Rgb g = got[y * width + x], w = want(x, y);
            EXPECT_LE(std::abs(g.r - w.r), tolerance) << x << "," << y;
            EXPECT_LE(std::abs(g.g - w.g), tolerance) << x << "," << y;
            EXPECT_LE(std::abs(g.b - w.b), tolerance) << x << "," << y;
        }
    }
}

// Little CMS straight on the reference samples, as the expected side.
class ToSrgb {
public:
    // Takes over the input profile and closes it in the destructor, so callers can pass a freshly
    // created one.
    ToSrgb(cmsHPROFILE input, cmsUInt32Number format)
        : input_(input), srgb_(cmsCreate_sRGBProfile()),
          transform_(cmsCreateTransform(input, format, srgb_, TYPE_RGB_8, INTENT_PERCEPTUAL, 0)) {}
    ~ToSrgb() {
        cmsDeleteTransform(transform_);
        cmsCloseProfile(srgb_);
        cmsCloseProfile(input_);
    }
    // A copy would delete the same transform and close the same profiles a second time.
    ToSrgb(const ToSrgb&) = delete;
    ToSrgb& operator=(const ToSrgb&) = delete;
    // The pixel must be laid out as the format given to the constructor says; the untyped pointer
    // lets nothing check it.
    Rgb operator()(const void* pixel) const {
        uint8_t out[3];
        cmsDoTransform(transform_, pixel, out, 1);
        return {out[0], out[1], out[2]};
    }

private:
    cmsHPROFILE input_;
    // Has to stay declared before transform_: members are initialised in this order, and the
    // transform is created from srgb_.
    cmsHPROFILE srgb_;
    cmsHTRANSFORM transform_;
};

TEST(JasperColour, SyccWithSubsampledChromaByTheSyccEquations) {
    Jpeg2000Recipe recipe = Recipe(3, 8, EnumSycc);
    // Luma at full resolution, both chroma components halved on each axis.
    recipe.dx = {1, 2, 2};
    recipe.dy = {1, 2, 2};
    const Jpeg2000Fixture fixture = MakeJpeg2000(recipe);
    const Jpeg2000Reference ref = DecodeReference(fixture.bytes);
    ExpectPixels(
        ConvertToSrgb(fixture),
        [&](uint32_t x, uint32_t y) {
            // Chroma is centred on 128. With luma 100 and a Cr sample of 228, cr is 100 and red is
            // 100 + 140.2, rounded to 240; with luma 200 it would be 340.2, clamped to 255. The
            // zero tolerance asks the conversion to round the same way.
            const double yy = Sample(ref, 0, x, y), cb = Sample(ref, 1, x, y) - 128.0,
                         cr = Sample(ref, 2, x, y) - 128.0;
            auto clamp = [](double v) {
                return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
            };
            return Rgb{clamp(yy + 1.402 * cr), clamp(yy - 0.344136 * cb - 0.714136 * cr),
                       clamp(yy + 1.772 * cb)};
        },
        0);
}

TEST(JasperColour, EnumeratedLabWithTheColourBoxDefaults) {
    const Jpeg2000Fixture fixture = MakeJpeg2000(Recipe(3, 8, EnumCieLab));
    const Jpeg2000Reference ref = DecodeReference(fixture.bytes);
    const ToSrgb fromLab(cmsCreateLab4Profile(nullptr), TYPE_Lab_DBL);
    ExpectPixels(
        ConvertToSrgb(fixture),
        [&](uint32_t x, uint32_t y) {
            // L* over 0..100, a* over 170 around 128, b* over 200 around 96.
            const cmsCIELab v{Sample(ref, 0, x, y) * 100.0 / 255,
                              (Sample(ref, 1, x, y) - 128.0) * 170 / 255,
                              (Sample(ref, 2, x, y) - 96.0) * 200 / 255};
            return fromLab(&v);
        },
        0);
}

TEST(JasperColour, XyzThroughItsIccProfile) {
    Jpeg2000Recipe recipe = Recipe(3, 16, 0);
    recipe.icc = XyzProfile();
    const Jpeg2000Fixture fixture = MakeJpeg2000(recipe);
    const Jpeg2000Reference ref = DecodeReference(fixture.bytes);
    const ToSrgb fromXyz(cmsCreateXYZProfile(), TYPE_XYZ_16);
    ExpectPixels(
        ConvertToSrgb(fixture),
        [&](uint32_t x, uint32_t y) {
            // The 16-bit samples go to Little CMS unscaled, as the TYPE_XYZ_16 codes they already
            // are.
            const uint16_t v[3] = {static_cast<uint16_t>(Sample(ref, 0, x, y)),
                                   static_cast<uint16_t>(Sample(ref, 1, x, y)),
                                   static_cast<uint16_t>(Sample(ref, 2, x, y))};
            return fromXyz(v);
        },
        0);
}

TEST(JasperColour, SrgbIccProfileLeavesColoursAlone) {
    Jpeg2000Recipe recipe = Recipe(3, 4, 0);
    recipe.icc = SrgbProfile();
    const Jpeg2000Fixture fixture = MakeJpeg2000(recipe);
    const Jpeg2000Reference ref = DecodeReference(fixture.bytes);
    ExpectPixels(
        ConvertToSrgb(fixture),
        [&](uint32_t x, uint32_t y) {
            // Four-bit samples widen to eight by 17, since 15 * 17 = 255; a sample of 8 becomes
            // 136. The tolerance of 1 leaves room for rounding on the way through the profile.
            return Rgb{Sample(ref, 0, x, y) * 17, Sample(ref, 1, x, y) * 17,
                       Sample(ref, 2, x, y) * 17};
        },
        1);
}

TEST(JasperColour, GrayIccProfileGivesNeutralColours) {
    Jpeg2000Recipe recipe = Recipe(1, 8, 0);
    recipe.icc = GrayProfile();
    // A failed conversion gives no pixels to loop over, but ConvertToSrgb has recorded the failure
    // by then.
    for (const Rgb& p : ConvertToSrgb(MakeJpeg2000(recipe))) {
        EXPECT_LE(std::abs(p.r - p.g), 1);
        EXPECT_LE(std::abs(p.g - p.b), 1);
    }
}

// A conversion makes its rows as they are asked for, from the samples of the image it came from,
// which may be destroyed first: it holds rows, never a second picture. A tiled image converts the
// rows of its bands of tiles, in turn, to the rows of its whole decode.
TEST(JasperColour, AConversionHoldsRowsNotAPicture) {
    const struct {
        const char* name;
        uint32_t space;
        bool opacity;
    } cases[] = {{"sYCC", EnumSycc, false},
                 {"Lab", EnumCieLab, false},
                 {"sYCC and opacity", EnumSycc, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Jpeg2000Recipe recipe = MakeRecipe(300, 200, c.opacity ? 4 : 3, 8, Container::Jp2, c.space);
        if (c.opacity) {
            recipe = WithOpacity(recipe);
        }
        // 300 x 200 in tiles of 64 makes 5 x 4 tiles, the last column 44 wide and the last row 8
        // high, so partial tiles are covered too.
        recipe.tileSize = 64;
        const Jpeg2000Fixture fixture = MakeJpeg2000(recipe);
        jas_cmprof_t* srgb = jas_cmprof_createfromclrspc(JAS_CLRSPC_SRGB);
        jas_image_t* whole = DecodeBytes(fixture.bytes);
        ASSERT_NE(whole, nullptr);
        // Read after the decode, so that the samples of the source image do not count towards the
        // conversion.
        const std::size_t before = mallinfo2().uordblks;
        jas_image_t* converted = jas_image_chclrspc(whole, srgb, JAS_CMXFORM_INTENT_PER);
        ASSERT_NE(converted, nullptr);
        // A picture of 32-bit samples would be 300 x 200 x 3 x 4 bytes.
        EXPECT_LT(mallinfo2().uordblks - before, std::size_t{64} << 10);
        jas_image_destroy(whole);
        const auto fromWhole = ConvertedSamples(converted);
        jas_image_destroy(converted);

        // The same file again, now from a stream that stays open until the converted rows have
        // been read, even though the banded image is destroyed before that.
        MemorySource source{fixture.bytes};
        jas_stream_t* stream = OpenMemoryStream(source);
        jas_image_t* banded = jas_image_decode(stream, -1, nullptr);
        ASSERT_NE(banded, nullptr);
        converted = jas_image_chclrspc(banded, srgb, JAS_CMXFORM_INTENT_PER);
        ASSERT_NE(converted, nullptr);
        jas_image_destroy(banded);
        EXPECT_EQ(jas_image_numcmpts(converted), c.opacity ? 4u : 3u);
        const auto fromBands = ConvertedSamples(converted);
        jas_image_destroy(converted);
        jas_stream_close(stream);
        jas_cmprof_destroy(srgb);
        // Without this, two empty results would compare equal below.
        ASSERT_EQ(fromWhole.size(), c.opacity ? 4u : 3u);
        EXPECT_EQ(fromWhole, fromBands);
    }
}

TEST(JasperColour, RefusesWhatItCannotConvert) {
    EXPECT_EQ(jas_cmprof_createfromclrspc(JAS_CLRSPC_CIELAB), nullptr);
    const long before = host::JasperLiveObjects();
    jas_image_t* image = DecodeBytes(MakeJpeg2000(Recipe(4, 8, EnumCmyk)).bytes);
    ASSERT_NE(image, nullptr);
    jas_cmprof_t* srgb = jas_cmprof_createfromclrspc(JAS_CLRSPC_SRGB);
    // The CMYK image decodes, but its conversion returns null. The image still belongs to the
    // caller, who destroys it as usual.
    EXPECT_EQ(jas_image_chclrspc(image, srgb, 0), nullptr);
    jas_cmprof_destroy(srgb);
    jas_image_destroy(image);
    // Equal counts show that the refused conversion left no object of its own behind.
    EXPECT_EQ(host::JasperLiveObjects(), before);
}

} // namespace
} // namespace neld::testing
