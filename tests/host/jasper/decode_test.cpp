/*
 * Checks what the JasPer interface reports and delivers when it decodes JPEG 2000 data. Fixtures
 * are encoded from recipes, and the decoded colour space, component layout and samples are
 * compared with a table, with a reference decode and with the samples that were encoded. Other
 * tests patch or cut the encoded bytes, or lower the host's limits, and check whether an image
 * comes back and which messages are sent. The message sink and the limits outlast a single decode,
 * so tests set them around it and put them back; several also compare the count of live objects
 * before and after.
 */
#include "host/jasper/limits.h"
#include "host/jasper/memory_source.h"
#include "host/jasper/messages.h"
#include "host/jasper/testing/jpeg2000_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace neld::testing {
namespace {

Jpeg2000Recipe Recipe(uint32_t components, uint32_t precision, Container container,
                      uint32_t space) {
    return MakeRecipe(21, 13, components, precision, container, space);
}

Jpeg2000Recipe Subsampled(Jpeg2000Recipe recipe) {
    // Halves the second and third components on both axes: of a 21 x 13 picture, their planes are
    // 11 x 7.
    recipe.dx = recipe.dy = {1, 2, 2};
    return recipe;
}

struct ColourSpaceCase {
    const char* name;
    Jpeg2000Recipe recipe;
    // The number jas_image_clrspc has to return, written out instead of the JAS_CLRSPC_* names, so
    // that a wrong constant in the header would show up here.
    int clrspc;
    int opacityComponent; // -1: none
    // Whether the image still carries a profile after decoding. Of the ICC cases only XYZ does, as
    // the gray and RGB profiles have been applied by then.
    bool hasProfile;
    // Zero means as many as the recipe has. RgbTwoExtra sets 4: of its five components, the three
    // colours and one alpha are delivered.
    unsigned delivered = 0; // components of the image, when fewer than the file's
};

Jpeg2000Recipe WithIcc(Jpeg2000Recipe recipe, std::vector<uint8_t> icc) {
    recipe.icc = std::move(icc);
    return recipe;
}

const Container jp2 = Container::Jp2;
const Container raw = Container::Codestream;

std::vector<ColourSpaceCase> Cases() {
    // A bare codestream has no colour box, so its space follows from the number of components
    // alone: one gives 0x301, three give 0x401 and four give 0x4000, the same number a CMYK box
    // gets.
    return {
        {"Gray8", Recipe(1, 8, jp2, EnumGreyscale), 0x301, -1, false},
        {"Gray1Codestream", Recipe(1, 1, raw, 0), 0x301, -1, false},
        {"Gray16", Recipe(1, 16, jp2, EnumGreyscale), 0x301, -1, false},
        {"GrayAlpha", WithOpacity(Recipe(2, 8, jp2, EnumGreyscale)), 0x301, 1, false},
        {"Rgb8", Recipe(3, 8, jp2, EnumSrgb), 0x401, -1, false},
        {"Rgb8Codestream", Recipe(3, 8, raw, 0), 0x401, -1, false},
        {"Rgb16", Recipe(3, 16, jp2, EnumSrgb), 0x401, -1, false},
        {"Rgba", WithOpacity(Recipe(4, 8, jp2, EnumSrgb)), 0x401, 3, false},
        // One alpha: the first of the components past the space's.
        {"RgbTwoExtra", Recipe(5, 8, jp2, EnumSrgb), 0x401, 3, false, 4},
        {"CmykAndOpacity", WithOpacity(Recipe(5, 8, jp2, EnumCmyk)), 0x4000, 4, false},
        {"FourCodestream", Recipe(4, 8, raw, 0), 0x4000, -1, false},
        {"CmykBox", Recipe(4, 8, jp2, EnumCmyk), 0x4000, -1, false},
        {"SyccSubsampled", Subsampled(Recipe(3, 8, jp2, EnumSycc)), 0x501, -1, false},
        // Gray and RGB profiles are applied at decoding: the samples are then sGray's or sRGB's.
        {"IccRgb", WithIcc(Recipe(3, 8, jp2, 0), SrgbProfile()), 0x401, -1, false},
        {"IccGray", WithIcc(Recipe(1, 8, jp2, 0), GrayProfile()), 0x301, -1, false},
        {"IccXyz", WithIcc(Recipe(3, 16, jp2, 0), XyzProfile()), 0x101, -1, true},
        {"EnumeratedLab", Recipe(3, 8, jp2, EnumCieLab), 0x201, -1, false},
    };
}

// GoogleTest finds this by argument-dependent lookup and prints the name of a failing case instead
// of a dump of its bytes.
void PrintTo(const ColourSpaceCase& c, std::ostream* os) {
    *os << c.name;
}

class ColourSpaces : public ::testing::TestWithParam<ColourSpaceCase> {};

TEST_P(ColourSpaces, ReportedAsJasperDoesWithOpenJpegsSamples) {
    const ColourSpaceCase& c = GetParam();
    const Jpeg2000Fixture fixture = MakeJpeg2000(c.recipe);
    const Jpeg2000Reference reference = DecodeReference(fixture.bytes);
    jas_image_t* image = DecodeBytes(fixture.bytes);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(jas_image_clrspc(image), c.clrspc);
    EXPECT_EQ(jas_image_cmprof(image) != nullptr, c.hasProfile);
    const unsigned components = c.delivered != 0 ? c.delivered : c.recipe.components;
    // Has to stop the test on a mismatch, because the loop below indexes the image's components
    // directly.
    ASSERT_EQ(jas_image_numcmpts(image), components);
    EXPECT_EQ(jas_image_width(image), 21);
    EXPECT_EQ(jas_image_height(image), 13);
    for (unsigned k = 0; k < components; ++k) {
        const Jpeg2000Component& ref = reference.components[k];
        EXPECT_EQ(jas_image_cmptwidth(image, k), ref.width);
        EXPECT_EQ(jas_image_cmptheight(image, k), ref.height);
        EXPECT_EQ(jas_image_cmpthstep(image, k), ref.dx);
        EXPECT_EQ(jas_image_cmptvstep(image, k), ref.dy);
        EXPECT_EQ(jas_image_cmptprec(image, k), c.recipe.precision);
        // Tests both ways at once: the named component must be opacity and no other may be. With
        // -1 no k matches, so every component must be a colour.
        EXPECT_EQ(jas_image_cmpttype(image, k) == JAS_IMAGE_CT_OPACITY,
                  static_cast<int>(k) == c.opacityComponent)
            << "component " << k;
        // Reads the component's own buffer, taking the number of samples from the reference; the
        // width and height checks above are what tie the two sizes together.
        const std::vector<int32_t> samples(image->cmpts_[k]->data_,
                                           image->cmpts_[k]->data_ + ref.samples.size());
        // A profile may already have changed the samples during decoding, so they are compared
        // with the reference only where the recipe has none.
        if (c.recipe.icc.empty()) {
            EXPECT_EQ(samples, ref.samples) << "component " << k;
        }
        // Checks the fixture rather than the interface: the reference decode must give back
        // exactly the samples that were encoded, or the comparison above proves nothing.
        EXPECT_EQ(ref.samples, fixture.components[k].samples) << "lossless round trip";
    }
    jas_image_destroy(image);
}

// The case name becomes part of the test's name, so each must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, ColourSpaces, ::testing::ValuesIn(Cases()),
                         [](const auto& param) { return param.param.name; });

