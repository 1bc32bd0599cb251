// CCITT fax data decoded with each decode parameter: hand-made streams of eight-pixel rows for
// the framing (EOLs, tag bits, fill, the end of the block, damage), and pictures coded by
// libtiff for whole images in every coding.
#include "host/pdf/ccitt_fax.h"

#include <gtest/gtest.h>

#include "host/pdf/testing/fax_fixtures.h"

namespace neld::host::pdf {
namespace {

using neld::testing::BitString;
using neld::testing::EncodeFax;
using neld::testing::FaxCoding;
using neld::testing::FaxOptions;
using neld::testing::FaxPicture;
using neld::testing::StrokePicture;

// Eight-pixel rows, with the codes of each as the row after it is coded, both ways.
// A: 11110000, B: 00111100, W: white.
const std::string kEol = "000000000001 ";
const std::string kA1 = "00110101 011 1011 ";       // white 0, black 4, white 4
const std::string kB1 = "0111 011 0111 ";           // white 2, black 4, white 2
const std::string kAafterA = "1 1 1 ";              // V0 V0 V0
// B's black run starts at 2 and ends at 6, where A's starts at 0 and ends at 4: both changes are
// two pixels right of the reference, then the row ends level with it.
const std::string kBafterA = "000011 000011 1 ";    // VR2 VR2 V0
// Pass mode skips B's black run from 2 to 6, and V0 then carries white to the end of the row.
const std::string kWafterB = "0001 1 ";             // pass, V0
const std::string kAafterW = "001 00110101 011 1 "; // horizontal white 0 black 4, V0
const std::string kBad1 = "000000001 0 ";           // no white run starts with eight 0 bits
const std::string kBad2 = "0000001111 ";            // the uncompressed-mode extension
constexpr uint8_t A = 0xF0, B = 0x3C, W = 0x00;

// Six EOLs in a row, the end of a Group 3 block. With tag bits each EOL is followed by a 1, so the
// whole is 78 bits and not 72; a stream with K above 0 needs the tagged form.
std::string Rtc(bool tag) {
    std::string s;
    for (int i = 0; i < 6; ++i) {
        s += kEol + (tag ? "1 " : "");
    }
    return s;
}

// Counts just the digits, so the spaces that separate codes in these strings do not upset the
// alignment sums.
size_t BitCount(const std::string& bits) {
    return std::count_if(bits.begin(), bits.end(), [](char c) { return c == '0' || c == '1'; });
}

// The bits padded with 0 bits to a byte boundary.
std::string AlignTo(const std::string& bits) {
    // The outer remainder keeps aligned input from gaining a whole byte of zeros: the 15 bits of
    // kA1 gain one bit, 16 bits gain none.
    return bits + std::string((8 - BitCount(bits) % 8) % 8, '0') + " ";
}

// The bits, fill, and an EOL that ends on a byte boundary, as a Group 3 writer with fill bits
// puts it.
std::string FillAndEol(const std::string& bits) {
    // The 12 is the length of the EOL itself. With no bits before it, 12 leaves 4 over, so 4 fill
    // bits go first and the EOL ends at bit 16.
    return bits + std::string((8 - (BitCount(bits) + 12) % 8) % 8, '0') + " " + kEol;
}

// One stream and what decoding it must give. Rows are eight pixels wide, so each entry of rows is
// one whole row and its size is also the row count expected.
struct FramingCase {
    const char* name;
    std::string bits;
    CcittParams params;
    std::vector<uint8_t> rows; // a set bit black
    // More rows than any case here expects, so the height bounds the result only where a case sets
    // a smaller one.
    uint32_t maxRows = 10;
    uint32_t replaced = 0;
    bool damaged = false;
};

// Builds parameters for eight-pixel rows. The callback runs last, so a case can override the
// defaults set here, as the one that turns blackIs1 off does. K below 0 is Group 4, 0 is
// one-dimensional, and above 0 mixes both codings.
CcittParams Params(int k, void (*more)(CcittParams&) = nullptr) {
    CcittParams p;
    p.k = k;
    p.columns = 8;
    p.blackIs1 = true;
    if (more != nullptr) {
        more(p);
    }
    return p;
}

void WithEols(CcittParams& p) {
    p.endOfLine = true;
}
void Aligned(CcittParams& p) {
    p.encodedByteAlign = true;
}
// Sets endOfLine along with the tolerance, because the cases expect a damaged row to be replaced
// only when that flag is on; one case sets the tolerance alone and expects decoding to stop.
void ToleratesOne(CcittParams& p) {
    p.endOfLine = true;
    p.damagedRowsBeforeError = 1;
}
void ToleratesTwo(CcittParams& p) {
    p.endOfLine = true;
    p.damagedRowsBeforeError = 2;
}

std::vector<FramingCase> FramingCases() {
    // After each EOL, tag bit 1 announces a one-dimensional row and 0 a row coded against the one
    // above. The order matters: kAafterA is valid only below A, and kWafterB only below B.
    const std::string mixedRows =
        kEol + "1 " + kA1 + kEol + "0 " + kAafterA + kEol + "1 " + kB1 + kEol + "0 " + kWafterB;
    std::string alignedMixed;
    for (const std::string& row : {"1 " + kA1, "0 " + kAafterA, "1 " + kB1, "0 " + kWafterB}) {
        // Pads what came before and not the row being added, so each row starts on a byte boundary
        // and the last is left unpadded.
        alignedMixed = AlignTo(alignedMixed) + row;
    }
    // Fields are given by position, so a case that sets replaced or damaged must repeat the
    // default height of 10. With a tolerance of two, A, bad, bad, B gives A, A, W, B: the first
    // bad row repeats the row above and the second turns white. With a tolerance of one, the
    // second bad row ends the data, leaving A, A with one replacement and damaged set.
    return {
        {"mixed_rows_with_eols", mixedRows + Rtc(true), Params(2), {A, A, B, W}},
        {"mixed_rows_tag_bits_only",
         "1 " + kA1 + "0 " + kAafterA + "1 " + kB1 + "0 " + kWafterB,
         Params(2),
         {A, A, B, W}},
        {"mixed_rows_byte_aligned", alignedMixed, Params(4, Aligned), {A, A, B, W}},
        {"mixed_rows_fill_before_eols",
         FillAndEol(FillAndEol("") + "1 " + kA1) + "0 " + kAafterA,
         Params(2,
                [](CcittParams& p) {
                    // The fill stands before the EOL, so the byte boundary falls at the EOL's end
                    // and the tag bit opens the next byte.
                    p.encodedByteAlign = true;
                    p.endOfLine = true;
                }),
         {A, A}},
        {"one_dimensional_byte_aligned_then_rtc",
         AlignTo(AlignTo(kA1) + kB1) + Rtc(false),
         Params(0, Aligned),
         {A, B}},
        {"two_dimensional_byte_aligned_then_zeros",
         AlignTo(AlignTo(kAafterW) + kAafterA) + "00000000 00000000",
         Params(-1, Aligned),
         {A, A}},
        {"two_dimensional_with_eols_then_eofb",
         kEol + kAafterW + kEol + kBafterA + kEol + kEol,
         Params(-1, WithEols),
         {A, B}},
        {"black_is_0_without_black_is_1",
         kA1 + kB1,
         Params(0, [](CcittParams& p) { p.blackIs1 = false; }),
         {0x0F, 0xC3}},
        {"rows_end_the_data_without_end_of_block",
         mixedRows,
         Params(2,
                [](CcittParams& p) {
                    // The data holds four rows, but with endOfBlock off the count of two decides.
                    // The case after this sets the same count without turning endOfBlock off, and
                    // expects all four.
                    p.endOfBlock = false;
                    p.rows = 2;
                }),
         {A, A}},
        {"end_of_block_overrides_rows",
         mixedRows + Rtc(true),
         Params(2, [](CcittParams& p) { p.rows = 2; }),
         {A, A, B, W}},
        {"the_image_height_bounds_the_rows", mixedRows, Params(2), {A, A, B}, 3},
        // Damage: the rows before it stand, or with EOLs it is stepped over.
        {"damaged_row_ends_the_data",
         kEol + kA1 + kEol + kBad1 + kEol + kB1 + Rtc(false),
         Params(0, WithEols),
         {A},
         10,
         0,
         true},
        {"damaged_row_replaced_by_the_row_above",
         kEol + kA1 + kEol + kBad1 + kEol + kB1 + Rtc(false),
         Params(0, ToleratesOne),
         {A, A, B},
         10,
         1},
        {"damaged_two_dimensional_row_replaced",
         kEol + "1 " + kA1 + kEol + "0 " + kBad2 + kEol + "0 " + kBafterA + Rtc(true),
         Params(2, ToleratesOne),
         {A, A, B},
         10,
         1},
        {"second_damaged_row_in_a_row_is_white",
         kEol + kA1 + kEol + kBad1 + kEol + kBad1 + kEol + kB1,
         Params(0, ToleratesTwo),
         {A, A, W, B},
         10,
         2},
        {"damage_past_the_tolerance_ends_the_data",
         kEol + kA1 + kEol + kBad1 + kEol + kBad1 + kEol + kB1,
         Params(0, ToleratesOne),
         {A, A},
         10,
         1,
         true},
        {"damage_is_not_stepped_over_without_eols",
         kA1 + kBad1 + kEol + kB1,
         Params(0, [](CcittParams& p) { p.damagedRowsBeforeError = 1; }),
         {A},
         10,
         0,
         true},
        {"damage_is_not_stepped_over_in_group_4",
         kEol + kAafterW + kEol + kBad2 + kEol + kAafterA,
         Params(-1, ToleratesOne),
         {A},
         10,
         0,
         true},
        {"data_ending_inside_a_row",
         kEol + "1 " + kA1 + kEol + "0 " + "1 1",
         Params(2),
         {A},
         10,
         0,
         true},
    };
}

class Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P(Framing, DecodesTheRows) {
    const FramingCase& c = GetParam();
    CcittRows got = DecodeCcittFax(BitString(c.bits), c.params, c.maxRows);
    EXPECT_EQ(got.bytes, c.rows);
    EXPECT_EQ(got.rows, c.rows.size());
    EXPECT_EQ(got.replacedRows, c.replaced);
    EXPECT_EQ(got.damaged, c.damaged);
}

// The case names become test names, so they must be unique and made of letters, digits and
// underscores only, or GoogleTest rejects them.
INSTANTIATE_TEST_SUITE_P(Cases, Framing, ::testing::ValuesIn(FramingCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// A picture to code and the parameters that describe the coding. The default width of 93 is no
// multiple of 8, so a row takes 12 bytes and the last one holds only 5 pixels.
struct PictureCase {
    const char* name;
    FaxOptions coding;
    void (*params)(CcittParams&);
    uint32_t width = 93;
    uint32_t margin = 0;
};

// Pictures coded by libtiff, decoded whole.
const PictureCase kPictures[] = {
    {"group3_1d", {FaxCoding::Group3OneD}, [](CcittParams& p) { p.k = 0; }},
    {"group3_1d_fill",
     {FaxCoding::Group3OneD, true},
     [](CcittParams& p) {
         p.k = 0;
         p.encodedByteAlign = true;
         p.endOfLine = true;
     }},
    {"group3_1d_fill_eols_not_flagged",
     {FaxCoding::Group3OneD, true},
     [](CcittParams& p) {
         // The coding options match the case above, but endOfLine is left unset; the EOLs must
         // still be recognised.
         p.k = 0;
         p.encodedByteAlign = true;
     }},
    {"group3_2d_one_in_two", {FaxCoding::Group3TwoD, false, 2}, [](CcittParams& p) { p.k = 2; }},
    {"group3_2d_one_in_four", {FaxCoding::Group3TwoD, false, 4}, [](CcittParams& p) { p.k = 4; }},
    {"group3_2d_fill",
     {FaxCoding::Group3TwoD, true, 4},
     [](CcittParams& p) {
         p.k = 4;
         p.encodedByteAlign = true;
         p.endOfLine = true;
     }},
    {"group3_2d_no_rtc",
     {FaxCoding::Group3TwoD, false, 2, true},
     [](CcittParams& p) {
         // With endOfBlock off, the height that PictureParams copies into rows says where the data
         // ends.
         p.k = 2;
         p.endOfBlock = false;
     }},
    {"group3_2d_wide", {FaxCoding::Group3TwoD, false, 4}, [](CcittParams& p) { p.k = 4; }, 3000},
    {"group4", {FaxCoding::Group4}, [](CcittParams& p) { p.k = -1; }},
    {"group4_wide", {FaxCoding::Group4}, [](CcittParams& p) { p.k = -1; }, 3000},
    // Rows led by a white run of 1792 or more start with seven 0 bits and a 1, which after a
    // few bits of fill look like an EOL.
    {"rows_aligned_wide_margin",
     {FaxCoding::RowsAligned},
     [](CcittParams& p) {
         p.k = 0;
         p.encodedByteAlign = true;
     },
     2300,
     1900},
};

class Pictures : public ::testing::TestWithParam<PictureCase> {};

// The case's callback runs first and the picture's own size and polarity are written over it, so a
// case cannot change columns, rows or blackIs1 here, unlike in Params.
CcittParams PictureParams(const PictureCase& c, const FaxPicture& picture) {
    CcittParams p;
    c.params(p);
    p.columns = picture.width;
    p.rows = picture.height;
    p.blackIs1 = true;
    return p;
}

TEST_P(Pictures, DecodeToTheRowsCoded) {
    const PictureCase& c = GetParam();
    const FaxPicture picture = StrokePicture(c.width, 41, c.margin);
    const std::vector<uint8_t> coded = EncodeFax(picture, c.coding);
    CcittRows got = DecodeCcittFax(coded, PictureParams(c, picture), picture.height);
    EXPECT_EQ(got.rows, picture.height);
    EXPECT_FALSE(got.damaged);
    // Comparing inside EXPECT_TRUE makes a mismatch print the short message and not both pixel
    // buffers.
    EXPECT_TRUE(got.bytes == picture.rows) << "the rows differ";
}

// Cut short, the data gives the rows before the cut, each as it was coded.
TEST_P(Pictures, CutShortGiveTheRowsBeforeTheCut) {
    const PictureCase& c = GetParam();
    const FaxPicture picture = StrokePicture(c.width, 41, c.margin);
    std::vector<uint8_t> coded = EncodeFax(picture, c.coding);
    // Half the coded bytes may end anywhere, even inside a code, so the test does not say what
    // damaged should be.
    coded.resize(coded.size() / 2);
    CcittRows got = DecodeCcittFax(coded, PictureParams(c, picture), picture.height);
    // The two bounds catch a decoder that gives up early and one that fills the missing rows up to
    // the full 41.
    EXPECT_GT(got.rows, 5U);
    EXPECT_LT(got.rows, picture.height);
    // Checks that only whole rows came back, each rounded up to full bytes, before they are
    // compared with the start of the picture.
    ASSERT_EQ(got.bytes.size(), got.rows * size_t{(picture.width + 7) / 8});
    EXPECT_TRUE(std::equal(got.bytes.begin(), got.bytes.end(), picture.rows.begin()))
        << "the rows before the cut differ";
}

INSTANTIATE_TEST_SUITE_P(Libtiff, Pictures, ::testing::ValuesIn(kPictures),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace neld::host::pdf
