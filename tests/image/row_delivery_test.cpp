// Rows delivered through the entry points: conversion by family and depth, decode arrays,
// host-converted colour, the reader's statuses and the position protocol.
#include <gtest/gtest.h>

#include <cstring>

#include "colour/converters.h"
#include "image/image_run.h"

namespace {

using neld::test::Bytes;
using neld::test::CallKind;
using neld::test::DescriptorBuilder;
using neld::test::Padded;
using neld::test::RecordingHost;
using neld::test::RunImage;
using Rows = std::vector<std::vector<uint8_t>>;

// The braces start the other fields at zero, so gammas, matrix and Lab ranges stay zero until a
// test sets them. The middle component of the white point is 1.0, and the other two are relative
// to it.
ColourParams D65() {
    ColourParams p{};
    p.whitePoint[0] = 0.9505;
    p.whitePoint[1] = 1.0;
    p.whitePoint[2] = 1.089;
    return p;
}

// What a CIE converter gives for each pixel of a row, padded like a delivered row.
using Converter = NeldStatus (*)(const uint8_t*, uint8_t*, const ColourParams*, uint8_t,
                                 FilterProc*);
// Builds the expected row from the per-pixel converter itself, so a test that uses it checks that
// the row loop agrees with the converter, not that the colours are right in themselves. The `max`
// argument is the largest sample value: 255 for 8-bit sources, 15 for 4-bit samples that the
// caller has already unpacked to one per byte.
std::vector<uint8_t> Converted(const std::vector<uint8_t>& source, std::size_t step,
                               Converter convert, const ColourParams& params, uint8_t max) {
    std::vector<uint8_t> out;
    // The bound is on the whole pixel, so a trailing group shorter than `step` is dropped instead
    // of being read past the end.
    for (std::size_t i = 0; i + step <= source.size(); i += step) {
        uint8_t rgb[3];
        convert(&source[i], rgb, &params, max, nullptr);
        out.insert(out.end(), rgb, rgb + 3);
    }
    // Rounds the length up to a multiple of four, as delivered rows are: three pixels give 9
    // bytes, and (9 + 3) / 4 * 4 is 12.
    return Padded(out, (out.size() + 3) / 4 * 4);
}

// The expected bytes include the zero padding up to a multiple of four. The tests compare them
// with a list of exactly one row, so a descriptor used here must have height 1.
struct RowCase {
    const char* name;
    DescriptorBuilder descriptor;
    std::vector<uint8_t> source; // one row
    std::vector<uint8_t> expected;
};

TEST(RowConversion, EveryFamilyAtTheDepthsItAccepts) {
    ColourParams calRgb = D65();
    calRgb.u.cal.gamma[0] = calRgb.u.cal.gamma[1] = calRgb.u.cal.gamma[2] = 2.2;
    const double matrix[9] = {0.4124, 0.2126, 0.0193, 0.3576, 0.7152,
                              0.1192, 0.1805, 0.0722, 0.9505};
    // The nine values run X, Y, Z for red, then green, then blue. The X entries 0.4124, 0.3576 and
    // 0.1805 add up to 0.9505, the X of the white point, so full samples in all three channels
    // land on white.
    std::copy(std::begin(matrix), std::end(matrix), calRgb.u.cal.matrix);
    ColourParams calGray = D65();
    calGray.u.cal.gamma[0] = 1.0;
    ColourParams lab = D65();
    // The range array holds two minimum and maximum pairs, so the even entries are lower bounds
    // and the odd ones upper bounds.
    lab.u.lab.range[0] = lab.u.lab.range[2] = -100;
    lab.u.lab.range[1] = lab.u.lab.range[3] = 100;

    // Four pixels: no ink, full first ink, two half inks, and full last ink. In the third pixel
    // 128 and 128 give 64 in red. Subtracting their sum from 255 and clamping would give 0, so
    // this pixel tells a product of the two from a sum.
    const auto cmykSource = Bytes({0, 0, 0, 0, 255, 0, 0, 0, 128, 0, 0, 128, 9, 9, 9, 255});
    const auto labSource = Bytes({255, 128, 128, 2, 0, 255, 128, 0, 200});
    // Runs of equal pixels, and a pixel that differs from the one before in its last sample.
    const auto labRuns = Bytes({9, 0, 255, 9, 0, 255, 9, 0, 255, 9, 0, 254, 9, 0, 254});
    const auto calSource = Bytes({255, 255, 255, 128, 64, 32});
    const auto calGraySource = Bytes({0, 128, 255});
    // Three 4-bit samples, 15, 0 and 7, with the high half of each byte first. The last half byte
    // lies beyond the width of three and must not show up in the row.
    const auto gray4 = Bytes({0xF0, 0x7F});

    // A few results are easy to misread. In "rgb 4" each sample moves to the high half of its own
    // byte, so 0x12 becomes 0x10 and 0x20, not 0x11 and 0x22. Gray rows below 8 bits stay packed,
    // and indexed rows carry the indices, not palette colours. Calibrated gray becomes three bytes
    // a pixel even at 1 bit. An image mask becomes one byte a pixel: 0xB0 is 10110000 and gives 1,
    // 0, 1, 1, 0, 0, 0, 0.
    std::vector<RowCase> cases = {
        {"rgb 8", DescriptorBuilder::Rgb(2, 1), Bytes({1, 2, 3, 4, 5, 6}),
         Bytes({1, 2, 3, 4, 5, 6, 0, 0})},
        {"rgb 4", DescriptorBuilder::Rgb(3, 1, 4), Bytes({0x12, 0x34, 0x56, 0x78, 0x9A}),
         Bytes({0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0, 0, 0})},
        {"gray 8", DescriptorBuilder::Gray(3, 1), Bytes({7, 8, 9}), Bytes({7, 8, 9, 0})},
        {"gray 8 grayOption", DescriptorBuilder::Gray(3, 1).GrayOption(1), Bytes({7, 8, 9}),
         Bytes({7, 8, 9, 0})},
        {"gray 1", DescriptorBuilder::Gray(10, 1, 1), Bytes({0xA5, 0xC0}),
         Bytes({0xA5, 0xC0, 0, 0})},
        {"gray 2", DescriptorBuilder::Gray(4, 1, 2), Bytes({0x1B}), Bytes({0x1B, 0, 0, 0})},
        {"gray 4", DescriptorBuilder::Gray(3, 1, 4), Bytes({0x12, 0x30}),
         Bytes({0x12, 0x30, 0, 0})},
        {"gray 16", DescriptorBuilder::Gray(2, 1, 16), Bytes({1, 2, 3, 4}), Bytes({1, 2, 3, 4})},
        {"icc 1", DescriptorBuilder().IccBased(1).Bits(8).Components(1).Size(2, 1), Bytes({5, 6}),
         Bytes({5, 6, 0, 0})},
        {"icc 3", DescriptorBuilder().IccBased(3).Bits(8).Components(3).Size(1, 1),
         Bytes({5, 6, 7}), Bytes({5, 6, 7, 0})},
        {"icc 4 as cmyk", DescriptorBuilder().IccBased(4).Bits(8).Components(4).Size(1, 1),
         Bytes({255, 0, 0, 0}), Bytes({0, 255, 255, 0})},
        {"cmyk 8", DescriptorBuilder().Family(FamilyCmyk).Bits(8).Components(4).Size(4, 1),
         cmykSource, Bytes({255, 255, 255, 0, 255, 255, 64, 127, 127, 0, 0, 0})},
        {"lab 8", DescriptorBuilder().Colour(FamilyLab, lab).Bits(8).Components(3).Size(3, 1),
         labSource, Converted(labSource, 3, neld::LabToRgb, lab, 255)},
        {"lab 8, runs", DescriptorBuilder().Colour(FamilyLab, lab).Bits(8).Components(3).Size(5, 1),
         labRuns, Converted(labRuns, 3, neld::LabToRgb, lab, 255)},
        {"calibrated rgb 8",
         DescriptorBuilder().Colour(FamilyCalRgb, calRgb).Bits(8).Components(3).Size(2, 1),
         calSource, Converted(calSource, 3, neld::CalRgbToRgb, calRgb, 255)},
        {"calibrated gray 8",
         DescriptorBuilder().Colour(FamilyCalGray, calGray).Bits(8).Components(1).Size(3, 1),
         calGraySource, Converted(calGraySource, 1, neld::CalGrayToRgb, calGray, 255)},
        {"calibrated gray 4",
         DescriptorBuilder().Colour(FamilyCalGray, calGray).Bits(4).Components(1).Size(3, 1), gray4,
         Converted(Bytes({15, 0, 7}), 1, neld::CalGrayToRgb, calGray, 15)},
        {"calibrated gray 1",
         DescriptorBuilder().Colour(FamilyCalGray, calGray).Bits(1).Components(1).Size(3, 1),
         Bytes({0xA0}), Bytes({255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0})},
        {"indexed 4",
         DescriptorBuilder()
             .Indexed(FamilyGray, 16, Bytes({0, 1, 2}))
             .Bits(4)
             .Components(1)
             .Size(3, 1),
         Bytes({0x12, 0x30}), Bytes({0x12, 0x30, 0, 0})},
        {"image mask", DescriptorBuilder::Gray(8, 1, 1).ImageMask(), Bytes({0xB0}),
         Bytes({1, 0, 1, 1, 0, 0, 0, 0})},
        {"image mask, decode (1, 0)", DescriptorBuilder::Gray(5, 1, 1).ImageMask().Decode({1, 0}),
         Bytes({0xB0}), Bytes({0, 1, 0, 0, 1, 0, 0, 0})},
        {"stencil gray", DescriptorBuilder::Gray(8, 1, 1).StencilGray(0x40), Bytes({0x0F}),
         Bytes({0x0F, 0, 0, 0})},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = RunImage(c.descriptor, c.source);
        // Fatal, because the checks below only mean something once the section has opened.
        ASSERT_EQ(run.sectionStatus, 0);
        EXPECT_EQ(run.readStatus, 0);
        EXPECT_EQ(run.Rows(), Rows{c.expected});
        // With a single row the only break is the final one, with value 2. The value 8 is seen
        // between rows of taller images.
        EXPECT_EQ(run.calls().Breaks(), std::vector<int32_t>{2});
        EXPECT_TRUE(run.calls().Errors().empty());
        EXPECT_EQ(run.leakedBlocks, 0);
    }
}

// Rows of pseudo-random samples with runs of repeated pixels mixed in, `step` bytes a pixel.
std::vector<uint8_t> MixedRows(uint32_t width, uint32_t height, uint32_t step, uint32_t seed) {
    // Widening the first factor makes the whole product use size_t, so it can't wrap at 32 bits.
    std::vector<uint8_t> bytes(std::size_t{width} * height * step);
    uint32_t state = seed;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A linear congruential step. Unsigned arithmetic wraps modulo 2^32 by definition, so a
        // seed gives the same bytes on every platform. Both the repeat choice and the sample come
        // from the top bits, as the low bits of such a generator have short periods.
        state = state * 1664525u + 1013904223u;
        // About one pixel in four repeats the one before it.
        const bool repeat = i >= step && (state >> 30) == 0;
        // The choice is made byte by byte, each repeat copying the same sample of the pixel
        // before. A pixel of several bytes can therefore match its neighbour in some samples and
        // differ in others. The buffer is continuous, so the first pixel of a row may repeat the
        // last one of the row above.
        bytes[i] = repeat ? bytes[i - step] : static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// The per-pixel converters are the reference for the row loops: whole images of every
// converted family, at widths on both sides of the width where the loops switch to tables.
TEST(RowConversion, ConvertedFamiliesMatchThePerPixelConverters) {
    ColourParams lab = D65();
    // The two ranges differ and neither is symmetric about zero, so swapping the pairs or the
    // bounds would change the colours.
    lab.u.lab.range[0] = -128;
    lab.u.lab.range[1] = 127;
    lab.u.lab.range[2] = -60;
    lab.u.lab.range[3] = 90;
    ColourParams calRgb = D65();
    // Three different gammas, so a row loop that applied one channel's curve to another would not
    // match the reference.
    calRgb.u.cal.gamma[0] = 1.8;
    calRgb.u.cal.gamma[1] = 2.2;
    calRgb.u.cal.gamma[2] = 2.6;
    const double matrix[9] = {0.4497, 0.2446, 0.0252, 0.3163, 0.6720,
                              0.1412, 0.1845, 0.0833, 0.9227};
    std::copy(std::begin(matrix), std::end(matrix), calRgb.u.cal.matrix);
    ColourParams calGray = D65();
    calGray.u.cal.gamma[0] = 2.2;

    // One converted family with all that is needed to build its descriptor and its expected rows.
    // A null `params` means the family takes no colour parameters, and the loop below then sets
    // the family alone.
    struct Family {
        const char* name;
        uint32_t family;
        const ColourParams* params;
        uint16_t bits;
        uint16_t components;
        // Bytes of one source pixel, and the reference for one pixel of them.
        uint32_t step;
        // A plain function pointer, so the lambdas in the table can't capture anything and get the
        // parameters as an argument instead.
        void (*reference)(const uint8_t* pixel, uint8_t* rgb, const ColourParams* params);
    };
    const Family families[] = {
        {"cmyk", FamilyCmyk, nullptr, 8, 4, 4,
         [](const uint8_t* s, uint8_t* t, const ColourParams*) {
             neld::CmykToRgb(s, t, 255, nullptr);
         }},
        {"lab", FamilyLab, &lab, 8, 3, 3,
         [](const uint8_t* s, uint8_t* t, const ColourParams* p) {
             neld::LabToRgb(s, t, p, 255, nullptr);
         }},
        {"calibrated rgb", FamilyCalRgb, &calRgb, 8, 3, 3,
         [](const uint8_t* s, uint8_t* t, const ColourParams* p) {
             neld::CalRgbToRgb(s, t, p, 255, nullptr);
         }},
        {"calibrated gray 8", FamilyCalGray, &calGray, 8, 1, 1,
         [](const uint8_t* s, uint8_t* t, const ColourParams* p) {
             neld::CalGrayToRgb(s, t, p, 255, nullptr);
         }},
    };
    for (const Family& f : families) {
        for (uint32_t width : {1u, 7u, 255u, 256u, 257u, 1031u}) {
            SCOPED_TRACE(std::string(f.name) + ", width " + std::to_string(width));
            const uint32_t height = 3;
            // The seed depends on width and family, so the cases get different data, yet a failing
            // case can be run again with the same bytes.
            const auto source = MixedRows(width, height, f.step, width * 31 + f.family);
            DescriptorBuilder d;
            if (f.params != nullptr) {
                d.Colour(f.family, *f.params);
            } else {
                d.Family(f.family);
            }
            d.Bits(f.bits).Components(f.components).Size(width, height);
            Rows expected;
            for (uint32_t y = 0; y < height; ++y) {
                std::vector<uint8_t> row(3 * std::size_t{width});
                for (uint32_t x = 0; x < width; ++x) {
                    // Source rows follow one another without padding, unlike delivered rows. For
                    // width 7 and step 4, pixel 2 of row 1 starts at (7 + 2) * 4 = 36.
                    const std::size_t at = (std::size_t{y} * width + x) * f.step;
                    f.reference(&source[at], &row[3 * std::size_t{x}], f.params);
                }
                // Each row is padded on its own. Width 7 gives 21 bytes and is padded to 24, while
                // width 256 gives 768 and needs none.
                expected.push_back(Padded(row, (row.size() + 3) / 4 * 4));
            }
            auto run = RunImage(d, source);
            ASSERT_EQ(run.sectionStatus, 0);
            EXPECT_EQ(run.readStatus, 0);
            EXPECT_EQ(run.Rows(), expected);
        }
    }
    // Calibrated gray at 4 bits: two samples a byte, the high half first, odd widths included.
    for (uint32_t width : {1u, 3u, 256u, 513u}) {
        SCOPED_TRACE("calibrated gray 4, width " + std::to_string(width));
        // The first argument counts bytes here, not pixels: width 3 takes 2 bytes and width 513
        // takes 257. With an odd width the low half of the last byte is left over and isn't part
        // of the row.
        const auto source = MixedRows((width + 1) / 2, 1, 1, width);
        std::vector<uint8_t> row(3 * std::size_t{width});
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t b = source[x / 2];
            const auto sample = static_cast<uint8_t>(x % 2 == 0 ? b >> 4 : b & 0x0F);
            // The sample is passed unscaled, so the maximum must be 15. With 255 the brightest
            // sample would come out nearly black.
            neld::CalGrayToRgb(&sample, &row[3 * std::size_t{x}], &calGray, 15, nullptr);
        }
        auto run = RunImage(
            DescriptorBuilder().Colour(FamilyCalGray, calGray).Bits(4).Components(1).Size(width, 1),
            source);
        ASSERT_EQ(run.sectionStatus, 0);
        EXPECT_EQ(run.Rows(), Rows{Padded(row, (row.size() + 3) / 4 * 4)});
    }
}

TEST(RowConversion, DecodeArrays) {
    // Worked through for "8 bit rgb": a pixel of three 255s gives 255 for (0, 1), 0 for (1, 0) and
    // 127 for (0, 0.5), where 127.5 is cut off. With (0, 2) the sample 128 doubles to 256 and
    // wraps to 0 instead of stopping at 255. The cmyk case shows the order of work: the pairs turn
    // full ink into none before the colour conversion, so the pixel is white.
    std::vector<RowCase> cases = {
        {"1 bit (1, 0)", DescriptorBuilder::Gray(8, 1, 1).Decode({1, 0}), Bytes({0x0F}),
         Bytes({0xF0, 0, 0, 0})},
        {"1 bit (0, 1)", DescriptorBuilder::Gray(8, 1, 1).Decode({0, 1}), Bytes({0x0F}),
         Bytes({0x0F, 0, 0, 0})},
        {"8 bit rgb", DescriptorBuilder::Rgb(2, 1).Decode({0, 1, 1, 0, 0, 0.5}),
         Bytes({255, 255, 255, 0, 0, 0}), Bytes({255, 0, 127, 0, 255, 0, 0, 0})},
        {"8 bit gray (0, 2) wraps", DescriptorBuilder::Gray(2, 1).Decode({0, 2}), Bytes({128, 64}),
         Bytes({0, 128, 0, 0})},
        {"8 bit cmyk",
         DescriptorBuilder()
             .Family(FamilyCmyk)
             .Bits(8)
             .Components(4)
             .Size(1, 1)
             .Decode({1, 0, 1, 0, 1, 0, 1, 0}),
         Bytes({255, 255, 255, 255}), Bytes({255, 255, 255, 0})},
        {"hasDecode 0 ignores the pairs", DescriptorBuilder::Gray(1, 1).Decode({1, 0}).HasDecode(0),
         Bytes({10}), Bytes({10, 0, 0, 0})},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = RunImage(c.descriptor, c.source);
        ASSERT_EQ(run.sectionStatus, 0);
        EXPECT_EQ(run.Rows(), Rows{c.expected});
        EXPECT_EQ(run.leakedBlocks, 0);
    }
}

// Every byte value through an 8-bit decode pair: inversion is exact, halving truncates.
TEST(RowConversion, EightBitDecodeOfEveryValue) {
    // The expected value is a function of the sample, written in integer arithmetic so that the
    // check itself has no floating-point rounding.
    struct PairCase {
        double dMin, dMax;
        uint8_t (*expected)(uint32_t);
    };
    // The last formula rounds the half up before subtracting, which matches truncating the final
    // value. For x = 1 the exact result is 254.5 and the row holds 254, which is 255 - (1 + 1) /
    // 2.
    const PairCase cases[] = {
        {1, 0, [](uint32_t x) { return static_cast<uint8_t>(255 - x); }},
        {0, 1, [](uint32_t x) { return static_cast<uint8_t>(x); }},
        {0, 0.5, [](uint32_t x) { return static_cast<uint8_t>(x / 2); }},
        {1, 0.5, [](uint32_t x) { return static_cast<uint8_t>(255 - (x + 1) / 2); }},
    };
    std::vector<uint8_t> every(256);
    for (uint32_t x = 0; x < 256; ++x) {
        every[x] = static_cast<uint8_t>(x);
    }
    for (const PairCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "decode (" << c.dMin << ", " << c.dMax << ")");
        auto run = RunImage(DescriptorBuilder::Gray(256, 1).Decode({c.dMin, c.dMax}), every);
        ASSERT_EQ(run.sectionStatus, 0);
        const Rows rows = run.Rows();
        // Must be fatal, since the next line takes a reference to the first row.
        ASSERT_EQ(rows.size(), 1U);
        const auto& row = rows[0];
        for (uint32_t x = 0; x < 256; ++x) {
            EXPECT_EQ(row[x], c.expected(x)) << "x = " << x;
        }
    }
}