TEST(JasperDecode, GetfmtLooksWithoutConsuming) {
    const Jpeg2000Fixture fixture = MakeJpeg2000(Recipe(1, 8, raw, 0));
    MemorySource source{fixture.bytes};
    jas_stream_t* stream = OpenMemoryStream(source);
    EXPECT_EQ(jas_image_getfmt(stream), JAS_ZARNEX_FMT_JPC);
    // Asking twice and then reading the first two bytes, the start-of-codestream marker ff 4f,
    // shows that the look ahead left the stream where it was.
    EXPECT_EQ(jas_image_getfmt(stream), JAS_ZARNEX_FMT_JPC);
    EXPECT_EQ(jas_stream_getc(stream), 0xff);
    EXPECT_EQ(jas_stream_getc(stream), 0x4f);
    jas_stream_close(stream);

    // Matches no known format, and is also shorter than the 12-byte signature box that opens a JP2
    // file.
    MemorySource text{{'h', 'e', 'l', 'l', 'o'}};
    stream = OpenMemoryStream(text);
    EXPECT_EQ(jas_image_getfmt(stream), -1);
    jas_stream_close(stream);
}

TEST(JasperDecode, StreamThatCannotSeekStillDecodes) {
    const Jpeg2000Fixture fixture = MakeJpeg2000(Recipe(3, 8, jp2, EnumSrgb));
    MemorySource source{fixture.bytes};
    // Set before the stream is opened. With -1 as the format, the decoder has to recognise the
    // data itself and still read it from the first byte, here without seeking back.
    source.canSeek = false;
    jas_stream_t* stream = OpenMemoryStream(source);
    jas_image_t* image = jas_image_decode(stream, -1, nullptr);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(jas_image_clrspc(image), JAS_CLRSPC_SRGB);
    jas_image_destroy(image);
    jas_stream_close(stream);
}

