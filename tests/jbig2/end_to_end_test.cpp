// Every shared JBIG2 file, embedded as a PDF carries it, through the filter's entry points and
// the host's region decoder: once as an image, once as the mask of a raw image. Each must give
// the reference page exactly and leave no memory behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "host/platform/memory.h"
#include "host/stream/memory_stream.h"
#include "host/t88/file_reader.h"
#include "jbig2/jbig2_fixture.h"
#include "support/descriptor_builder.h"
#include "support/recording_host.h"
#include "support/shared_data.h"
#include "support/symbol_page.h"

namespace neld::test {
namespace {

const std::filesystem::path kDir = SharedTestData("jbig2");

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A binary PBM: 1 is black, a set JBIG2 pixel; rows of (width + 7) / 8 bytes.
struct Pbm {
    uint32_t width = 0, height = 0;
    Bytes rows;
    uint32_t stride() const { return (width + 7) / 8; }
};

Pbm ReadPbm(const std::filesystem::path& path) {
    const Bytes bytes = ReadFile(path);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string magic;
    Pbm pbm;
    in >> magic >> pbm.width >> pbm.height;
    in.get(); // the one whitespace byte before the raster
    const auto start = static_cast<std::size_t>(in.tellg());
    pbm.rows.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
    EXPECT_EQ(magic, "P4");
    EXPECT_EQ(pbm.rows.size(), std::size_t{pbm.stride()} * pbm.height);
    return pbm;
}

std::vector<std::string> SharedFiles() {
    return SharedFilesIn("jbig2", {".jbig2"});
}

// The bits of row y that lie inside the page, the padding bits of the last byte cleared.
Bytes PageBits(const uint8_t* row, const Pbm& page) {
    Bytes bits(row, row + page.stride());
    if (page.width % 8 != 0) {
        bits.back() &= static_cast<uint8_t>(0xFF00u >> (page.width % 8));
    }
    return bits;
}

// Files whose pages the filter renders differently by design (it ORs every region and starts
// from a page of zeros); the host decodes those pages itself.
bool NeedsTheHostPath(const std::string& name) {
    return name == "bitmap-tpgdon.jbig2";
}

class EndToEnd : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        NELD_SKIP_IF_SHARED_MISSING(GetParam());
        if (NeedsTheHostPath(GetParam())) {
            GTEST_SKIP() << "regions combined by XOR: decoded by the host's whole-page path";
        }
        expected = ReadPbm(kDir / "bitmap.pbm");
        embedded = host::t88::ReadJbig2File(ReadFile(kDir / GetParam())).EmbeddedStream();
    }

    Pbm expected;
    Bytes embedded;
};

TEST_P(EndToEnd, DecodesAsAnImage) {
    DescriptorBuilder d = DescriptorBuilder::Gray(expected.width, expected.height, 1);
    d.ImageEncoding(EncodingJbig2).Jbig2Color(0); // set pixels black
    auto stream = d.Stream(embedded);
    stream->SetInfoValue<uint16_t>(InfoJbig2Invert, 0);
    const std::size_t live = neld::host::CurrentMemoryStats().liveBlocks;
    {
        RecordingHost host;
        ASSERT_EQ(host.Open(stream->io()), NeldOk);
        ASSERT_EQ(host.Section(stream->io()), NeldOk);
        ASSERT_EQ(host.ReadToEnd(stream->io()), NeldOk);
        EXPECT_TRUE(host.calls().Errors().empty());
        const auto header = host.calls().Header();
        ASSERT_TRUE(header);
        EXPECT_EQ(header->bitmapWidth, expected.width);
        EXPECT_EQ(header->bitmapHeight, expected.height);
        // Index 1, a set pixel, shows black.
        EXPECT_EQ(host.calls().Palette(),
                  (std::vector<std::array<int32_t, 3>>{{-1, -1, -1}, {0, 0, 0}}));
        const auto rows = host.calls().Rows();
        ASSERT_EQ(rows.size(), expected.height);
        uint32_t differing = 0;
        for (uint32_t y = 0; y < expected.height; ++y) {
            differing += PageBits(rows[y].data(), expected) !=
                         PageBits(&expected.rows[std::size_t{y} * expected.stride()], expected);
        }
        EXPECT_EQ(differing, 0u);
        EXPECT_EQ(host.Close(stream->io()), NeldOk);
    }
    EXPECT_EQ(neld::host::CurrentMemoryStats().liveBlocks, live);
}

