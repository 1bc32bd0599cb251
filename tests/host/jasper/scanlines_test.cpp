/*
 * Checks the rows that jas_image_getscanlines_zarnex hands out, byte for byte, against samples
 * from DecodeReference or against a second decode of the same bytes. The parameterised test packs
 * each expected row itself from the reference samples, covering depths, opacity and subsampling.
 * The tiled tests decode without the "whole" option, so the image goes on reading from its stream
 * while rows are asked for: the stream and its source must stay alive until the image is
 * destroyed, and rows must be asked for from the top down. The last test passes arguments that do
 * not fit the image or the buffers.
 */
#include "host/jasper/memory_source.h"
#include "host/jasper/testing/jpeg2000_fixtures.h"

#include <gtest/gtest.h>

#include <string>

#include "host/jasper/messages.h"

namespace neld::testing {
namespace {

// Neither size is a multiple of 2, 3 or 8, so subsampled components, tiles of 8 and rows of 1-bit
// samples all end in a partial unit: 19 bits, for one, fill two bytes and 3 bits of a third.
constexpr uint32_t width = 19, height = 7;

// The reference sample covering reference-grid point (x, y), scaled to `bits`.
uint32_t ReferenceAt(const Jpeg2000Reference& ref, unsigned c, uint32_t x, uint32_t y,
                     unsigned bits) {
    // Integer division finds the sample whose cell covers the point, without interpolation: with
    // dx 2, columns 4 and 5 both take sample 2.
    const Jpeg2000Component& comp = ref.components[c];
    const uint32_t v =
        static_cast<uint32_t>(comp.samples[(y / comp.dy) * comp.width + x / comp.dx]);
    // Scaling maps full range to full range and adds half the divisor to round to nearest. A 3-bit
    // 5 widened to 4 bits is (5 * 15 + 3) / 7 = 11, and 7 becomes exactly 15; a plain shift would
    // leave white at 14.
    const uint64_t fromMax = (1ull << comp.precision) - 1, toMax = (1ull << bits) - 1;
    return comp.precision == bits ? v : static_cast<uint32_t>((v * toMax + fromMax / 2) / fromMax);
}

// Components are numbered as in the reference: the first `colour` of them go to dest, packed at
// `depth` bits, and the next `extras` go to alphaDest at 8 bits each.
struct RowLayout {
    const char* name;
    Jpeg2000Recipe recipe;
    bool withAlpha;  // pass alphaDest
    unsigned colour; // colour components in dest
    unsigned depth;  // bits per colour sample in dest
    unsigned extras; // components in alphaDest
};
// GoogleTest finds this by overload when it prints a parameter; without it a failure would show
// the struct's raw bytes.
void PrintTo(const RowLayout& c, std::ostream* os) {
    *os << c.name;
}

const Container jp2 = Container::Jp2;

Jpeg2000Recipe Recipe(uint32_t components, uint32_t precision, Container container, uint32_t space,
                      std::vector<uint32_t> steps = {}) {
    return MakeRecipe(width, height, components, precision, container, space, std::move(steps));
}

class RowLayouts : public ::testing::TestWithParam<RowLayout> {};

TEST_P(RowLayouts, MatchOpenJpegsSamplesOnTheReferenceGrid) {
    const RowLayout& c = GetParam();
    const Jpeg2000Fixture fixture = MakeJpeg2000(c.recipe);
    const Jpeg2000Reference ref = DecodeReference(fixture.bytes);
    jas_image_t* image = DecodeBytes(fixture.bytes);
    ASSERT_NE(image, nullptr);
    jas_matrix_t* matrix = jas_seq2d_create(0, 0, width, 1);
    // 4 * 19 + 8 is 84 bytes. The widest row, four 8-bit components, takes 76, so the marker byte
    // checked after each row is always inside the buffer.
    const long stride = 4 * width + 8; // wide enough for every layout
    std::vector<uint8_t> dest(static_cast<std::size_t>(stride), 0xee);
    std::vector<uint8_t> alpha(width * 4, 0xee);
    for (uint32_t y = 0; y < height; ++y) {
        // Refilled for each row, so bytes left from the row before cannot pass for freshly written
        // ones, and the byte after the row still holds the marker.
        std::fill(dest.begin(), dest.end(), 0xee);
        ASSERT_EQ(jas_image_getscanlines_zarnex(image, 0, y, width, 1, matrix, dest.data(), stride,
                                                c.withAlpha ? alpha.data() : nullptr),
                  0);
        // Rounded up to whole bytes: 19 pixels of 4 bits are 76 bits, so 10 bytes. The unused low
        // bits of the last byte stay 0 here and must be 0 in dest too.
        std::vector<uint8_t> expected((c.colour * c.depth * width + 7) / 8, 0);
        std::size_t bit = 0;
        for (uint32_t x = 0; x < width; ++x) {
            for (unsigned k = 0; k < c.colour; ++k, bit += c.depth) {
                const uint32_t v = ReferenceAt(ref, k, x, y, c.depth);
                // Packs from the highest bit down, which also makes 16-bit samples big-endian. For
                // 4-bit samples, pixel 1 starts at bit 4, and its lowest bit, bit 7, sets 0x01 in
                // byte 0.
                for (unsigned b = 0; b < c.depth; ++b) {
                    if ((v >> (c.depth - 1 - b)) & 1) {
                        expected[(bit + b) / 8] |= static_cast<uint8_t>(0x80 >> ((bit + b) % 8));
                    }
                }
            }
        }
        EXPECT_EQ(std::vector<uint8_t>(dest.begin(), dest.begin() + expected.size()), expected)
            << "row " << y;
        EXPECT_EQ(dest[expected.size()], 0xee) << "wrote past the row";
        for (uint32_t x = 0; x < width && c.extras; ++x) {
            for (unsigned e = 0; e < c.extras; ++e) {
                // Extras are interleaved by pixel and compared at 8 bits whatever the depth of the
                // colour, so the 16-bit opacity of GrayAlpha16 is expected scaled down.
                EXPECT_EQ(alpha[x * c.extras + e], ReferenceAt(ref, c.colour + e, x, y, 8))
                    << "row " << y << " column " << x;
            }
        }
    }
    jas_matrix_destroy(matrix);
    jas_image_destroy(image);
}

// Grey of 3 bits is expected in 4 and grey of 12 in 16, while 16-bit RGB comes down to 8 bits a
// component. The names become part of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, RowLayouts,
    ::testing::Values(
        RowLayout{"Gray1", Recipe(1, 1, Container::Codestream, 0), false, 1, 1, 0},
        RowLayout{"Gray4", Recipe(1, 4, jp2, EnumGreyscale), false, 1, 4, 0},
        RowLayout{"Gray8", Recipe(1, 8, jp2, EnumGreyscale), false, 1, 8, 0},
        RowLayout{"Gray3WidenedTo4", Recipe(1, 3, jp2, EnumGreyscale), false, 1, 4, 0},
        RowLayout{"Gray12WidenedTo16", Recipe(1, 12, jp2, EnumGreyscale), false, 1, 16, 0},
        RowLayout{"Gray16BigEndian", Recipe(1, 16, jp2, EnumGreyscale), false, 1, 16, 0},
        RowLayout{"GrayAlpha", WithOpacity(Recipe(2, 8, jp2, EnumGreyscale)), true, 1, 8, 1},
        RowLayout{"GrayAlpha16", WithOpacity(Recipe(2, 16, jp2, EnumGreyscale)), true, 1, 8, 1},
        RowLayout{"Rgb8", Recipe(3, 8, jp2, EnumSrgb), false, 3, 8, 0},
        RowLayout{"Rgb16ScaledTo8", Recipe(3, 16, jp2, EnumSrgb), false, 3, 8, 0},
        RowLayout{"Rgba", WithOpacity(Recipe(4, 8, jp2, EnumSrgb)), true, 3, 8, 1},
        RowLayout{"RgbTwoExtraKeepsTheFirst", Recipe(5, 8, jp2, EnumSrgb), true, 3, 8, 1},
        RowLayout{"CmykAndOpacity", WithOpacity(Recipe(5, 8, jp2, EnumCmyk)), true, 4, 8, 1},
        RowLayout{"CmykUnnamed", Recipe(4, 8, Container::Codestream, 0), false, 4, 8, 0},
        RowLayout{"SubsampledUpToGrid", Recipe(3, 8, jp2, EnumSycc, {1, 2, 3}), false, 3, 8, 0}),
    [](const auto& param) { return param.param.name; });

// A tiled image read from its stream a row of tiles at a time gives OpenJPEG's samples, row
// after row, also when rows are skipped; a row above the band in hand fails (its samples are no
// longer held) and so does every row after it, with a message.
TEST(JasperScanlines, TiledRowsComeInOrderAndARowAskedAgainFails) {
    Jpeg2000Recipe recipe = MakeRecipe(width, 30, 1, 8, Container::Codestream, 0);
    recipe.tileSize = 8;
    const Jpeg2000Fixture fixture = MakeJpeg2000(recipe);
    const Jpeg2000Reference ref = DecodeReference(fixture.bytes);
    MemorySource source{fixture.bytes};
    jas_stream_t* stream = OpenMemoryStream(source);
    // Format -1 leaves it to JasPer to recognise the data. Without "whole", rows are decoded from
    // the stream as they are asked for, which is why it is closed only at the end.
    jas_image_t* image = jas_image_decode(stream, -1, nullptr);
    ASSERT_NE(image, nullptr);
    jas_matrix_t* matrix = jas_seq2d_create(0, 0, width, 1);
    std::vector<uint8_t> dest(width);
    const long stride = static_cast<long>(dest.size());
    // With tiles 8 rows high, 0 and 1 share a band, 9 is in the next, 26 skips the band of rows 16
    // to 23 altogether, and 29 is the last row.
    for (jas_image_coord_t y : {0, 1, 9, 26, 29}) {
        ASSERT_EQ(jas_image_getscanlines_zarnex(image, 0, y, width, 1, matrix, dest.data(), stride,
                                                nullptr),
                  0);
        for (uint32_t x = 0; x < width; ++x) {
            EXPECT_EQ(dest[x], ReferenceAt(ref, 0, x, static_cast<uint32_t>(y), 8)) << y;
        }
    }
    std::string messages;
    // The sink holds a reference to the local string, so it has to be taken away before the test
    // returns. The checks in between are EXPECTs, which do not leave the function early.
    host::SetJasperMessageSink([&](std::string_view text) { messages += text; });
    EXPECT_LT(
        jas_image_getscanlines_zarnex(image, 0, 5, width, 1, matrix, dest.data(), stride, nullptr),
        0);
    // Row 29 was read without trouble above; it fails now only because the refused row 5 has put
    // the image in a failed state.
    EXPECT_LT(
        jas_image_getscanlines_zarnex(image, 0, 29, width, 1, matrix, dest.data(), stride, nullptr),
        0);
    host::SetJasperMessageSink({});
    EXPECT_NE(messages.find("out of order"), std::string::npos) << messages;
    jas_matrix_destroy(matrix);
    jas_image_destroy(image);
    jas_stream_close(stream);
}

// A band of tiles holds the samples at the tile data's own width, signed or not; its rows are
// those of the whole decode, which holds them at 32 bits. Bands of many pages hand the rows a
// reader has passed back as it goes, so a passed row of the band in hand can no longer be asked
// for.
TEST(JasperScanlines, TiledBandsGiveTheRowsOfTheWholeDecode) {
    struct Case {
        const char* name;
        uint32_t components, precision;
        bool isSigned;
        bool alpha; // pass alphaDest
        // The constant is qualified because the member of the same name hides it here.
        uint32_t width = neld::testing::width, height = 30, tile = 8;
        // An image that starts at (5, 3) on tiles of 8 has only 3 columns in its first tile column
        // and 5 rows in its first band, so band edges no longer fall on multiples of 8 rows.
        uint32_t x0 = 0, y0 = 0; // where the image starts on the tile grid
    };
    // In the case of many pages, a band of 256 rows of 2000 samples is 512000 bytes for each 8-bit
    // component, and the 700 rows make bands of 256, 256 and 188.
    const Case cases[] = {
        {"gray 8", 1, 8, false, false},
        {"gray 8 signed", 1, 8, true, false},
        {"gray 12 signed", 1, 12, true, false},
        {"gray 16", 1, 16, false, false},
        {"gray 4", 1, 4, false, false},
        {"RGB 8", 3, 8, false, false},
        {"RGB 16", 3, 16, false, false},
        {"RGBA 8", 4, 8, false, true},
        {"gray and alpha 8", 2, 8, false, true},
        {"RGB 8, bands of many pages", 3, 8, false, false, 2000, 700, 256},
        {"RGB 16, starting inside a tile", 3, 16, false, false, neld::testing::width, 30, 8, 5, 3},
        {"gray 8, many tiles across", 1, 8, false, false, 2000, 300, 64, 60, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Jpeg2000Recipe recipe =
            MakeRecipe(c.width, c.height, c.components, c.precision, Container::Codestream, 0);
        recipe.isSigned = c.isSigned;
        recipe.tileSize = c.tile;
        recipe.x0 = c.x0;
        recipe.y0 = c.y0;
        const Jpeg2000Fixture fixture = MakeJpeg2000(recipe);
        // DecodeBytes closes its stream before it returns, so this image holds everything it
        // needs, while the banded one below depends on its own stream to the end.
        jas_image_t* whole = DecodeBytes(fixture.bytes);
        MemorySource source{fixture.bytes};
        jas_stream_t* stream = OpenMemoryStream(source);
        jas_image_t* banded = jas_image_decode(stream, -1, nullptr);
        ASSERT_NE(whole, nullptr);
        ASSERT_NE(banded, nullptr);
        const auto columns = static_cast<jas_image_coord_t>(c.width);
        jas_matrix_t* matrix = jas_seq2d_create(0, 0, columns, 1);
        const long stride = columns * 8;
        // Both pairs start as zeros and the stride is more than these layouts fill, so bytes that
        // neither decode writes stay equal and the buffers can be compared whole.
        std::vector<uint8_t> a(stride), b(stride), alphaA(c.width * 4), alphaB(c.width * 4);
        for (jas_image_coord_t y = 0; y < static_cast<jas_image_coord_t>(c.height); ++y) {
            ASSERT_EQ(jas_image_getscanlines_zarnex(whole, 0, y, columns, 1, matrix, a.data(),
                                                    stride, c.alpha ? alphaA.data() : nullptr),
                      0);
            ASSERT_EQ(jas_image_getscanlines_zarnex(banded, 0, y, columns, 1, matrix, b.data(),
                                                    stride, c.alpha ? alphaB.data() : nullptr),
                      0);
            ASSERT_EQ(a, b) << "row " << y;
            ASSERT_EQ(alphaA, alphaB) << "row " << y;
        }
        std::string messages;
        host::SetJasperMessageSink([&](std::string_view text) { messages += text; });
        // In the 30-row cases that start on the tile grid this is row 27. The last band, rows 24
        // to 29, is still in hand, but the reader has already gone past the row.
        EXPECT_LT(jas_image_getscanlines_zarnex(
                      banded, 0, static_cast<jas_image_coord_t>(c.height) - 3, columns, 1, matrix,
                      b.data(), stride, c.alpha ? alphaB.data() : nullptr),
                  0);
        host::SetJasperMessageSink({});
        EXPECT_NE(messages.find("out of order"), std::string::npos) << messages;
        jas_matrix_destroy(matrix);
        jas_image_destroy(banded);
        jas_image_destroy(whole);
        jas_stream_close(stream);
    }
}

// Each call departs from a valid request for one full row in one respect, so the refusal can be
// put down to that argument.
TEST(JasperScanlines, RefusesArgumentsOutsideTheImage) {
    const Jpeg2000Fixture fixture = MakeJpeg2000(Recipe(3, 8, jp2, EnumSrgb));
    jas_image_t* image = DecodeBytes(fixture.bytes);
    ASSERT_NE(image, nullptr);
    jas_matrix_t* matrix = jas_seq2d_create(0, 0, width, 1);
    std::vector<uint8_t> dest(width * 3);
    const long stride = static_cast<long>(dest.size());
    // Rows run from 0 to 6, so 7 is the first one outside.
    EXPECT_LT(jas_image_getscanlines_zarnex(image, 0, height, width, 1, matrix, dest.data(), stride,
                                            nullptr),
              0);
    // A full width from column 1 would cover columns 1 to 19, one past the last.
    EXPECT_LT(
        jas_image_getscanlines_zarnex(image, 1, 0, width, 1, matrix, dest.data(), stride, nullptr),
        0);
    // Rows 0 and 1 both exist, but the matrix and dest have room for one.
    EXPECT_LT(
        jas_image_getscanlines_zarnex(image, 0, 0, width, 2, matrix, dest.data(), stride, nullptr),
        0);
    // A row needs 3 * 19 = 57 bytes and the stride offers 56.
    EXPECT_LT(jas_image_getscanlines_zarnex(image, 0, 0, width, 1, matrix, dest.data(), stride - 1,
                                            nullptr),
              0);
    // The matrix must be as wide as the request; this one has 18 columns for 19.
    jas_matrix_t* narrow = jas_seq2d_create(0, 0, width - 1, 1);
    EXPECT_LT(
        jas_image_getscanlines_zarnex(image, 0, 0, width, 1, narrow, dest.data(), stride, nullptr),
        0);
    jas_matrix_destroy(narrow);
    jas_matrix_destroy(matrix);
    jas_image_destroy(image);
}

} // namespace
} // namespace neld::testing