TEST(JasperDecode, CorruptAndTruncatedDataGiveNoImageAndAMessage) {
    const Jpeg2000Fixture fixture = MakeJpeg2000(Recipe(3, 8, jp2, EnumSrgb));
    std::vector<std::vector<uint8_t>> inputs;
    inputs.emplace_back(fixture.bytes.begin(), fixture.bytes.begin() + 40);  // inside jp2h
    inputs.emplace_back(fixture.bytes.begin(), fixture.bytes.begin() + 120); // inside the header
    std::vector<uint8_t> scrambled = fixture.bytes;
    // The first 80 bytes stay whole, so the file still opens like a JP2; from there every third
    // byte changes, as XOR with a nonzero value never leaves a byte as it was.
    for (std::size_t i = 80; i < scrambled.size(); i += 3) {
        scrambled[i] = static_cast<uint8_t>(scrambled[i] ^ 0x5a);
    }
    inputs.push_back(scrambled);
    // A codestream that stops inside its SIZ segment: the length of 2 covers only the length field
    // itself.
    inputs.push_back({0xff, 0x4f, 0xff, 0x51, 0, 2});
    inputs.push_back({});
    const long before = host::JasperLiveObjects();
    for (const auto& input : inputs) {
        std::string messages;
        host::SetJasperMessageSink([&](std::string_view text) { messages += text; });
        jas_image_t* image = DecodeBytes(input);
        // The sink holds a reference to messages, which dies with this round of the loop, so it is
        // taken out as soon as the decode is over.
        host::SetJasperMessageSink({});
        EXPECT_EQ(image, nullptr) << input.size() << " bytes";
        EXPECT_FALSE(messages.empty()) << input.size() << " bytes";
        jas_image_destroy(image);
    }
    EXPECT_EQ(host::JasperLiveObjects(), before);
}

TEST(JasperDecode, ImagesAboveTheHostsSampleLimitAreRefusedBeforeDecoding) {
    const Jpeg2000Fixture fixture = MakeJpeg2000(Recipe(3, 8, jp2, EnumSrgb));
    // 21 * 13 * 3 = 819 samples.
    const uint32_t samples = fixture.recipe.width * fixture.recipe.height * 3;
    // The limit is inclusive: 818 refuses the picture and 819 lets it through, while 0 means no
    // limit.
    for (const auto& [limit, decodes] :
         {std::pair{samples - 1, false}, std::pair{samples, true}, std::pair{0u, true}}) {
        host::LimitJasperSamples(limit);
        std::string messages;
        host::SetJasperMessageSink([&](std::string_view text) { messages += text; });
        jas_image_t* image = DecodeBytes(fixture.bytes);
        host::SetJasperMessageSink({});
        EXPECT_EQ(image != nullptr, decodes) << "limit " << limit;
        // A decode that works must be silent, and a refused one must say something.
        EXPECT_EQ(messages.empty(), decodes) << messages;
        jas_image_destroy(image);
    }
    // Puts the default limits back, since the last limit set would otherwise hold for the tests
    // that follow.
    host::SetJasperLimits({});
}

