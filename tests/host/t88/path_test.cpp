// The choice between the filter and the host's page decoder, and what each path delivers
// through libneld.so: a page the filter can decode comes out the same both ways, and a page
// it cannot comes out right as raw samples.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/t88/encoder.h"
#include "host/t88/file_reader.h"
#include "host/t88/jbig2_path.h"
#include "host/t88/page_decoder.h"
#include "host/t88/t88_test_support.h"
#include "support/descriptor_builder.h"
#include "support/jbig2_kinds.h"
#include "support/loaded_filter.h"
#include "support/shared_data.h"

namespace neld::host::t88::testing {
namespace {

// The black pixels of a delivered image: a two-colour bitmap by its palette, a bilevel gray
// one by its 0 bits, 8-bit gray by its value.
Bitmap BlackPixels(const DecodedImage& image) {
    EXPECT_TRUE(image.ok()) << image.Failure();
    Bitmap out(image.header ? image.header->bitmapWidth : 0, image.rowCount);
    const uint32_t bits = image.header ? image.header->bitsPerPixel : 0;
    if (bits != 1 && bits != 8) {
        ADD_FAILURE() << "a bitmap of " << bits << " bits per pixel";
        return out;
    }
    const std::array<uint8_t, 3> black{0, 0, 0};
    for (uint32_t y = 0; y < out.height(); ++y) {
        const std::span<const uint8_t> row = image.Row(y);
        for (uint32_t x = 0; x < out.width(); ++x) {
            bool isBlack = false;
            if (bits == 1) {
                const int bit = (row[x / 8] >> (7 - x % 8)) & 1;
                isBlack = image.palette.size() == 2 ? image.palette[bit] == black : bit == 0;
            } else {
                isBlack = row[x] == 0;
            }
            out.Set(x, y, isBlack);
        }
    }
    return out;
}

// The page through the filter's JBIG2 side, as the host hands it over on the filter path.
Bitmap ThroughFilter(const std::vector<uint8_t>& embedded, uint32_t width, uint32_t height) {
    const auto stream = neld::test::DescriptorBuilder::Gray(width, height, 1)
                            .ImageEncoding(EncodingJbig2)
                            .Stream(StreamForFilter(embedded));
    return BlackPixels(neld::test::LoadedFilter().DecodeImage(stream->io()));
}

// The page decoded by the host, handed over as 1-bit gray samples with Decode [1 0].
Bitmap ThroughHost(const std::vector<uint8_t>& embedded) {
    const Bitmap page = DecodeEmbeddedPage(embedded);
    const auto stream = neld::test::DescriptorBuilder::Gray(page.width(), page.height(), 1)
                            .Decode({1.0, 0.0})
                            .Stream(page.bytes());
    return BlackPixels(neld::test::LoadedFilter().DecodeImage(stream->io()));
}

class SharedPathTest : public ::testing::TestWithParam<std::string> {};

// Whichever path the host picks gives the reference page; where the filter can decode the
// page, the host's path gives the same pixels.
TEST_P(SharedPathTest, BothPathsGiveTheReferencePage) {
    NELD_SKIP_IF_SHARED_MISSING(GetParam());
    const Bitmap expected = ReadPbm(TestDataPath("bitmap.pbm"));
    const std::vector<uint8_t> embedded =
        ReadJbig2File(ReadFile(TestDataPath(GetParam()))).EmbeddedStream();
    const PathChoice choice = ChoosePath(embedded);
    EXPECT_EQ(DifferingPixels(ThroughHost(embedded), expected), 0u);
    if (choice.path == Jbig2Path::Filter) {
        EXPECT_EQ(
            DifferingPixels(ThroughFilter(embedded, expected.width(), expected.height()), expected),
            0u);
    }
}

INSTANTIATE_TEST_SUITE_P(SharedFiles, SharedPathTest, ::testing::ValuesIn(SharedJbig2Files()),
                         [](const auto& p) { return TestNameOf(p.param); });

// The embedded streams of the corpus's JBIG2 files (first page), where they decode.
std::vector<std::string> CorpusStreams() {
    std::vector<std::string> files =
        neld::test::SharedFilesIn("corpus/pdfbox-jbig2/images", {".jb2"});
    std::erase(files, "001.jb2"); // not JBIG2 data
    return files;
}

class CorpusPathTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusPathTest, PagesTheFilterTakesComeOutTheSameBothWays) {
    NELD_SKIP_IF_SHARED_MISSING(GetParam());
    const std::filesystem::path path =
        neld::test::SharedTestData("corpus/pdfbox-jbig2/images") / GetParam();
    // As a PDF embeds page 1: every end of page left out, which these files associate with
    // other pages than their own.
    std::vector<uint8_t> embedded;
    for (const Segment& s : ReadJbig2File(ReadFile(path.string())).segments) {
        if ((s.page == 0 || s.page == 1) && s.type != EndOfPage && s.type != EndOfFile) {
            embedded.insert(embedded.end(), s.header.begin(), s.header.end());
            embedded.insert(embedded.end(), s.data.begin(), s.data.end());
        }
    }
    const PathChoice choice = ChoosePath(embedded);
    const Bitmap host = ThroughHost(embedded);
    if (choice.path != Jbig2Path::Filter) {
        GTEST_SKIP() << "the host decodes it: " << choice.reason;
    }
    EXPECT_EQ(DifferingPixels(ThroughFilter(embedded, host.width(), host.height()), host), 0u);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusPathTest, ::testing::ValuesIn(CorpusStreams()),
                         [](const auto& p) {
                             std::string name = p.param;
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

std::vector<uint8_t> PageInfo(uint32_t width, uint32_t height, uint8_t flags) {
    std::vector<uint8_t> d;
    PutU32(d, width);
    PutU32(d, height);
    PutU32(d, 0);
    PutU32(d, 0);
    d.insert(d.end(), {flags, 0, 0});
    return d;
}

// Region information, then the bytes of the region's own header.
std::vector<uint8_t> Region(uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint8_t op,
                            std::vector<uint8_t> rest) {
    std::vector<uint8_t> d;
    for (uint32_t v : {w, h, x, y}) {
        PutU32(d, v);
    }
    d.push_back(op);
    d.insert(d.end(), rest.begin(), rest.end());
    return d;
}

// The choice reads headers and region fields only: coded data need not be valid here.
TEST(ChoosePath, FollowsWhatTheFilterCanRender) {
    struct Seg {
        uint8_t type;
        std::vector<uint8_t> data;
        std::vector<uint32_t> referred = {};
    };
    struct Segments {
        std::string name;
        std::vector<Seg> segments;
        Jbig2Path expected;
    };
    const std::vector<uint8_t> text = {0, 0}; // text region flags: OR, default pixel 0
    const std::vector<uint8_t> generic = {0};
    // A symbol dictionary, arithmetic coded with template 0, exporting `count` symbols.
    const auto dictionary = [](uint32_t count) {
        std::vector<uint8_t> d(10, 0);
        PutU32(d, count);
        PutU32(d, count);
        return d;
    };
    const Segments cases[] = {
        {"generic regions ORed, striped",
         {{48, PageInfo(16, 8, 0)},
          {38, Region(16, 4, 0, 0, 0, generic)},
          {50, {0, 0, 0, 3}},
          {39, Region(8, 4, 4, 4, 0, generic)},
          {49, {}}},
         Jbig2Path::Filter},
        {"a generic region XNORed",
         {{48, PageInfo(16, 8, 0)}, {38, Region(8, 8, 4, 0, 3, generic)}},
         Jbig2Path::Host},
        {"a generic region replacing beside another",
         {{48, PageInfo(16, 8, 0)},
          {38, Region(8, 8, 0, 0, 0, generic)},
          {38, Region(8, 8, 8, 0, 4, generic)}},
         Jbig2Path::Filter},
        {"a page whose default pixel is 1", {{48, PageInfo(16, 8, 4)}}, Jbig2Path::Host},
        {"a page of unknown height", {{48, PageInfo(16, 0xFFFFFFFF, 0)}}, Jbig2Path::Host},
        {"a generic region across the right edge",
         {{48, PageInfo(16, 8, 0)}, {38, Region(16, 8, 1, 0, 0, generic)}},
         Jbig2Path::Host},
        {"a text region XORed onto white",
         {{48, PageInfo(16, 8, 0)}, {0, dictionary(1)}, {6, Region(16, 8, 0, 0, 2, text), {1}}},
         Jbig2Path::Filter},
        {"a text region XORed over a region",
         {{48, PageInfo(16, 8, 0)},
          {0, dictionary(1)},
          {38, Region(4, 4, 0, 0, 0, generic)},
          {6, Region(16, 8, 0, 0, 2, text), {1}}},
         Jbig2Path::Host},
        {"a text region replacing on a black page",
         {{48, PageInfo(16, 8, 4)}, {0, dictionary(1)}, {6, Region(16, 8, 0, 0, 4, text), {1}}},
         Jbig2Path::Host},
        {"a text region combining its symbols with XOR",
         {{48, PageInfo(16, 8, 0)}, {0, dictionary(1)}, {6, Region(16, 8, 0, 0, 0, {1, 0}), {1}}},
         Jbig2Path::Host},
        {"a text region past the bottom",
         {{48, PageInfo(16, 8, 0)}, {0, dictionary(1)}, {6, Region(16, 9, 0, 0, 0, text), {1}}},
         Jbig2Path::Host},
        {"a text region referring to a segment the data lacks",
         {{48, PageInfo(16, 8, 0)}, {0, dictionary(1)}, {6, Region(16, 8, 0, 0, 0, text), {1, 7}}},
         Jbig2Path::Host},
        {"a dictionary exporting no symbols",
         {{0, dictionary(0)}, {48, PageInfo(16, 8, 0)}},
         Jbig2Path::Host},
        {"a text region referring to no dictionary",
         {{48, PageInfo(16, 8, 0)},
          {38, Region(4, 4, 0, 0, 0, generic)},
          {6, Region(16, 8, 0, 0, 0, text), {1}}},
         Jbig2Path::Host},
        {"a pattern dictionary",
         {{48, PageInfo(16, 8, 0)}, {16, {1, 4, 4, 0, 0, 0, 1}}},
         Jbig2Path::Host},
        {"a tables segment", {{53, {0}}, {48, PageInfo(16, 8, 0)}}, Jbig2Path::Host},
        {"a refinement region",
         {{48, PageInfo(16, 8, 0)}, {42, Region(4, 4, 0, 0, 0, {0})}},
         Jbig2Path::Host},
        {"retained contexts reused", {{0, {1, 0}}, {48, PageInfo(16, 8, 0)}}, Jbig2Path::Host},
        {"extensions and end of file",
         {{48, PageInfo(16, 8, 0)}, {62, {0, 0, 0, 0}}, {51, {}}},
         Jbig2Path::Filter},
        {"no page information", {{38, Region(16, 8, 0, 0, 0, generic)}}, Jbig2Path::Host},
        {"a truncated segment", {{48, {0, 0}}}, Jbig2Path::Host},
    };
    for (const Segments& c : cases) {
        std::vector<uint8_t> stream;
        uint32_t number = 0;
        for (const Seg& seg : c.segments) {
            const std::vector<uint8_t> s =
                SegmentBytes(number++, seg.type, 1, seg.referred, seg.data);
            stream.insert(stream.end(), s.begin(), s.end());
        }
        const PathChoice choice = ChoosePath(stream);
        EXPECT_EQ(choice.path, c.expected) << c.name << ": " << choice.reason;
        EXPECT_EQ(choice.reason.empty(), c.expected == Jbig2Path::Filter) << c.name;
    }
}

TEST(StreamForFilter, LeavesOutWhatTheFilterRefuses) {
    std::vector<uint8_t> stream;
    const std::vector<uint8_t> kept = SegmentBytes(0, 48, 1, {}, PageInfo(8, 8, 0));
    for (const auto& s : {kept, SegmentBytes(1, 62, 1, {}, {1, 2, 3, 4}),
                          SegmentBytes(2, 52, 1, {}, {0}), SegmentBytes(3, 51, 0, {}, {})}) {
        stream.insert(stream.end(), s.begin(), s.end());
    }
    EXPECT_EQ(StreamForFilter(stream), kept);
}

// The project's pages of the kinds other decoders render: the host's path gives each exactly,
// and so does the filter's wherever the host hands it the page, except the page that shows
// the filter failing part way.
TEST(Jbig2Kinds, DecodeOnEveryPathThatTakesThem) {
    for (const neld::testing::Jbig2Kind& k : neld::testing::Jbig2Kinds()) {
        const std::vector<uint8_t> embedded = ReadJbig2File(k.file).EmbeddedStream();
        EXPECT_EQ(DifferingPixels(ThroughHost(embedded), k.page), 0u) << k.name;
        if (!k.pathAfterFailure.empty()) {
            ASSERT_EQ(ChoosePath(embedded).path, Jbig2Path::Filter) << k.name;
            const auto stream =
                neld::test::DescriptorBuilder::Gray(k.page.width(), k.page.height(), 1)
                    .ImageEncoding(EncodingJbig2)
                    .Stream(StreamForFilter(embedded));
            EXPECT_FALSE(neld::test::LoadedFilter().DecodeImage(stream->io()).errors.empty())
                << k.name;
        } else if (ChoosePath(embedded).path == Jbig2Path::Filter) {
            EXPECT_EQ(
                DifferingPixels(ThroughFilter(embedded, k.page.width(), k.page.height()), k.page),
                0u)
                << k.name;
        }
    }
}

} // namespace
} // namespace neld::host::t88::testing