TEST(RowConversion, InvertFlagInvertsOneBitRows) {
    // The pair (0, 1) leaves 1-bit rows unchanged by itself, so the inversion seen below can only
    // come from the flag.
    auto d = DescriptorBuilder::Gray(8, 1, 1).Decode({0, 1});
    auto stream = d.Stream(Bytes({0x0F}));
    RecordingHost host;
    host.Open(stream->io());
    ASSERT_EQ(host.Section(stream->io()), 0);
    // The host's opaque pointer is the filter's own record, which lets the test set a field
    // directly. It's set after the section has opened and before the first row is read.
    reinterpret_cast<FilterProc*>(host.proc())->invertFlag = 1;
    EXPECT_EQ(host.ReadToEnd(stream->io()), 0);
    EXPECT_EQ(host.calls().Rows(), Rows{Bytes({0xF0, 0, 0, 0})});
    host.Close(stream->io());
}

TEST(RowConversion, HostConvertedColourAsksThePerPixelItem) {
    // Both host-converted families must ask in the same way and give the same rows.
    for (uint32_t family : {uint32_t{FamilyHostConverted}, uint32_t{FamilyHostConvertedAlt}}) {
        SCOPED_TRACE(family);
        auto eight = RunImage(DescriptorBuilder().Family(family).Bits(8).Components(1).Size(2, 1),
                              {0x11, 0x22}, {}, [](neld::host::MemoryStream& s) {
                                  s.SetInfoHandler(InfoConvertColor, [](void* out) {
                                      auto* r = static_cast<ColorRequest*>(out);
                                      EXPECT_EQ(r->sampleBits, 8);
                                      EXPECT_EQ(r->reserved7, 0);
                                      // The first channel echoes the sample, and the constants 1
                                      // and 2 fix the order of the other two. Samples 0x11 and
                                      // 0x22 thus give 0x11, 1, 2, 0x22, 1, 2 and two bytes of
                                      // padding.
                                      r->rgb[0] = static_cast<uint8_t>(r->sample);
                                      r->rgb[1] = 1;
                                      r->rgb[2] = 2;
                                      return 0;
                                  });
                              });
        EXPECT_EQ(eight.Rows(), Rows{Bytes({0x11, 1, 2, 0x22, 1, 2, 0, 0})});
    }
    // Sixteen bits go as two-byte big-endian samples.
    auto sixteen =
        RunImage(DescriptorBuilder().Family(FamilyHostConverted).Bits(16).Components(1).Size(1, 1),
                 {0x12, 0x34}, {}, [](neld::host::MemoryStream& s) {
                     s.SetInfoHandler(InfoConvertColor, [](void* out) {
                         auto* r = static_cast<ColorRequest*>(out);
                         // The sample is split back into its bytes, so 0x1234 must arrive as one
                         // value with 0x12 on top. The third channel reports the bit count, 16.
                         r->rgb[0] = static_cast<uint8_t>(r->sample >> 8);
                         r->rgb[1] = static_cast<uint8_t>(r->sample);
                         r->rgb[2] = static_cast<uint8_t>(r->sampleBits);
                         return 0;
                     });
                 });
    EXPECT_EQ(sixteen.Rows(), Rows{Bytes({0x12, 0x34, 16, 0})});
    // A host that does not answer gets black pixels, and the section goes on.
    auto failing =
        RunImage(DescriptorBuilder().Family(FamilyHostConverted).Bits(8).Components(1).Size(2, 2),
                 {1, 2, 3, 4});
    EXPECT_EQ(failing.readStatus, 0);
    // The list is in parentheses because the preprocessor would otherwise split the macro
    // arguments at the comma between the two rows. Braces don't protect commas.
    EXPECT_EQ(failing.Rows(),
              (Rows{Bytes({0, 0, 0, 0, 0, 0, 0, 0}), Bytes({0, 0, 0, 0, 0, 0, 0, 0})}));
    EXPECT_TRUE(failing.calls().Errors().empty());
}