// The file with its image header box stating another height than its codestream.
std::vector<uint8_t> WithHeaderHeight(std::vector<uint8_t> file, uint32_t height) {
    const uint8_t ihdr[] = {'i', 'h', 'd', 'r'};
    const auto at = std::search(file.begin(), file.end(), std::begin(ihdr), std::end(ihdr));
    EXPECT_NE(at, file.end());
    for (int i = 0; i < 4; ++i) {
        // The height is the first field after the box type, four bytes with the highest first: 99
        // is stored as 0, 0, 0, 99. No length changes, so the boxes around it stay valid.
        at[4 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
    return file;
}

// OpenJPEG refuses such a file; its codestream is decoded instead, with the colour space and
// opacity that the file's boxes state, as long as they fit the codestream.
TEST(JasperDecode, AJp2WhoseHeaderStatesAnotherSizeGivesItsCodestream) {
    struct Case {
        const char* name;
        Jpeg2000Recipe recipe;
        int clrspc;
        int opacityComponent;
        bool hasProfile;
    };
    const Case cases[] = {
        {"SyccSubsampled", Subsampled(Recipe(3, 8, jp2, EnumSycc)), 0x501, -1, false},
        {"Gray", Recipe(1, 8, jp2, EnumGreyscale), 0x301, -1, false},
        {"Rgba", WithOpacity(Recipe(4, 8, jp2, EnumSrgb)), 0x401, 3, false},
        {"Lab", Recipe(3, 8, jp2, EnumCieLab), 0x201, -1, false},
        {"IccRgb", WithIcc(Recipe(3, 8, jp2, 0), SrgbProfile()), 0x401, -1, false},
        // A colour box that the codestream cannot fill gives way to the codestream's own guess.
        {"CmykOverThreeComponents", Recipe(3, 8, jp2, EnumCmyk), 0x401, -1, false},
    };
    const long before = host::JasperLiveObjects();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Jpeg2000Fixture fixture = MakeJpeg2000(c.recipe);
        std::string messages;
        host::SetJasperMessageSink([&](std::string_view text) { messages += text; });
        jas_image_t* image = DecodeBytes(WithHeaderHeight(fixture.bytes, 99));
        // Cleared before the ASSERT below, which may leave the test while the sink still refers to
        // the local string.
        host::SetJasperMessageSink({});
        ASSERT_NE(image, nullptr);
        // Falling back to the codestream is not reported when it works.
        EXPECT_EQ(messages, "");
        EXPECT_EQ(jas_image_width(image), 21);
        // The codestream's height, not the 99 written into the header box.
        EXPECT_EQ(jas_image_height(image), 13);
        EXPECT_EQ(jas_image_clrspc(image), c.clrspc);
        EXPECT_EQ(jas_image_cmprof(image) != nullptr, c.hasProfile);
        ASSERT_EQ(jas_image_numcmpts(image), c.recipe.components);
        for (unsigned k = 0; k < c.recipe.components; ++k) {
            const Jpeg2000Component& want = fixture.components[k];
            EXPECT_EQ(jas_image_cmpttype(image, k) == JAS_IMAGE_CT_OPACITY,
                      static_cast<int>(k) == c.opacityComponent)
                << "component " << k;
            const std::vector<int32_t> samples(image->cmpts_[k]->data_,
                                               image->cmpts_[k]->data_ + want.samples.size());
            // Holds for the ICC case as well: applying the sRGB profile must leave its samples as
            // they were encoded.
            EXPECT_EQ(samples, want.samples) << "component " << k;
        }
        jas_image_destroy(image);
    }
    EXPECT_EQ(host::JasperLiveObjects(), before);
}

// The codestream's SIZ segment stating another size: its tiles stay as they were, so that the
// codestream declares a great many of them, as a damaged file does.
std::vector<uint8_t> WithSizSize(std::vector<uint8_t> bytes, uint32_t width, uint32_t height) {
    // Searching for both markers together finds the start of the codestream whether it stands
    // alone or lies inside a JP2 box.
    const uint8_t siz[] = {0xff, 0x4f, 0xff, 0x51};
    const auto at = std::search(bytes.begin(), bytes.end(), std::begin(siz), std::end(siz));
    EXPECT_NE(at, bytes.end());
    for (int i = 0; i < 4; ++i) {
        // The width begins 8 bytes after the match, past the two markers, the segment length and
        // the capabilities field, and the height follows it. 60000 is stored as 0, 0, ea, 60 in
        // hex.
        at[8 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
        at[12 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
    return bytes;
}

// What a file's header and its codestream declare is held to the limits before anything is
// decoded: a 1 KB file whose codestream claims 60000 x 60000 would otherwise take gigabytes. Where
// the codestream fails after a JP2 header of another size, both sizes are told first.
TEST(JasperDecode, DeclaredSizesBeyondTheLimitsAreRefusedBeforeDecoding) {
    const Jpeg2000Fixture jp2File = MakeJpeg2000(Recipe(3, 8, jp2, EnumSrgb));
    const Jpeg2000Fixture codestream = MakeJpeg2000(Recipe(3, 8, raw, 0));
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
        host::JasperLimits limits;
        std::string first;  // what the messages open with
        std::string latest; // what they end with
    };
    const host::JasperLimits defaults;
    // The third limit is the number of samples, so 100 refuses the 819 of a 21 x 13 picture. The
    // 60000 x 60000 case also needs a 64-bit count: 10800000000 would wrap to 2210065408 in 32
    // bits.
    const Case cases[] = {
        {"HeaderAgreesSamplesBeyond",
         jp2File.bytes,
         {0, 0, 100},
         "jpeg2000: the image is 21x13",
         "21x13 with 819 samples, larger than this host decodes\n"},
        {"CodestreamWiderThanTheLimit", WithSizSize(codestream.bytes, 70000, 13), defaults,
         "jpeg2000: the image is 70000x13", "larger than this host decodes\n"},
        {"HeaderOfAnotherSize",
         WithHeaderHeight(jp2File.bytes, 99),
         {0, 0, 100},
         "jpeg2000: the codestream is 21x13, its JP2 header says 21x99\n",
         "jpeg2000: the image is 21x13 with 819 samples, larger than this host decodes\n"},
        {"HeaderSmallCodestreamHuge", WithSizSize(jp2File.bytes, 60000, 60000), defaults,
         "jpeg2000: the codestream is 60000x60000, its JP2 header says 21x13\n",
         "jpeg2000: the image is 60000x60000 with 10800000000 samples, larger than this host "
         "decodes\n"},
        {"DamagedWithAnAgreeingHeader",
         std::vector<uint8_t>(jp2File.bytes.begin(), jp2File.bytes.begin() + 120), defaults,
         "jpeg2000: ", "jpeg2000: cannot read the header\n"},
    };
    const long before = host::JasperLiveObjects();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::SetJasperLimits(c.limits);
        std::string messages;
        host::SetJasperMessageSink([&](std::string_view text) { messages += text; });
        jas_image_t* image = DecodeBytes(c.input);
        host::SetJasperMessageSink({});
        EXPECT_EQ(image, nullptr);
        // Only the opening and the end are compared, as one decode may send several messages. With
        // a header of another size, the line about the mismatch has to come before the refusal.
        EXPECT_TRUE(messages.starts_with(c.first)) << messages;
        EXPECT_TRUE(messages.ends_with(c.latest)) << messages;
        jas_image_destroy(image);
    }
    // The cases set limits of their own, so the defaults are restored for later tests.
    host::SetJasperLimits(defaults);
    EXPECT_EQ(host::JasperLiveObjects(), before);
}

} // namespace
} // namespace neld::testing

// A thread's own OpenJPEG threads hold while they are in scope, nested ones too, and leave other
// threads with the process's setting.
TEST(JasperDecode, AThreadsOwnDecodeThreadsStayOnIt) {
    // The setting for the whole process, which threads without one of their own see.
    neld::host::SetJasperThreads(3);
    {
        const neld::host::JasperThreadsHere outer(8);
        EXPECT_EQ(neld::host::JasperThreads(), 8U);
        unsigned elsewhere = 0;
        // Joined before elsewhere is read, so the value is complete and there is no data race.
        std::thread([&] { elsewhere = neld::host::JasperThreads(); }).join();
        EXPECT_EQ(elsewhere, 3U);
        {
            // Zero counts as a setting of its own: it hides the outer 8 and does not fall back to
            // the process's 3.
            const neld::host::JasperThreadsHere inner(0);
            EXPECT_EQ(neld::host::JasperThreads(), 0U);
        }
        // Leaving the inner scope brings back the outer value, not the process's.
        EXPECT_EQ(neld::host::JasperThreads(), 8U);
    }
    EXPECT_EQ(neld::host::JasperThreads(), 3U);
    neld::host::SetJasperThreads(0);
}
