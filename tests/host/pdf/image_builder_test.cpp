// What the PDF host serves the filter for each kind of image dictionary: descriptor fields,
// parts, information items and the conversions it makes itself.
#include <cstring>

#include <gtest/gtest.h>

#include "host/pdf/testing/fax_fixtures.h"
#include "host/t88/encoder.h"
#include "host/t88/file_reader.h"
#include "neld/host_services.h"
#include "pdf_fixture.h"

namespace neld::host::pdf {
namespace {

using sample::Deflate;
using sample::Hex;
using testing::Bytes;
using testing::OneImage;
using testing::PartOf;
using testing::StreamOf;

// The document from OneImage is a temporary here, so the returned image is used after that handle
// is gone. Tests that also want to watch the document, such as the refusals, call OneImage and
// Prepare separately.
std::unique_ptr<PreparedImage> PrepareOne(const std::string& dict, const std::string& data) {
    return OneImage(dict, data)->Prepare(0);
}

// The only image of a page that draws `image`.
std::unique_ptr<PreparedImage> PrepareDrawn(sample::PdfBuilder& b, QPDFObjectHandle image) {
    // The page gets one image, so index 0 names it. The image has to come from the same builder,
    // which still owns its objects when the document is opened.
    b.Page({image});
    return testing::OpenBuilt(b)->Prepare(0);
}

// A 4 x 1 gray image carrying `mask` under `key` (/SMask or /Mask).
std::unique_ptr<PreparedImage> PrepareMasked(sample::PdfBuilder& b, const char* key,
                                             QPDFObjectHandle mask) {
    // Four zero samples are enough: the masked tests look at the mask fields and the mask part,
    // and the base image is there to carry them.
    auto image = b.Image("<< /Width 4 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                         Hex("00000000"));
    // A qpdf handle refers to a shared object, so replacing the key through getDict() changes the
    // image itself, and the builder writes it out with the mask attached. A mask stream cannot be
    // spelled inside the dictionary text, which is why it is added afterwards.
    image.getDict().replaceKey(key, mask);
    return PrepareDrawn(b, image);
}

// Fetches the descriptor the way the filter receives it, as the bytes of a part, and copies it
// into a local so that the caller holds a properly aligned value. The size check is an EXPECT
// because gtest's fatal assertions cannot be used in a function that returns a value.
DescriptorA DescriptorOf(PreparedImage& image) {
    DescriptorA a{};
    const auto& part = PartOf(image, SelectDescriptorA);
    EXPECT_EQ(part.size(), DescriptorASize);
    std::memcpy(&a, part.data(), sizeof a);
    return a;
}

// The baseline the other tests depart from: 2 pixels of 3 bytes come out as the same 6 bytes, with
// no mask, no Decode and an empty conversions text.
TEST(RawImages, Rgb8PassesAsItIs) {
    auto image = PrepareOne("<< /Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>",
                            Hex("ff0000 00ff00"));
    DescriptorA a = DescriptorOf(*image);
    EXPECT_EQ(a.colorSpaceInfo.family, FamilyRgb);
    EXPECT_EQ(a.bitsPerComponent, 8);
    EXPECT_EQ(a.componentCount, 3);
    EXPECT_EQ(a.width, 2U);
    EXPECT_EQ(a.height, 1U);
    EXPECT_EQ(a.maskKind, 0);
    EXPECT_EQ(a.hasDecode, 0);
    EXPECT_EQ(PartOf(*image, SelectImage), Bytes(Hex("ff0000 00ff00")));
    EXPECT_EQ(PartOf(*image, SelectDescriptorB).size(), DescriptorBSize);
    EXPECT_TRUE(image->conversions.empty());
}

TEST(RawImages, FlateWithPngPredictorIsDecoded) {
    // Two rows of 3 gray bytes, each with PNG filter type 1 (Sub).
    std::string rows = Hex("01 10 10 10  01 20 01 01");
    auto image = PrepareOne("<< /Width 3 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                            "/Filter /FlateDecode /DecodeParms << /Predictor 11 /Columns 3 >> >>",
                            Deflate(rows));
    // Sub adds the decoded byte to the left and starts from 0 in each row. The first row 10 10 10
    // becomes 10 20 30, and the second, 20 01 01, becomes 20 21 22. The filter type bytes are
    // dropped, so 8 bytes in give 6 out.
    EXPECT_EQ(PartOf(*image, SelectImage), Bytes(Hex("10 20 30 20 21 22")));
}

// Data that expands far beyond its image, as a hostile file's may: decoding stops once the image
// has its rows, which are those it would have had from the whole data.
constexpr size_t kFarBeyond = size_t{16} << 20;

// Appends 16 MiB of zeros after the real rows. A decoder that ran to the end would return those as
// well, and the comparison with the short expected rows would fail.
std::string AndFarMore(const std::string& rows) {
    return rows + std::string(kFarBeyond, '\0');
}

// One stored image and what must be left of it. Both data and rows are raw bytes, already passed
// through Hex. The name becomes part of the test's name, so it has to be unique in its suite and
// usable in an identifier.
struct OversizedCase {
    const char* name;
    std::string dict;
    std::string data; // as stored
    std::string rows; // what the filter receives
};

class OversizedData : public ::testing::TestWithParam<OversizedCase> {};

// The part must equal the rows exactly, in length as well as content. Leaving surplus data
// undecoded, or taking data that is short, is not noted as a conversion.
TEST_P(OversizedData, IsDecodedOnlyAsFarAsTheImageReads) {
    const auto& c = GetParam();
    auto image = PrepareOne(c.dict, c.data);
    EXPECT_EQ(PartOf(*image, SelectImage), Bytes(c.rows));
    EXPECT_TRUE(image->conversions.empty());
}

// Builds run-length data that decodes to count zeros. A length byte of 0x81 is 129 and repeats the
// next byte 257 - 129 = 128 times, and 0x80 ends the data. A remainder below 128 is dropped, so
// count should be a multiple of 128; kFarBeyond is 131072 times 128.
std::string RunLengthZeros(size_t count) {
    std::string data;
    for (; count >= 128; count -= 128) {
        data += Hex("81 00"); // 128 zeros
    }
    return data + Hex("80");
}

// The expected length follows from the dictionary. A stencil 12 wide packs a row into 2 bytes, so
// 2 rows take 4. With Up, 01010101 is added to the row above, 01020304, giving 02030405. The
// run-length image reads 3 x 2 x 3 = 18 bytes: length byte 05 copies 6 literal bytes, and 12 zeros
// from the runs complete it. In flate_short the 5 bytes present are not padded to 8.
INSTANTIATE_TEST_SUITE_P(
    Filters, OversizedData,
    ::testing::Values(
        OversizedCase{"flate",
                      "<< /Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                      "/Filter /FlateDecode >>",
                      Deflate(AndFarMore(Hex("01020304 05060708"))), Hex("01020304 05060708")},
        OversizedCase{"flate_stencil", "<< /Width 12 /Height 2 /ImageMask true /Filter /Fl >>",
                      Deflate(AndFarMore(Hex("a5f0 5a0f"))), Hex("a5f0 5a0f")},
        // Two rows predicted Up, then rows of zeros predicted with None.
        OversizedCase{"flate_png_predictor",
                      "<< /Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                      "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >> >>",
                      Deflate(AndFarMore(Hex("02 01020304 02 01010101"))),
                      Hex("01020304 02030405")},
        OversizedCase{"run_length",
                      "<< /Width 3 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                      "/Filter /RunLengthDecode >>",
                      Hex("05 102030 405060") + RunLengthZeros(kFarBeyond),
                      Hex("102030 405060") + std::string(12, '\0')},
        // Data that ends early or exactly is taken as it is.
        OversizedCase{"flate_short",
                      "<< /Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                      "/Filter /FlateDecode >>",
                      Deflate(Hex("01020304 05")), Hex("01020304 05")},
        OversizedCase{"flate_exact",
                      "<< /Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                      "/Filter /FlateDecode >>",
                      Deflate(Hex("01020304 05060708")), Hex("01020304 05060708")}),
    [](const auto& param) { return param.param.name; });

// The limit has to come from the mask's own size, not from that of the image carrying it: 8 x 2 at
// one bit is 2 bytes, while the base image is 4 x 1 at 8 bits and would read 4.
TEST(OversizedData, OfAMaskImageIsDecodedOnlyAsFarAsTheMaskReads) {
    sample::PdfBuilder b;
    auto mask = b.Image("<< /Width 8 /Height 2 /ImageMask true /Filter /FlateDecode >>",
                        Deflate(AndFarMore(Hex("a0 50"))));
    auto prepared = PrepareMasked(b, "/Mask", mask);
    EXPECT_EQ(PartOf(*prepared, SelectMask), Bytes(Hex("a0 50")));
}

// An inline image's data is held by qpdf in memory, where it is decoded apart from the file's.
TEST(OversizedData, OfAnInlineImageIsDecodedOnlyAsFarAsTheImageReads) {
    // The compressed bytes are written as hex digits because they sit in the middle of a content
    // stream, where raw binary could happen to contain the EI that ends an inline image.
    std::string hex;
    // The loop variable is unsigned, so that c >> 4 is between 0 and 15. With a signed char, a
    // byte of 0x80 or more would give a negative index.
    for (unsigned char c : Deflate(AndFarMore(Hex("01020304")))) {
        static constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    sample::PdfBuilder b;
    // The page has no image objects, so index 0 is the inline image. The > ends the hex data, and
    // the filters apply in the order listed: hex first, then Flate. 2 x 2 gray samples at 8 bits
    // need 4 bytes of the result.
    b.Page({}, "q BI /W 2 /H 2 /CS /G /BPC 8 /F [/AHx /Fl] ID " + hex + "> EI Q\n");
    auto prepared = testing::OpenBuilt(b)->Prepare(0);
    EXPECT_EQ(PartOf(*prepared, SelectImage), Bytes(Hex("01020304")));
}

// A case for samples of another depth than 8. Unlike data, which is already bytes, expected is hex
// text that the test converts itself.
struct DepthCase {
    const char* name;
    std::string dict;
    std::string data;
    std::string expected; // the 8-bit samples the filter receives
    int components;
};

class SamplesBroughtTo8Bits : public ::testing::TestWithParam<DepthCase> {};

// Decode is worked into the samples while they are rescaled, so the descriptor must report
// hasDecode as 0. Were it still set, the filter would apply it a second time. The rescaling is the
// host's own doing and therefore leaves a note in conversions.
TEST_P(SamplesBroughtTo8Bits, WithDecodeApplied) {
    const auto& c = GetParam();
    auto image = PrepareOne(c.dict, c.data);
    DescriptorA a = DescriptorOf(*image);
    EXPECT_EQ(a.bitsPerComponent, 8);
    EXPECT_EQ(a.componentCount, c.components);
    EXPECT_EQ(a.hasDecode, 0);
    EXPECT_EQ(PartOf(*image, SelectImage), Bytes(Hex(c.expected)));
    EXPECT_FALSE(image->conversions.empty());
}

// Samples are scaled so that the largest value becomes 255. At 4 bits that is times 17: f, 8, 0
// give ff, 88, 00, and the fourth nibble is row padding. At 2 bits it is times 85: 1b holds 0, 1,
// 2, 3, which would be 00 55 aa ff and is reversed by Decode [1 0]. At 16 bits, 8000 becomes 80.
INSTANTIATE_TEST_SUITE_P(
    Depths, SamplesBroughtTo8Bits,
    ::testing::Values(
        DepthCase{"rgb16", "<< /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 16 >>",
                  Hex("ffff 8000 0000"), "ff 80 00", 3},
        DepthCase{"gray4", "<< /Width 3 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 4 >>",
                  Hex("f8 00"), "ff 88 00", 1},
        DepthCase{"gray2_inverted",
                  "<< /Width 4 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 2 "
                  "/Decode [1 0] >>",
                  Hex("1b"), "ff aa 55 00", 1},
        DepthCase{"cmyk16", "<< /Width 1 /Height 1 /ColorSpace /DeviceCMYK /BitsPerComponent 16 >>",
                  Hex("0000 ffff 0000 ffff"), "00 ff 00 ff", 4}),
    [](const auto& param) { return param.param.name; });

// At 8 bits nothing needs rescaling, so the samples stay untouched and the Decode array travels in
// the descriptor instead. The array holds a minimum and maximum per component, which puts the blue
// maximum of 0.5 at index 5.
TEST(RawImages, EightBitDecodeGoesToTheFilter) {
    auto image = PrepareOne("<< /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                            "/Decode [1 0 0 1 0 0.5] >>",
                            Hex("102030"));
    DescriptorA a = DescriptorOf(*image);
    EXPECT_EQ(a.hasDecode, 1);
    EXPECT_EQ(a.decode[0], 1.0);
    EXPECT_EQ(a.decode[1], 0.0);
    EXPECT_EQ(a.decode[5], 0.5);
    EXPECT_EQ(PartOf(*image, SelectImage), Bytes(Hex("102030")));
}

// One-bit gray stays packed at one bit, unlike the 2-bit and 4-bit cases above, and its Decode is
// passed on rather than applied: the byte 0f arrives as 0f.
TEST(RawImages, OneBitGrayInvertedByDecode) {
    auto image = PrepareOne("<< /Width 8 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 1 "
                            "/Decode [1 0] >>",
                            Hex("0f"));
    DescriptorA a = DescriptorOf(*image);
    EXPECT_EQ(a.bitsPerComponent, 1);
    EXPECT_EQ(a.hasDecode, 1);
    EXPECT_EQ(a.decode[0], 1.0);
    EXPECT_EQ(PartOf(*image, SelectImage), Bytes(Hex("0f")));
}

// The values checked differ from their neighbours and sit at different positions in their arrays,
// so parameters copied in the wrong order or to the wrong field would show.
TEST(ColourSpaces, CalibratedParametersReachTheDescriptor) {
    auto image = PrepareOne("<< /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/CalRGB << "
                            "/WhitePoint [0.9505 1 1.089] /BlackPoint [0.1 0.2 0.3] "
                            "/Gamma [1.8 2.2 2.5] /Matrix [1 2 3 4 5 6 7 8 9] >>] >>",
                            Hex("000000"));
    DescriptorA a = DescriptorOf(*image);
    // The family tells which member of params applies, so the test stops here if it is wrong
    // instead of reading parameters meant for another kind of space.
    ASSERT_EQ(a.colorSpaceInfo.family, FamilyCalRgb);
    // This is a reference into a, which is assigned again for the CalGray image below, so the
    // CalRGB checks have to come before that.
    const ColourParams& p = a.colorSpaceInfo.params.colour;
    EXPECT_DOUBLE_EQ(p.whitePoint[2], 1.089);
    EXPECT_DOUBLE_EQ(p.blackPoint[1], 0.2);
    EXPECT_DOUBLE_EQ(p.u.cal.gamma[1], 2.2);
    EXPECT_DOUBLE_EQ(p.u.cal.matrix[8], 9);

    image = PrepareOne("<< /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/CalGray << "
                       "/WhitePoint [0.9 1 0.8] >>] >>",
                       Hex("00"));
    a = DescriptorOf(*image);
    EXPECT_EQ(a.colorSpaceInfo.family, FamilyCalGray);
    EXPECT_DOUBLE_EQ(a.colorSpaceInfo.params.colour.u.cal.gamma[0], 1.0); // the default
}

TEST(ColourSpaces, LabSamplesBecomeTheFilterBytes) {
    // Range [-128 127]: a sample of 0 is a* = -128, 255 is 127; L 255 is 100.
    auto image = PrepareOne("<< /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/Lab << "
                            "/WhitePoint [0.9642 1 0.8249] /Range [-128 127 -128 127] >>] >>",
                            Hex("ff 00 ff"));
    DescriptorA a = DescriptorOf(*image);
    EXPECT_EQ(a.colorSpaceInfo.family, FamilyLab);
    EXPECT_DOUBLE_EQ(a.colorSpaceInfo.params.colour.u.lab.range[0], -128);
    EXPECT_EQ(a.hasDecode, 0);
    EXPECT_EQ(PartOf(*image, SelectImage), Bytes(Hex("ff 00 ff")));

    // The default Range [-100 100]: sample 0 is a* = -100, which the filter takes as 28.
    image = PrepareOne("<< /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/Lab << "
                       "/WhitePoint [0.9642 1 0.8249] >>] >>",
                       Hex("00 00 ff"));
    // The filter's bytes hold a* + 128 and b* + 128. Sample 0 is a* = -100, so 28 or 1c; sample
    // 255 is b* = 100, so 228 or e4. L has the same scale on both sides and stays 00. With the
    // Range of the first image the two mappings coincide, which is why its bytes come through
    // unchanged.
    EXPECT_EQ(PartOf(*image, SelectImage), Bytes(Hex("00 1c e4")));
}

// The stream's content is no ICC profile, so the component count of 4 has to come from the
// dictionaries and not from the profile's data.
TEST(ColourSpaces, IccBasedTravelsWithItsComponentCount) {
    sample::PdfBuilder b;
    auto profile = b.Stream("<< /N 4 /Alternate /DeviceCMYK >>", "not a real profile");
    // The reference in the text holds a place in the array. The profile is a stream, which has to
    // be an object of its own, so its handle is put at index 1 afterwards.
    auto cs = b.Object("[/ICCBased 0 0 R]");
    cs.setArrayItem(1, profile);
    auto image = b.Image("<< /Width 1 /Height 1 /BitsPerComponent 8 >>", Hex("00000000"));
    image.getDict().replaceKey("/ColorSpace", cs);
    auto prepared = PrepareDrawn(b, image);
    DescriptorA a = DescriptorOf(*prepared);
    EXPECT_EQ(a.colorSpaceInfo.family, FamilyIccBased);
    EXPECT_EQ(a.colorSpaceInfo.params.iccComponentCount, 4);
    EXPECT_EQ(a.componentCount, 4);
}

// Reads the base space of an Indexed image, which the descriptor gives as a handle and not as a
// value. The structure is copied between lock and unlock, so the caller keeps no pointer into the
// handle's memory.
ColorSpaceInfo BaseOf(const DescriptorA& a) {
    ColorSpaceInfo base{};
    auto* p = static_cast<const ColorSpaceInfo*>(
        SYSNativeLock(a.colorSpaceInfo.params.indexed.baseColorSpace));
    base = *p;
    SYSNativeUnlock(a.colorSpaceInfo.params.indexed.baseColorSpace);
    return base;
}

// The highest index in the PDF array is 1, so there are 2 entries, and 2 x 3 RGB bytes fit into
// the descriptor. The samples keep their 4 bits: they are indexes, 1 and then 0 in the byte 10,
// and scaling them as gray samples are scaled would point them at other entries.
TEST(ColourSpaces, IndexedSmallTableInline) {
    auto image = PrepareOne("<< /Width 2 /Height 1 /BitsPerComponent 4 "
                            "/ColorSpace [/Indexed /DeviceRGB 1 <ff000000ff00>] >>",
                            Hex("10"));
    DescriptorA a = DescriptorOf(*image);
    EXPECT_EQ(a.colorSpaceInfo.family, FamilyIndexed);
    EXPECT_EQ(a.bitsPerComponent, 4);
    const IndexedParams& p = a.colorSpaceInfo.params.indexed;
    EXPECT_EQ(p.entryCount, 2);
    // A lookupHandle of 1 goes with a table stored in lookupInline; a table kept in memory of its
    // own has a handle greater than 1, as the next test checks.
    EXPECT_EQ(p.lookupHandle, 1U);
    EXPECT_EQ(std::vector<uint8_t>(p.lookupInline, p.lookupInline + 6), Bytes(Hex("ff000000ff00")));
    EXPECT_EQ(BaseOf(a).family, FamilyRgb);
    EXPECT_EQ(PartOf(*image, SelectImage), Bytes(Hex("10")));
}

TEST(ColourSpaces, IndexedLargeTableInAHandle) {
    std::string table;
    // Entry i holds the value i, so that reading any one entry also shows whether the table was
    // copied from its start.
    for (int i = 0; i < 256; ++i) {
        table += static_cast<char>(i);
    }
    sample::PdfBuilder b;
    auto lookup = b.Stream("<< >>", table);
    auto cs = b.Object("[/Indexed /DeviceGray 255 0]");
    // Replaces the 0 at index 3, which held the place of the lookup table, with the stream. PDF
    // allows the table to be a string or a stream, and the small-table test uses a string.
    cs.setArrayItem(3, lookup);
    auto image = b.Image("<< /Width 1 /Height 1 /BitsPerComponent 8 >>", Hex("07"));
    image.getDict().replaceKey("/ColorSpace", cs);
    auto prepared = PrepareDrawn(b, image);
    DescriptorA a = DescriptorOf(*prepared);
    const IndexedParams& p = a.colorSpaceInfo.params.indexed;
    EXPECT_EQ(p.entryCount, 256);
    // Fatal, since a value of 1 would mean an inline table and must not be passed to SYSNativeLock
    // as if it were a handle.
    ASSERT_GT(p.lookupHandle, 1U);
    auto* bytes = static_cast<const uint8_t*>(SYSNativeLock(p.lookupHandle));
    EXPECT_EQ(bytes[200], 200);
    SYSNativeUnlock(p.lookupHandle);
    EXPECT_EQ(BaseOf(a).family, FamilyGray);
}

// The host runs the palette through the tint function and serves an RGB table in its place. Lookup
// byte 00 is tint 0, no ink, so white; ff is tint 1, full cyan, so 00ffff. The base seen by the
// filter is therefore RGB and not the Separation space.
TEST(ColourSpaces, IndexedWithSeparationBaseGetsAnRgbPalette) {
    auto image = PrepareOne(
        "<< /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed [/Separation /Spot "
        "/DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>] 1 "
        "<00ff>] >>",
        Hex("00 01"));
    DescriptorA a = DescriptorOf(*image);
    EXPECT_EQ(BaseOf(a).family, FamilyRgb);
    const IndexedParams& p = a.colorSpaceInfo.params.indexed;
    EXPECT_EQ(std::vector<uint8_t>(p.lookupInline, p.lookupInline + 6),
              Bytes(Hex("ffffff 00ffff")));
    EXPECT_FALSE(image->conversions.empty());
}

// Here the descriptor names no colour space the filter could compute with. Colours are obtained by
// calling getInfo with a sample value, and the host applies the tint function: sample 0 is no ink
// and gives white, 255 is full magenta and gives 255, 0, 255.
TEST(ColourSpaces, SeparationIsConvertedPerSampleByTheHost) {
    auto image = PrepareOne(
        "<< /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace [/Separation /Spot /DeviceCMYK "
        "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>] >>",
        Hex("00 ff"));
    DescriptorA a = DescriptorOf(*image);
    EXPECT_EQ(a.colorSpaceInfo.family, FamilyHostConverted);
    EXPECT_EQ(a.bitsPerComponent, 8);
    for (auto [sample, rgb] : {std::pair{0U, std::array<uint8_t, 3>{255, 255, 255}},
                               std::pair{255U, std::array<uint8_t, 3>{255, 0, 255}}}) {
        ColorRequest request{};
        request.sample = sample;
        request.sampleBits = 8;
        // A failed request ends the test, so that the zeros from the initialisation of request are
        // not compared as if they were its colour.
        ASSERT_EQ(image->io()->getInfo(image->io(), InfoConvertColor, &request), 0);
        EXPECT_EQ(request.rgb[0], rgb[0]);
        EXPECT_EQ(request.rgb[1], rgb[1]);
        EXPECT_EQ(request.rgb[2], rgb[2]);
    }
}

TEST(ColourSpaces, DeviceNWithSeveralColorantsIsConvertedToRgb) {
    sample::PdfBuilder b;
    // Two colorants into RGB: (a, b) -> (1 - a, 1 - b, 1).
    auto tint = b.Stream("<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] >>",
                         "{ 1 exch sub exch 1 exch sub exch 1 }");
    auto cs = b.Object("[/DeviceN [/A /B] /DeviceRGB 0]");
    cs.setArrayItem(3, tint);
    auto image = b.Image("<< /Width 2 /Height 1 /BitsPerComponent 8 >>", Hex("ff00 00ff"));
    image.getDict().replaceKey("/ColorSpace", cs);
    auto prepared = PrepareDrawn(b, image);
    DescriptorA a = DescriptorOf(*prepared);
    EXPECT_EQ(a.colorSpaceInfo.family, FamilyRgb);
    EXPECT_EQ(a.componentCount, 3);
    // The first pixel ff 00 is a = 1, b = 0 and gives 0, 1, 1, so 00ffff; the second, 00 ff, gives
    // ff00ff. Two bytes per pixel become three, which is why the descriptor's component count is 3
    // and not the number of colorants.
    EXPECT_EQ(PartOf(*prepared, SelectImage), Bytes(Hex("00ffff ff00ff")));
    EXPECT_NE(prepared->conversions.find("devn"), std::string::npos);
}

TEST(Masks, SoftMaskIsOpacityAtEightBits) {
    sample::PdfBuilder b;
    auto smask = b.Image("<< /Width 4 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 4 "
                         "/Decode [1 0] >>",
                         Hex("0f 80"));
    auto prepared = PrepareMasked(b, "/SMask", smask);
    DescriptorA a = DescriptorOf(*prepared);
    EXPECT_EQ(a.maskKind, MaskKindSoft);
    EXPECT_EQ(a.maskBitsPerComponent, 8);
    EXPECT_EQ(a.maskComponentCount, 1);
    EXPECT_EQ(a.maskWidth, 4U);
    EXPECT_EQ(a.maskHeight, 1U);
    EXPECT_EQ(prepared->maskSense, MaskSense::Opacity);
    // The nibbles are 0, f, 8, 0. Decode [1 0] turns them into f, 0, 7, f, and times 17 makes ff
    // 00 77 ff. Scaling without Decode would give the opposite opacity, 00 ff 88 00.
    EXPECT_EQ(PartOf(*prepared, SelectMask), Bytes(Hex("ff 00 77 ff")));
}

// The decode text is pasted into the mask's dictionary, so an empty string leaves the key out. The
// other two fields are the two places where the sense must show: the descriptor's maskOption and
// the host's own maskSense.
struct StencilMaskCase {
    const char* name;
    const char* decode;
    uint16_t maskOption;
    MaskSense sense;
};

class ExplicitMask : public ::testing::TestWithParam<StencilMaskCase> {};

// The mask bytes are a0 50 whichever Decode is used. The host does not flip them but states how
// they are to be read, so the sense fields and the data have to be kept in step.
TEST_P(ExplicitMask, StatesItsSense) {
    sample::PdfBuilder b;
    auto mask =
        b.Image(std::string("<< /Width 8 /Height 2 /ImageMask true ") + GetParam().decode + " >>",
                Hex("a0 50"));
    auto prepared = PrepareMasked(b, "/Mask", mask);
    DescriptorA a = DescriptorOf(*prepared);
    EXPECT_EQ(a.maskKind, MaskKindImage);
    EXPECT_EQ(a.maskEncoding, 0);
    EXPECT_EQ(a.maskBitsPerComponent, 1);
    EXPECT_EQ(a.maskWidth, 8U);
    EXPECT_EQ(a.maskHeight, 2U);
    EXPECT_EQ(a.maskOption, GetParam().maskOption);
    EXPECT_EQ(prepared->maskSense, GetParam().sense);
    EXPECT_EQ(PartOf(*prepared, SelectMask), Bytes(Hex("a0 50")));
}

// In a PDF explicit mask a sample of 1 hides the image unless Decode says otherwise, so the
// default is Transparency with maskOption 1. Decode [1 0] turns the meaning round, and 1 then
// means the image shows: Opacity with maskOption 0.
INSTANTIATE_TEST_SUITE_P(
    Decodes, ExplicitMask,
    ::testing::Values(StencilMaskCase{"default", "", 1, MaskSense::Transparency},
                      StencilMaskCase{"inverted", "/Decode [1 0]", 0, MaskSense::Opacity}),
    [](const auto& param) { return param.param.name; });

// A pixel is masked out when each component lies in its range. ff0000 is inside, and so is fc0505
// (252, 5, 5), so both get opacity 00. ff00ff has a blue of 255, outside 0 to 10, and gets ff.
TEST(Masks, ColourKeyRangesBecomeAMaskImage) {
    auto image = PrepareOne("<< /Width 3 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                            "/Mask [250 255 0 10 0 10] >>",
                            Hex("ff0000 fc0505 ff00ff"));
    DescriptorA a = DescriptorOf(*image);
    EXPECT_EQ(a.maskKind, MaskKindImage);
    EXPECT_EQ(a.maskBitsPerComponent, 8);
    EXPECT_EQ(a.maskOption, 0);
    EXPECT_EQ(image->maskSense, MaskSense::Opacity);
    EXPECT_EQ(PartOf(*image, SelectMask), Bytes(Hex("00 00 ff")));
}

// The range [2 2] covers a single index, which a colour key can express directly, so no mask image
// is built and the key is the index itself. Compare the ranges of the previous test, which cover
// many colours.
TEST(Masks, ColourKeyOfOneIndexStaysAColourKey) {
    auto image = PrepareOne("<< /Width 2 /Height 1 /BitsPerComponent 8 "
                            "/ColorSpace [/Indexed /DeviceGray 2 <00 80 ff>] /Mask [2 2] >>",
                            Hex("02 01"));
    DescriptorA a = DescriptorOf(*image);
    EXPECT_EQ(a.maskKind, MaskKindColorKey);
    EXPECT_EQ(a.maskColor, 2U);
}

// An image mask has no ColorSpace or BitsPerComponent in its dictionary, yet the descriptor has to
// state gray and one bit. Decode [1 0] is passed on and not applied.
TEST(Stencils, ImageMaskIsAOneBitStencil) {
    auto image = PrepareOne("<< /Width 8 /Height 1 /ImageMask true /Decode [1 0] >>", Hex("f0"));
    DescriptorA a = DescriptorOf(*image);
    EXPECT_EQ(a.isImageMask, 1);
    EXPECT_EQ(a.bitsPerComponent, 1);
    EXPECT_EQ(a.colorSpaceInfo.family, FamilyGray);
    EXPECT_NE(a.stencilGray, 0U);
    // Together with the check above, this asks for a value that is not zero as a whole but has a
    // low byte of zero, so a field left at 0 would not pass.
    EXPECT_EQ(a.stencilGray & 0xFF, 0U);
    EXPECT_EQ(a.hasDecode, 1);
    EXPECT_EQ(a.decode[0], 1.0);
}

// A JBIG2 page of 8 x 8: its page information as the globals, one generic region after it.
struct Jbig2Parts {
    std::string globals;
    std::string page;
};
// A single set pixel at 3, 4 is enough, as the tests compare the coded bytes and do not decode
// them. The two segments are kept apart so that a test can store them in separate streams or join
// them.
Jbig2Parts SmallJbig2Page() {
    t88::Bitmap bitmap(8, 8);
    bitmap.Set(3, 4, 1);
    // Built from iterators, so zero bytes in the segments are kept; building from a char pointer
    // would stop at the first one.
    auto text = [](const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); };
    return {text(t88::SegmentBytes(0, t88::PageInformation, 1, {}, t88::PageInformationData(8, 8))),
            text(t88::SegmentBytes(1, t88::ImmediateLosslessGenericRegion, 1, {},
                                   t88::GenericRegionSegmentData(bitmap, 0, 0)))};
}

TEST(Codecs, Jbig2GlobalsGoInFrontOfThePageSegments) {
    const Jbig2Parts parts = SmallJbig2Page();
    sample::PdfBuilder b;
    auto globals = b.Stream("<< >>", parts.globals);
    auto image = b.Image("<< /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 1 "
                         "/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals 0 0 R >> >>",
                         parts.page);
    // The globals are a stream, so the 0 0 R written in the dictionary text is replaced with the
    // real object once both exist.
    image.getDict().getKey("/DecodeParms").replaceKey("/JBIG2Globals", globals);
    auto prepared = PrepareDrawn(b, image);
    DescriptorA a = DescriptorOf(*prepared);
    EXPECT_EQ(a.imageEncoding, EncodingJbig2);
    EXPECT_EQ(a.bitsPerComponent, 1);
    // The data stays coded. The globals come first because the page information in them has to be
    // read before the region that is drawn on the page.
    EXPECT_EQ(PartOf(*prepared, SelectImage), Bytes(parts.globals + parts.page));
    // Starts at a value that is neither answer, so that the 0 expected below proves the call wrote
    // it.
    uint16_t invert = 7;
    EXPECT_EQ(prepared->io()->getInfo(prepared->io(), InfoJbig2Invert, &invert), 0);
    EXPECT_EQ(invert, 0);
}

// AsciiHex is undone by the host, while the JBIG2 data inside is passed on still coded. Globals
// and page are one stream here, so there is nothing to put in front.
TEST(Codecs, Jbig2UnderAsciiHexIsUnwrapped) {
    const Jbig2Parts parts = SmallJbig2Page();
    std::string hex;
    for (unsigned char c : parts.globals + parts.page) {
        static const char* digits = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    auto image = PrepareOne("<< /Width 8 /Height 8 /ImageMask true "
                            "/Filter [/AHx /JBIG2Decode] >>",
                            hex + ">");
    EXPECT_EQ(PartOf(*image, SelectImage), Bytes(parts.globals + parts.page));
    uint16_t invert = 0;
    image->io()->getInfo(image->io(), InfoJbig2Invert, &invert);
    EXPECT_EQ(invert, 1); // a stencil paints the set JBIG2 pixels
}

// Big-endian, as JPEG 2000 headers store their numbers. The braces list four chars, so zero bytes
// are kept and the string is 4 long for any value.
std::string Be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// The smallest JP2 header: signature, ftyp, jp2h with ihdr (and colr), then a codestream box.
std::string Jp2Header(uint16_t components, uint32_t enumeratedSpace) {
    // The box length counts its own 8-byte header: 8 + 4 + 4 + 2 + 4 = 22. Height is stored before
    // width, so 5 comes before 7. The last piece is given its length because it contains zero
    // bytes, which would otherwise end the string.
    std::string ihdr =
        Be32(22) + "ihdr" + Be32(5) + Be32(7) +
        std::string{static_cast<char>(components >> 8), static_cast<char>(components)} +
        std::string("\x07\x07\x00\x00", 4);
    // 8 bytes of header, 3 of method fields and 4 of colour space number make 15.
    std::string colr = Be32(15) + "colr" + std::string("\x01\x00\x00", 3) + Be32(enumeratedSpace);
    // The outer box's length is computed from its contents, 8 + 22 + 15 = 45, so ihdr and colr can
    // be changed without touching it.
    std::string jp2h =
        Be32(static_cast<uint32_t>(8 + ihdr.size() + colr.size())) + "jp2h" + ihdr + colr;
    return Be32(12) + "jP  " + Be32(0x0D0A870A) + Be32(20) + "ftypjp2 " + Be32(0) + "jp2 " + jp2h +
           Be32(8) + "jp2c";
}

// The dictionary has no ColorSpace and no BitsPerComponent, so the gray family has to come from
// the JP2 header, whose enumerated space 17 is grayscale.
TEST(Codecs, JpxIsServedThroughItsOwnStream) {
    std::string data = Jp2Header(1, 17);
    auto image = PrepareOne("<< /Width 7 /Height 5 /Filter /JPXDecode >>", data);
    DescriptorA a = DescriptorOf(*image);
    EXPECT_EQ(a.imageEncoding, EncodingJpx);
    EXPECT_EQ(a.colorSpaceInfo.family, FamilyGray);
    EXPECT_EQ(a.width, 7U);
    EXPECT_EQ(a.height, 5U);
    HostIO* jpx = nullptr;
    ASSERT_EQ(image->io()->getInfo(image->io(), InfoJpxImageStream, &jpx), 0);
    ASSERT_NE(jpx, nullptr);
    auto* stream = dynamic_cast<MemoryStream*>(Stream::FromIO(jpx));
    ASSERT_NE(stream, nullptr);
    // The buffer is 10 bytes longer than the data, so a count equal to the data's size shows that
    // the stream ended there and not that the buffer was full.
    std::vector<uint8_t> read(data.size() + 10);
    uint32_t count = 0;
    jpx->read(jpx, read.data(), static_cast<uint32_t>(read.size()), &count);
    EXPECT_EQ(count, data.size());
}

// Coded data has no size that general filters could stop at; behind them it is cut off at 16 MiB
// for an image this small, not read to its end. It is decoded through them as its decoder reads
// it, so only the compressed bytes are held.
TEST(Codecs, JpxBehindFlateIsCutOffInProportionToTheImage) {
    // The header is followed by 32 MiB of zeros, twice the limit, and the read buffer below holds
    // 48 MiB. A count of 16 MiB can then come neither from the end of the data nor from the end of
    // the buffer.
    std::string data = Jp2Header(1, 17);
    const std::string compressed = Deflate(data + std::string(2 * kFarBeyond, '\0'));
    auto image =
        PrepareOne("<< /Width 7 /Height 5 /Filter [/FlateDecode /JPXDecode] >>", compressed);
    HostIO* jpx = nullptr;
    ASSERT_EQ(image->io()->getInfo(image->io(), InfoJpxImageStream, &jpx), 0);
    auto* stream = dynamic_cast<MemoryStream*>(Stream::FromIO(jpx));
    ASSERT_NE(stream, nullptr);
    // Measured before the first read, when nothing has been asked for yet. The allowance of 4 MiB
    // leaves room for working buffers but not for the 16 MiB of decoded data.
    EXPECT_LT(stream->HeldBytes(0), compressed.size() + (uint64_t{4} << 20)); // not 16 MiB
    std::vector<uint8_t> read(3 * kFarBeyond);
    uint32_t count = 0;
    jpx->read(jpx, read.data(), static_cast<uint32_t>(read.size()), &count);
    EXPECT_EQ(count, size_t{16} << 20);
    // The cut must fall at the far end: the header at the start still arrives whole, so the
    // decoder finds the image as it would in the full data.
    EXPECT_EQ(std::string(read.begin(), read.begin() + static_cast<long>(data.size())), data);
}

// SOC and the SIZ segment of an image of 8-bit components, 7 x 5 unless said otherwise.
std::string CodestreamHeader(uint16_t components, uint32_t width = 7, uint32_t height = 5) {
    // The segment length is 38 bytes plus 3 for each component. Its high byte is written as 0, so
    // this holds for up to 72 components, where the length is 254.
    std::string siz = std::string("\xff\x4f\xff\x51", 4) +
                      std::string{0, static_cast<char>(38 + 3 * components), 0, 0};
    // Image size, image offset, tile size and tile offset, in that order. The tile is as large as
    // the image, so there is a single tile.
    for (uint32_t v : {width, height, 0u, 0u, width, height, 0u, 0u}) {
        siz += Be32(v);
    }
    siz += std::string{static_cast<char>(components >> 8), static_cast<char>(components)};
    for (uint16_t c = 0; c < components; ++c) {
        // Per component: 07 for a depth of 8 bits, stored less one, then horizontal and vertical
        // subsampling of 1, meaning none.
        siz += std::string("\x07\x01\x01", 3);
    }
    return siz;
}

// A raw codestream names no colour: its components are read as gray, gray and opacity, RGB, RGB
// and opacity, unless the dictionary's space takes all of them.
TEST(Codecs, ARawCodestreamIsReadByItsComponentsOrASpaceThatTakesThemAll) {
    struct Case {
        uint16_t components;
        const char* space;
        uint32_t family;
        uint16_t colourChannels;
    };
    // The table pairs spaces that take all components with spaces that do not. DeviceCMYK takes 4
    // and is used, while DeviceGray takes 1 of 3, so it is set aside and the image is read as RGB.
    // An opacity channel is not counted: 2 components give 1 colour channel, and 4 without a space
    // give 3.
    const Case cases[] = {
        {1, "", FamilyGray, 1},
        {2, "", FamilyGray, 1},
        {3, "", FamilyRgb, 3},
        {4, "", FamilyRgb, 3},
        {4, "/DeviceRGB", FamilyRgb, 3},
        {4, "/DeviceCMYK", FamilyCmyk, 4},
        {2, "/DeviceGray", FamilyGray, 1},
        {3, "/DeviceGray", FamilyRgb, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.components) + " components, " + c.space);
        // An empty space leaves the key out of the dictionary altogether, which is the case where
        // the codestream alone decides.
        const std::string space = *c.space ? std::string(" /ColorSpace ") + c.space : "";
        auto image = PrepareOne("<< /Width 7 /Height 5 /Filter /JPXDecode" + space + " >>",
                                CodestreamHeader(c.components));
        DescriptorA a = DescriptorOf(*image);
        EXPECT_EQ(a.colorSpaceInfo.family, c.family);
        EXPECT_EQ(a.componentCount, c.colourChannels);
    }
}

// Chroma subsampled without colour information is read as YCbCr, and the listing says so.
TEST(Codecs, ACodestreamWithSubsampledChromaIsNotedAsReadAsYcbcr) {
    std::string data = CodestreamHeader(3);
    for (size_t c : {1, 2}) {
        // The component entries start at byte 42: 4 for the two markers, 2 for the length, 2 for
        // the capabilities, 32 for eight sizes and 2 for the count. Byte 1 of an entry is the
        // horizontal subsampling, so bytes 46 and 49 are changed.
        data[42 + 3 * c + 1] = 2; // XRsiz
    }
    auto image = PrepareOne("<< /Width 7 /Height 5 /Filter /JPXDecode >>", data);
    EXPECT_EQ(DescriptorOf(*image).colorSpaceInfo.family, FamilyRgb);
    EXPECT_NE(image->conversions.find("read as YCbCr, its components 1 and 2 being subsampled"),
              std::string::npos)
        << image->conversions;
    // The same header without subsampling must give no such note, which ties the note to the
    // subsampling and not to raw codestreams in general.
    auto plain = PrepareOne("<< /Width 7 /Height 5 /Filter /JPXDecode >>", CodestreamHeader(3));
    EXPECT_EQ(plain->conversions.find("YCbCr"), std::string::npos) << plain->conversions;
}

// The decoder allocates what the codestream declares, so that is bounded before anything is
// decoded: by what any image may be, and by the dictionary's size where the codestream is far
// larger (a modest excess, as some writers make, still comes at the codestream's size).
TEST(Codecs, AJpxCodestreamFarLargerThanItsDictionaryIsRefusedBeforeDecoding) {
    struct Case {
        const char* dict;
        uint32_t width, height;
        const char* refusal; // empty: prepared at the codestream's size
    };
    // The cases sit on both sides of the limits. Against 1000 x 1000, 16 times the pixels is
    // accepted and 25 times is refused. A tiny image has a fixed allowance beyond any ratio: 707 x
    // 6131 is about 4.3 million pixels against 35 and still passes. The last case agrees with its
    // dictionary and is refused for its size alone.
    const Case cases[] = {
        {"/Width 7 /Height 5", 20000, 20000,
         "codestream is 20000x20000, far larger than its "
         "Width and Height (7x5)"},
        {"/Width 7 /Height 5", 707, 6131, ""},
        {"/Width 1000 /Height 1000", 4000, 4000, ""},
        {"/Width 1000 /Height 1000", 5000, 5000, "far larger"},
        {"/Width 60000 /Height 60000", 60000, 60000, "its JPEG 2000 data is too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        auto document = OneImage(std::string("<< ") + c.dict + " /Filter /JPXDecode >>",
                                 CodestreamHeader(3, c.width, c.height));
        try {
            DescriptorA a = DescriptorOf(*document->Prepare(0));
            // Reached when nothing was thrown, so a case that names a refusal fails here.
            EXPECT_STREQ(c.refusal, "");
            EXPECT_EQ(a.width, c.width);
            EXPECT_EQ(a.height, c.height);
        } catch (ImageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
            // Needed beside the search above, because an empty string is found in any message:
            // without it, a case that should be prepared but is refused would pass.
            EXPECT_STRNE(c.refusal, "");
        }
    }
}

// Rows 11110000 and 00111100 in each coding; the parameters reach the decoder the same way.
TEST(Codecs, CcittIsDecodedToSamplesInEveryCoding) {
    struct Coding {
        const char* k;
        const char* bits;
    };
    const Coding codings[] = {
        {"-1", "001 00110101 011 1  000011 000011 1"},   // 2-D against white, then above
        {"0", "00110101 011 1011  0111 011 0111"},       // modified Huffman runs
        {"2", "1 00110101 011 1011  0 000011 000011 1"}, // tag bits: 1-D, then 2-D
        {"3", "000000000001 1 00110101 011 1011 0000 000000000001 0 000011 000011 1"},
    };
    // Row 1 is a white run of 0, then 4 black and 4 white; row 2 is 2 white, 4 black and 2 white.
    // The 2-D forms code row 2 as two changes that each lie 2 to the right of those above, 000011
    // twice, and one straight below, 1.
    for (const Coding& c : codings) {
        auto bits = neld::testing::BitString(c.bits);
        // BlackIs1 decides which bit value stands for black, so the two expected results are
        // complements of each other: 0f c3 and f0 3c.
        for (auto [blackIs1, rows] : {std::pair{"false", "0f c3"}, std::pair{"true", "f0 3c"}}) {
            // Byte alignment is switched on for K 3 alone, as its bits are laid out for it. The
            // first row with its end-of-line code and tag bit takes 28 bits, and the 0000 after it
            // fills up to 32, so the next row starts on a byte.
            auto image =
                PrepareOne(std::string("<< /Width 8 /Height 2 /ColorSpace /DeviceGray "
                                       "/BitsPerComponent 1 /Filter /CCITTFaxDecode "
                                       "/DecodeParms << /K ") +
                               c.k + " /Columns 8 /BlackIs1 " + blackIs1 + " /EncodedByteAlign " +
                               (c.k[0] == '3' ? "true" : "false") + " >> >>",
                           std::string(bits.begin(), bits.end()));
            EXPECT_EQ(DescriptorOf(*image).bitsPerComponent, 1);
            EXPECT_EQ(PartOf(*image, SelectImage), Bytes(Hex(rows)))
                << "K " << c.k << ", BlackIs1 " << blackIs1;
        }
    }
}

// Fax rows wider or narrower than the image: the samples run on from one row into the next, as
// they would from any filter.
TEST(Codecs, CcittRowsOfOtherColumnsAreReadOnIntoRowsOfTheWidth) {
    struct Case {
        uint32_t width;
        uint32_t height;
        uint32_t columns;
        const char* bits;
    };
    // Both cases come to the same 16 samples, 4 black, 6 white, 4 black and 2 white. With black as
    // 0 that is 0000111111000011, or 0f c3, whether it was coded as one row of 16 or as two rows
    // of 8. The image's Width only decides where the rows are cut.
    const Case cases[] = {
        {8, 2, 16, "00110101 011 1110 011 0111"},       // one row of 16: 4 black, 6, 4, 2
        {16, 1, 8, "00110101 011 1011  0111 011 0111"}, // two rows of 8
    };
    for (const Case& c : cases) {
        auto bits = neld::testing::BitString(c.bits);
        auto image = PrepareOne("<< /Width " + std::to_string(c.width) + " /Height " +
                                    std::to_string(c.height) +
                                    " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter "
                                    "/CCITTFaxDecode /DecodeParms << /K 0 /Columns " +
                                    std::to_string(c.columns) + " >> >>",
                                std::string(bits.begin(), bits.end()));
        EXPECT_EQ(PartOf(*image, SelectImage), Bytes(Hex("0f c3"))) << c.columns;
        EXPECT_NE(image->conversions.find("read on into rows of its Width"), std::string::npos)
            << image->conversions;
    }
}

// Rows only says where the fax data ends: a Rows past the image's Height, however large, leaves
// the Height to bound the rows decoded.
TEST(Codecs, CcittRowsPastTheHeightAreNotRefused) {
    const auto bits = neld::testing::BitString("00110101 011 1011  0111 011 0111");
    // Tried with both values of EndOfBlock, since that key decides whether Rows or an end code is
    // what finishes the data. The result has to be the same two rows either way.
    for (const char* endOfBlock : {"true", "false"}) {
        auto image = PrepareOne(std::string("<< /Width 8 /Height 2 /ColorSpace /DeviceGray "
                                            "/BitsPerComponent 1 /Filter /CCITTFaxDecode "
                                            "/DecodeParms << /K 0 /Columns 8 /Rows 5000000 "
                                            "/EndOfBlock ") +
                                    endOfBlock + " >> >>",
                                std::string(bits.begin(), bits.end()));
        EXPECT_EQ(PartOf(*image, SelectImage), Bytes(Hex("0f c3"))) << endOfBlock;
    }
}

// Damage in CCITT data is named for neld list: rows stepped over, or where decoding stopped.
TEST(Codecs, CcittDamageIsNoted) {
    const std::string eol = "000000000001 ";
    // The good row is 0f: 4 black samples as 0, then 4 white as 1. The bad one has bits that match
    // no run code.
    const std::string a = "00110101 011 1011 ", bad = "000000001 0 ";
    struct Case {
        const char* parms;
        std::string bits;
        const char* rows;
        const char* note;
    };
    // In the first case the end-of-line codes let decoding find the next row, and one damaged row
    // is allowed, so the middle row repeats 0f. The second case has no such codes: decoding stops
    // in row 2, and the single row before it is served without padding up to the Height of 3.
    const Case cases[] = {
        {"/EndOfLine true /DamagedRowsBeforeError 1", eol + a + eol + bad + eol + a, "0f 0f 0f",
         "its data has 1 damaged CCITT row, replaced by the row above"},
        {"", a + bad, "0f", "its data is damaged in CCITT row 2; the rows before it are used"},
    };
    for (const Case& c : cases) {
        auto bits = neld::testing::BitString(c.bits);
        auto image = PrepareOne(std::string("<< /Width 8 /Height 3 /ImageMask true "
                                            "/Filter /CCITTFaxDecode /DecodeParms << /K 0 "
                                            "/Columns 8 ") +
                                    c.parms + " >> >>",
                                std::string(bits.begin(), bits.end()));
        EXPECT_EQ(PartOf(*image, SelectImage), Bytes(Hex(c.rows))) << c.parms;
        EXPECT_NE(image->conversions.find(c.note), std::string::npos) << image->conversions;
    }
}

struct RefusalCase {
    const char* name;
    std::string dict;
    std::string data;
    const char* reason; // a piece of the message
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// The document is opened outside the try block, so it must open without trouble and the refusal
// has to come from Prepare. An exception of another type is not caught here and fails the test.
TEST_P(Refusals, NameTheReason) {
    const auto& c = GetParam();
    auto document = OneImage(c.dict, c.data);
    try {
        document->Prepare(0);
        FAIL() << "no error";
    } catch (ImageError& e) {
        EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
}

// Where a dictionary could be refused for more than one reason, the expected text shows which
// check comes first. In colour_space_before_data the data is as broken as in damaged_flate, yet
// the message must be about the colorants. In ccitt_too_large, 1024 bytes of ones are 8192 rows of
// 128 KiB, the 1 GiB that must not be produced.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        RefusalCase{"unknown_filter",
                    "<< /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                    "/Filter /FooDecode >>",
                    "x", "FooDecode is not supported"},
        RefusalCase{"ccitt_columns_0",
                    "<< /Width 8 /Height 1 /ImageMask true /Filter /CCITTFaxDecode "
                    "/DecodeParms << /K 1 /Columns 0 >> >>",
                    "x", "CCITT Columns of 0"},
        // One bit of Group 4 data codes a white row of any width: the size is refused before
        // the data is decoded, which here would make 1 GiB of rows.
        RefusalCase{"ccitt_too_large",
                    "<< /Width 1048576 /Height 1048576 /ImageMask true /Filter /CCITTFaxDecode "
                    "/DecodeParms << /K -1 /Columns 1048576 >> >>",
                    std::string(1024, '\xff'), "is too large"},
        RefusalCase{"no_colour_space", "<< /Width 1 /Height 1 /BitsPerComponent 8 >>", "x",
                    "no ColorSpace"},
        RefusalCase{"bad_depth",
                    "<< /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 5 >>", "x",
                    "5 bits per component"},
        RefusalCase{"damaged_flate",
                    "<< /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                    "/Filter /FlateDecode >>",
                    "this is not zlib data", "cannot be decoded"},
        // The colour space is read before the data, which may take long to decode.
        RefusalCase{"colour_space_before_data",
                    "<< /Width 1 /Height 1 /ColorSpace [/DeviceN [] /DeviceGray 0] "
                    "/BitsPerComponent 8 /Filter /FlateDecode >>",
                    "this is not zlib data", "no usable colorants"},
        RefusalCase{"filter_after_codec",
                    "<< /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 1 "
                    "/Filter [/JBIG2Decode /FlateDecode] >>",
                    "x", "filters follow JBIG2Decode"}),
    [](const auto& param) { return param.param.name; });

} // namespace
} // namespace neld::host::pdf