TEST(ScanlineReader, BreaksAfterEveryRowAndEndsTheSection) {
    auto run = RunImage(DescriptorBuilder::Gray(3, 3), {1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(run.readStatus, 0);
    // A break of 8 follows a row that has another after it, and 2 closes the section after the
    // last one.
    EXPECT_EQ(run.calls().Breaks(), (std::vector<int32_t>{8, 8, 2}));
    EXPECT_EQ(run.Rows(), (Rows{{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}}));
    EXPECT_EQ(run.calls().Count(CallKind::ScanLine), 3u);
}

TEST(ScanlineReader, StopsWhenTheHostSaysSoAndResumes) {
    auto d = DescriptorBuilder::Gray(3, 3);
    auto stream = d.Stream(Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    RecordingHost host;
    host.Open(stream->io());
    ASSERT_EQ(host.Section(stream->io()), 0);
    // Scripts the answer to the first break only. That 1 makes the reader stop after one row, and
    // the second call meets no scripted answer and runs to the end.
    host.ScriptBreaks({1});
    // A stop asked for by the host isn't an error, so the status is 0, just as for a finished
    // section.
    EXPECT_EQ(host.Read(stream->io()), 0);
    EXPECT_EQ(host.calls().Rows(), (Rows{{1, 2, 3, 0}}));
    EXPECT_EQ(host.Read(stream->io()), 0);
    EXPECT_EQ(host.calls().Rows(), (Rows{{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}}));
    // The breaks over both calls are the same as for one uninterrupted read: stopping neither
    // repeats nor skips one.
    EXPECT_EQ(host.calls().Breaks(), (std::vector<int32_t>{8, 8, 2}));
    host.Close(stream->io());
}

TEST(ScanlineReader, EndOfDataAtARowBoundaryClosesTheSection) {
    // Six bytes fill two rows of three, and the third row finds nothing. The section still closes
    // with a break of 2 and no error is reported, so only the returned status shows that a row is
    // missing.
    auto run = RunImage(DescriptorBuilder::Gray(3, 3), {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(run.readStatus, NeldEndOfData);
    EXPECT_EQ(run.calls().Breaks(), (std::vector<int32_t>{8, 8, 2}));
    EXPECT_EQ(run.Rows().size(), 2u);
    EXPECT_TRUE(run.calls().Errors().empty());
}

TEST(ScanlineReader, PartialLastRowKeepsThePreviousBytes) {
    // Plain rows are read into the delivered row, decoded ones into the source row: both keep
    // the previous row's bytes past a short read.
    for (auto d :
         {DescriptorBuilder::Rgb(3, 2), DescriptorBuilder::Rgb(3, 2).Decode({0, 1, 0, 1, 0, 1})}) {
        // The 14 bytes fill the first row of 9 and 5 bytes of the second. The remaining four
        // places still hold 6, 7, 8 and 9 from the first row. The pairs (0, 1) change no value, so
        // both descriptors must give the same rows. Unlike an end at a row boundary, this returns
        // 0.
        auto run = RunImage(d, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
        EXPECT_EQ(run.Rows(), (Rows{{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0},
                                    {10, 11, 12, 13, 14, 6, 7, 8, 9, 0, 0, 0}}));
        EXPECT_EQ(run.readStatus, 0);
    }
}

TEST(ScanlineReader, FailuresAreReportedAndReturned) {
    // `status` is what the read returns and `report` is what the host is told through its error
    // routine. A null `prepare` leaves the stream as it is.
    struct Case {
        const char* name;
        DescriptorBuilder descriptor;
        void (*prepare)(neld::host::MemoryStream&);
        NeldStatus status;
        int32_t report;
    };
    // The first two cases break the reading itself. The others ask for depths that their families
    // don't convert: the section still opens with 0, and the failure comes with the read.
    std::vector<Case> cases = {
        {"short read with status 0", DescriptorBuilder::Rgb(3, 1),
         [](neld::host::MemoryStream& s) { s.ShortReads(8, SelectImage); }, 9, 9},
        {"failed read", DescriptorBuilder::Rgb(3, 1),
         [](neld::host::MemoryStream& s) { s.FailRead(3); }, 9, 9},
        {"cmyk at 16 bits",
         DescriptorBuilder().Family(FamilyCmyk).Bits(16).Components(4).Size(1, 1), nullptr, 9, 9},
        {"lab at 4 bits", DescriptorBuilder().Family(FamilyLab).Bits(4).Components(3).Size(2, 1),
         nullptr, 9, 9},
        {"calibrated rgb at 16 bits",
         DescriptorBuilder().Family(FamilyCalRgb).Bits(16).Components(3).Size(1, 1), nullptr, 9, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nine bytes are enough for the row in every case, the largest being 3 pixels of 3 bytes.
        // The failures thus come from the prepared fault or the depth, not from missing data.
        auto run = RunImage(c.descriptor, std::vector<uint8_t>(9), {}, c.prepare);
        ASSERT_EQ(run.sectionStatus, 0);
        EXPECT_EQ(run.readStatus, c.status);
        EXPECT_EQ(run.calls().Errors(), std::vector<int32_t>{c.report});
        EXPECT_TRUE(run.Rows().empty());
        EXPECT_EQ(run.leakedBlocks, 0);
        EXPECT_EQ(run.leakedLocks, 0);
    }
}

TEST(ScanlineReader, NoMemoryForTheDecodeRowGivesThirteen) {
    auto d = DescriptorBuilder::Gray(2, 2).Decode({1, 0});
    auto stream = d.Stream(Bytes({1, 2, 3, 4}));
    RecordingHost host;
    host.Open(stream->io());
    ASSERT_EQ(host.Section(stream->io()), 0);
    // Armed after the section has opened, so it hits the first allocation made by the read, which
    // is the row that decoding needs.
    neld::host::FailAllocation(1);
    EXPECT_EQ(host.Read(stream->io()), 13);
    // Cleared before the close, so that the fault can't affect the clean-up.
    neld::host::ClearMemoryFaults();
    EXPECT_EQ(host.calls().Errors(), std::vector<int32_t>{13});
    EXPECT_TRUE(host.calls().Rows().empty());
    host.Close(stream->io());
}

TEST(ScanlineReader, RowBufferThatCannotBeLockedGivesEighteen) {
    // The read takes several locks for an image with a mask. Failing the first, second and third
    // in turn covers the cases where zero, one or two locks are already held and have to be given
    // back.
    for (uint64_t nth = 1; nth <= 3; ++nth) {
        SCOPED_TRACE(nth);
        auto d = DescriptorBuilder::Gray(2, 1).MaskKind(17).Mask(8, 1, 2, 1);
        auto stream = d.Stream(Bytes({1, 2}), Bytes({3, 4}));
        RecordingHost host;
        host.Open(stream->io());
        ASSERT_EQ(host.Section(stream->io()), 0);
        // Taken after the section has opened, since locks may be held by then. The failed read
        // must return to this count, not to zero.
        const auto locked = neld::host::CurrentMemoryStats().lockedBlocks;
        neld::host::FailLock(nth);
        EXPECT_EQ(host.Read(stream->io()), 18);
        neld::host::ClearMemoryFaults();
        EXPECT_EQ(neld::host::CurrentMemoryStats().lockedBlocks, locked);
        EXPECT_TRUE(host.calls().Rows().empty());
        // The next call reads the row.
        EXPECT_EQ(host.Read(stream->io()), 0);
        EXPECT_EQ(host.calls().Rows().size(), 1u);
        host.Close(stream->io());
    }
}

// The rows of one uninterrupted read.
Rows ReadAll(const DescriptorBuilder& d, const std::vector<uint8_t>& image) {
    return RunImage(d, image).Rows();
}

TEST(PositionProtocol, ResumesWhereItStoppedAfterEveryRow) {
    // A different pair for each component, so the rows also show that decoding works the same
    // after a resume.
    auto d = DescriptorBuilder::Rgb(3, 5).Decode({1, 0, 0, 1, 0, 0.5});
    std::vector<uint8_t> image(45);
    for (std::size_t i = 0; i < image.size(); ++i) {
        // The product wraps at 256, but 7 is odd, so all 45 bytes differ. A resume at a wrong
        // offset can't produce the right row by chance.
        image[i] = static_cast<uint8_t>(i * 7);
    }
    const Rows whole = ReadAll(d, image);
    ASSERT_EQ(whole.size(), 5u);
    // Stops after one to four rows, so there is at least one row left to read after the resume.
    for (uint32_t k = 1; k < 5; ++k) {
        for (bool reopen : {false, true}) {
            // Packs both loop variables into one number: 30 is three rows with the stream moved,
            // 31 is three rows with the image reopened.
            SCOPED_TRACE(k * 10 + reopen);
            auto stream = d.Stream(image);
            HostIO* io = stream->io();
            RecordingHost host;
            host.Open(io);
            ASSERT_EQ(host.Section(io), 0);
            host.StopAfterEveryRow(true);
            for (uint32_t r = 0; r < k; ++r) {
                ASSERT_EQ(host.Read(io), 0);
            }
            // Tell has to come before VwGetData: it puts the current position into the record, and
            // the eight bytes are then copied from there.
            ASSERT_EQ(host.Tell(io), 0);
            uint8_t saved[8];
            VwGetData(saved, host.proc());
            // The host goes elsewhere in the meantime: it moves the stream, or it closes it
            // and opens the image again on a stream of its own.
            auto again = d.Stream(image);
            if (reopen) {
                host.Close(io);
                // The second stream is declared outside this branch, so it lives until the close
                // at the end of the loop body.
                io = again->io();
                host.Open(io);
                ASSERT_EQ(host.Section(io), 0);
            } else {
                io->seek(io, SeekImageData, 0);
            }
            // The saved bytes go back into the record first, because Seek takes the position from
            // there and moves the stream to it.
            VwSetData(saved, host.proc());
            ASSERT_EQ(host.Seek(io), 0);
            host.StopAfterEveryRow(false);
            EXPECT_EQ(host.ReadToEnd(io), 0);
            // The same host recorded the rows before and after the interruption, so the list must
            // equal one whole read, with no row missing or delivered twice.
            EXPECT_EQ(host.calls().Rows(), whole);
            host.Close(io);
        }
    }
}

TEST(ScanlineReader, ReadAtOrPastTheLastRowEndsCleanly) {
    auto d = DescriptorBuilder::Gray(2, 2);
    auto stream = d.Stream(Bytes({1, 2, 3, 4}));
    HostIO* io = stream->io();
    RecordingHost host;
    host.Open(io);
    ASSERT_EQ(host.Section(io), 0);
    ASSERT_EQ(host.ReadToEnd(io), 0);
    for (uint32_t row : {2u, 7u}) {
        host.ClearCalls();
        // The saved position is a row number and a byte offset into the image data. Rows are two
        // bytes long, so row 2 goes with offset 4, the end of the data, and row 7 with offset 14,
        // well past it.
        const uint32_t saved[2] = {row, row * 2};
        VwSetData(saved, host.proc());
        host.Seek(io);
        const auto readsBefore = stream->reads().size();
        EXPECT_EQ(host.Read(io), 0);
        EXPECT_EQ(host.calls().Breaks(), std::vector<int32_t>{2});
        EXPECT_TRUE(host.calls().Rows().empty());
        // The reader must see from the row number alone that nothing is left, without asking the
        // stream for data.
        EXPECT_EQ(stream->reads().size(), readsBefore);
    }
    host.Close(io);
    // An image of no rows ends at its first read.
    auto empty = RunImage(DescriptorBuilder::Gray(2, 0), {});
    EXPECT_EQ(empty.readStatus, 0);
    EXPECT_EQ(empty.calls().Breaks(), std::vector<int32_t>{2});
}

// Descriptors that do not fit together; none may make the filter touch memory outside its
// buffers (the sanitizer build watches), and each ends in a defined way.
TEST(InconsistentDescriptors, StayInsideTheirBuffers) {
    // `section` is the status expected from opening the section, and `rows` is how many rows must
    // arrive in the whole run.
    struct Case {
        const char* name;
        DescriptorBuilder descriptor;
        NeldStatus section;
        std::size_t rows;
    };
    // Two kinds of outcome. Cmyk with 3 components and Lab with 1 are refused with 9 when the
    // section opens, so no row is read. The rest open and deliver both rows. Among them, an image
    // mask is delivered whatever its family, even one that would otherwise need conversion.
    std::vector<Case> cases = {
        {"cmyk, 3 components",
         DescriptorBuilder().Family(FamilyCmyk).Bits(8).Components(3).Size(5, 2), 9, 0},
        {"lab, 1 component", DescriptorBuilder().Family(FamilyLab).Bits(8).Components(1).Size(5, 2),
         9, 0},
        {"cmyk image mask",
         DescriptorBuilder().Family(FamilyCmyk).Bits(1).Components(4).Size(5, 2).ImageMask(), 0, 2},
        {"lab image mask",
         DescriptorBuilder().Family(FamilyLab).Bits(1).Components(1).Size(5, 2).ImageMask(), 0, 2},
        {"host-converted image mask",
         DescriptorBuilder()
             .Family(FamilyHostConverted)
             .Bits(1)
             .Components(1)
             .Size(5, 2)
             .ImageMask(),
         0, 2},
        {"calibrated gray image mask",
         DescriptorBuilder().Family(FamilyCalGray).Bits(1).Components(1).Size(5, 2).ImageMask(), 0,
         2},
        {"decode with 256 components", DescriptorBuilder::Gray(1, 2).Components(256).Decode({1, 0}),
         0, 2},
        {"decode with 6 components",
         DescriptorBuilder()
             .Family(FamilyGray)
             .Bits(8)
             .Components(6)
             .Size(1, 2)
             .Decode({1, 0, 1, 0, 1, 0, 1, 0}),
         0, 2},
        {"host-converted 28 bits",
         DescriptorBuilder().Family(FamilyHostConverted).Bits(28).Components(1).Size(5, 2), 0, 2},
        {"host-converted, no components",
         DescriptorBuilder().Family(FamilyHostConverted).Bits(32).Components(0).Size(5, 2), 0, 2},
        {"rgb 4 bits, 1 component",
         DescriptorBuilder().Family(FamilyRgb).Bits(4).Components(1).Size(5, 2), 0, 2},
        {"image mask, no components",
         DescriptorBuilder::Rgb(5, 2).Bits(1).Components(0).ImageMask(), 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The source is larger than two rows of any case here. The largest row, one pixel of 256
        // one-byte components, takes 256 bytes.
        auto run = RunImage(c.descriptor, std::vector<uint8_t>(4096, 0xA5));
        EXPECT_EQ(run.sectionStatus, c.section);
        EXPECT_EQ(run.Rows().size(), c.rows);
        EXPECT_EQ(run.leakedBlocks, 0);
    }
}

TEST(InconsistentDescriptors, DecodeKeepsComponentsWithoutAPair) {
    // Six components: pairs for 0 to 3 apply, components 4 and 5 keep their bytes.
    auto run = RunImage(DescriptorBuilder()
                            .Family(FamilyGray)
                            .Bits(8)
                            .Components(6)
                            .Size(1, 1)
                            .Decode({1, 0, 1, 0, 1, 0, 1, 0}),
                        {0, 0, 0, 0, 7, 8});
    ASSERT_EQ(run.Rows().size(), 1u);
    // The pair (1, 0) turns each of the four zeros into 255, while 7 and 8 come through unchanged.
    // Two padding bytes complete the eight.
    EXPECT_EQ(run.Rows()[0], Bytes({255, 255, 255, 255, 7, 8, 0, 0}));
    // No component at all (the low 8 bits of 256 are 0): the row stays as it is.
    auto none = RunImage(DescriptorBuilder::Gray(1, 1).Components(256).Decode({1, 0}),
                         std::vector<uint8_t>(256, 3));
    ASSERT_EQ(none.Rows().size(), 1u);
    // If the pair had been applied, the sample 3 would have become 252.
    EXPECT_EQ(none.Rows()[0][0], 3);
}

TEST(InconsistentDescriptors, ImageMaskOfAThreeByteFamilyDeliversItsBits) {
    auto run = RunImage(
        DescriptorBuilder().Family(FamilyCmyk).Bits(1).Components(1).Size(5, 1).ImageMask(),
        {0xA8});
    // 0xA8 is 10101000, and its first five bits give 1, 0, 1, 0, 1. The row is one byte a pixel
    // padded to 8, where a converted cmyk row of this width would take 15 bytes padded to 16.
    EXPECT_EQ(run.Rows(), Rows{Bytes({1, 0, 1, 0, 1, 0, 0, 0})});
}

// A record prepared by VwLocalUp alone: every output routine is the filter's own no-op.
TEST(WholeSequence, RunsOnARecordWithOnlyDummyRoutines) {
    // Stencil gray and a mask together, so the read passes through the output steps for both while
    // the routines behind them do nothing.
    auto d = DescriptorBuilder::Gray(2, 1, 1).StencilGray(0x40).MaskKind(17).Mask(1, 1, 2, 1);
    auto stream = d.Stream(Bytes({0x80}), Bytes({0x40}));
    HostIO* io = stream->io();
    NeldEntryTable t{};
    // The zeroed table is filled here, and the calls below go through its entries as a host's
    // would.
    VwGetRtns(&t, NeldEntrySlots);
    FilterProc* proc = t.allocProc();
    ASSERT_NE(proc, nullptr);
    NeldHandle out = 0;
    // Has to run before the stream is opened, as it prepares the routines that the later calls
    // use.
    t.localUp(42, &out, proc);
    FileInfo info{};
    ASSERT_EQ(t.streamOpen(io, FileKindNeld, 0, &info, proc), 0);
    ASSERT_EQ(t.streamSection(io, proc), 0);
    EXPECT_EQ(t.streamRead(io, proc), 0);
    EXPECT_EQ(t.streamTell(io, proc), 0);
    EXPECT_EQ(t.streamClose(io, proc), 0);
    // Comes last, since the close above still works on the record.
    t.freeProc(proc);
}

} // namespace