TEST_P(EndToEnd, DecodesAsTheMaskOfARawImage) {
    // The same image with the reference page given raw, in the same sense, is the oracle.
    auto run = [&](uint16_t maskEncoding) {
        DescriptorBuilder d = DescriptorBuilder::Gray(expected.width, expected.height, 8);
        d.MaskKind(MaskKindImage).MaskEncoding(maskEncoding);
        d.Mask(1, 1, expected.width, expected.height);
        if (maskEncoding != EncodingJbig2) {
            d.MaskOption(1);
        }
        const Bytes image(std::size_t{expected.width} * expected.height, 0x80);
        auto stream = d.Stream(image, maskEncoding == EncodingJbig2 ? Bytes{} : expected.rows);
        if (maskEncoding == EncodingJbig2) {
            stream->SetPart(SelectJbig2Mask, embedded);
            stream->SetInfoValue<uint32_t>(InfoJbig2MaskBegin, 0);
            stream->SetInfoValue<uint32_t>(InfoJbig2MaskEnd, 0);
        }
        RecordingHost host;
        EXPECT_EQ(host.Open(stream->io()), NeldOk);
        EXPECT_EQ(host.Section(stream->io()), NeldOk);
        EXPECT_EQ(host.ReadToEnd(stream->io()), NeldOk);
        EXPECT_TRUE(host.calls().Errors().empty());
        auto masks = host.calls().MaskRows();
        host.Close(stream->io());
        return masks;
    };
    const std::size_t live = neld::host::CurrentMemoryStats().liveBlocks;
    const auto decoded = run(EncodingJbig2);
    EXPECT_EQ(neld::host::CurrentMemoryStats().liveBlocks, live);
    const auto reference = run(0);
    ASSERT_EQ(decoded.size(), expected.height);
    EXPECT_TRUE(decoded == reference);
}

// Each host allocation of a whole decode fails in turn, through the entry points as a host
// runs them (bail-outs caught by the recording host); the close leaves nothing behind. The
// pages: symbols with a refined instance, and one generic region.
TEST(EndToEndFaults, EveryFailedAllocationLeavesNothing) {
    const SymbolPageFixture symbols = SymbolPage(true);
    const struct {
        const char* name;
        Bytes embedded;
    } pages[] = {
        {"symbols", symbols.Embedded()},
        {"generic", host::t88::EmbeddedPage(symbols.Page())},
    };
    for (const auto& [name, embedded] : pages) {
        SCOPED_TRACE(name);
        DescriptorBuilder d = DescriptorBuilder::Gray(symbols.width, symbols.height, 1);
        d.ImageEncoding(EncodingJbig2);
        int bailOuts = 0;
        for (uint64_t nth = 1;; ++nth) {
            auto stream = d.Stream(embedded);
            RecordingHost host;
            const std::size_t live = neld::host::CurrentMemoryStats().liveBlocks;
            const uint64_t before = neld::host::CurrentMemoryStats().allocations;
            neld::host::FailAllocation(nth);
            host.Open(stream->io());
            if (host.Section(stream->io()) == NeldOk) {
                host.ReadToEnd(stream->io());
            }
            bailOuts += host.bailOut().has_value() ? 1 : 0;
            const uint64_t used = neld::host::CurrentMemoryStats().allocations - before;
            neld::host::ClearMemoryFaults();
            host.Close(stream->io());
            ASSERT_EQ(neld::host::CurrentMemoryStats().liveBlocks, live) << "allocation " << nth;
            if (used < nth) {
                break;
            }
        }
        if (std::string(name).find("symbol") != std::string::npos) {
            EXPECT_GT(bailOuts, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SharedFiles, EndToEnd, ::testing::ValuesIn(SharedFiles()),
                         [](const auto& param) {
                             std::string name = param.param.substr(0, param.param.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
} // namespace neld::test
