// JPEG data decoded as it is read gives the samples and failures that qpdf's whole decode gives,
// holds what its header says libjpeg needs, and decodes no further than it is read.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_DCT.hh>

#include "host/image/errors.h"
#include "host/pdf/dct_source.h"

namespace neld::host::pdf {
namespace {

// Compares DctSource with qpdf on JPEG data that the tests compress themselves. A patterned image
// goes through qpdf's encoder, and the resulting bytes are decoded twice, once by qpdf as a whole
// and once by a DctSource that is read piece by piece. Samples have to agree, also after a rewind,
// and damaged data has to give the same reason for failing. Further tests look at the output
// limit, the memory reported for progressive and sequential data, bytes ahead of the image, and
// empty input.
struct Made {
    uint32_t width;
    uint32_t height;
    int components;
    bool progressive;
};

std::vector<uint8_t> Pattern(const Made& m) {
    // Widening the width first makes the whole product a size_t, so it cannot wrap at 32 bits.
    std::vector<uint8_t> samples(size_t{m.width} * m.height * static_cast<size_t>(m.components));
    for (size_t i = 0; i < samples.size(); ++i) {
        // The second term grows by 13 after every width * 3 + 1 samples, which keeps rows from
        // repeating. With a width of 33, sample 99 is 693 & 0xFF = 181 and sample 100 is (700 +
        // 13) & 0xFF = 201.
        samples[i] = static_cast<uint8_t>((i * 7 + i / (m.width * 3 + 1) * 13) & 0xFF);
    }
    return samples;
}

// Pl_DCT calls this hook while it sets up compression; the scan script put in here is what makes
// the output progressive.
struct Progression final : Pl_DCT::CompressConfig {
    void apply(jpeg_compress_struct* c) override { jpeg_simple_progression(c); }
};

std::vector<uint8_t> Compress(const Made& m) {
    // Any count other than 1 or 4 is taken as RGB, so a Made has to say 1, 3 or 4.
    const auto space = m.components == 1 ? JCS_GRAYSCALE : m.components == 4 ? JCS_CMYK : JCS_RGB;
    // Declared ahead of dct, which gets only its address, so that it outlives the pipeline.
    Progression progression;
    Pl_Buffer buffer("jpeg");
    Pl_DCT dct("dct", &buffer, m.width, m.height, m.components, space,
               m.progressive ? &progression : nullptr);
    const auto samples = Pattern(m);
    dct.write(samples.data(), samples.size());
    // The buffer can be taken only once finish has run through the pipeline.
    dct.finish();
    auto data = buffer.getBufferSharedPointer();
    return {data->getBuffer(), data->getBuffer() + data->getSize()};
}

// What qpdf's decoder gives, or its reason.
std::vector<uint8_t> QpdfDecode(const std::vector<uint8_t>& jpeg, std::string& failure) {
    Pl_Buffer buffer("out");
    Pl_DCT dct("dct", &buffer);
    try {
        dct.write(jpeg.data(), jpeg.size());
        dct.finish();
    } catch (std::exception& e) {
        // Set only on failure, so the caller passes an empty string and tests it afterwards.
        failure = e.what();
        return {};
    }
    auto data = buffer.getBufferSharedPointer();
    return {data->getBuffer(), data->getBuffer() + data->getSize()};
}

std::unique_ptr<DctSource> SourceOf(std::vector<uint8_t> jpeg, size_t limit = SIZE_MAX,
                                    std::shared_ptr<InflateReport> report = nullptr) {
    // The bytes move into a shared vector, and the source gets the pointer along with the data,
    // since this function's own reference ends on return. A damaged header already throws from
    // this call, before anything is read.
    auto held = std::make_shared<std::vector<uint8_t>>(std::move(jpeg));
    return std::make_unique<DctSource>(std::make_unique<host::HeldSource>(*held, held), limit,
                                       report ? report : std::make_shared<InflateReport>());
}

// Read in pieces that fall across rows.
std::vector<uint8_t> ReadInPieces(DctSource& source) {
    std::vector<uint8_t> out;
    // A row of the 300-wide RGB image has 900 bytes, so the first piece ends 100 bytes into the
    // second row.
    std::vector<uint8_t> piece(1000);
    for (size_t n; (n = source.Read(piece.data(), piece.size())) != 0;) {
        out.insert(out.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(n));
    }
    return out;
}

TEST(DctSource, GivesQpdfsSamplesForEachKindOfJpeg) {
    // No size here is a multiple of the 8-sample block in both directions, so blocks at the edges
    // are partly padding that must not reach the output.
    const Made kinds[] = {
        {33, 17, 1, false}, {300, 41, 3, false}, {300, 41, 3, true},   {70, 90, 4, false},
        {70, 90, 4, true},  {1, 1, 3, false},    {1200, 900, 3, true},
    };
    for (const auto& m : kinds) {
        SCOPED_TRACE(std::to_string(m.width) + "x" + std::to_string(m.height) + "x" +
                     std::to_string(m.components) + (m.progressive ? " progressive" : ""));
        const auto jpeg = Compress(m);
        std::string failure;
        const auto expected = QpdfDecode(jpeg, failure);
        // Without qpdf's samples there is nothing to compare with, so the test stops here.
        ASSERT_EQ(failure, "");
        auto source = SourceOf(jpeg);
        EXPECT_EQ(source->header().width, m.width);
        EXPECT_EQ(source->header().height, m.height);
        EXPECT_EQ(source->header().components, m.components);
        // The final rows of a progressive image need all its scans, hence the buffering.
        EXPECT_EQ(source->header().buffered, m.progressive);
        EXPECT_EQ(ReadInPieces(*source), expected);
        // Read again from the start, as a stream rewound gives it.
        source->Rewind();
        EXPECT_EQ(ReadInPieces(*source), expected);
    }
}

TEST(DctSource, BytesBeforeTheStartOfImageAreSkipped) {
    const auto jpeg = Compress({40, 30, 3, false});
    std::string failure;
    const auto expected = QpdfDecode(jpeg, failure);
    for (size_t lead : {size_t{2}, size_t{40000}}) {
        std::vector<uint8_t> led(lead, '\n');
        led.insert(led.end(), jpeg.begin(), jpeg.end());
        auto source = SourceOf(led);
        EXPECT_EQ(ReadInPieces(*source), expected) << lead;
    }
}

TEST(DctSource, HoldsWhatItsHeaderNeedsAndDecodesNoFurtherThanItIsRead) {
    const Made tall{64, 4000, 3, false};
    const size_t row = size_t{tall.width} * 3;
    auto source = SourceOf(Compress(tall), 10 * row);
    std::vector<uint8_t> out(100 * row);
    // A row is 64 * 3 = 192 bytes: the call asks for 19200, the limit allows 1920, and the next
    // read reports the end.
    EXPECT_EQ(source->Read(out.data(), out.size()), 10 * row);
    EXPECT_EQ(source->Read(out.data(), out.size()), 0U);

    // Progressive data holds every coefficient of the image: 64 of 16 bits a block.
    // Beside that, each holds its compressed bytes.
    const uint64_t coefficients = uint64_t{1600 / 8} * (1200 / 8) * 128;
    const auto progressive = Compress({1600, 1200, 1, true});
    const auto sequential = Compress({1600, 1200, 1, false});
    // 200 * 150 blocks of 128 bytes come to 3840000 bytes of coefficients; the sequential image
    // must stay below half of that beyond its compressed size.
    EXPECT_GE(SourceOf(progressive)->HeldBytes(), progressive.size() + coefficients);
    EXPECT_LT(SourceOf(sequential)->HeldBytes(), sequential.size() + coefficients / 2);
}

TEST(DctSource, DamagedDataFailsWithQpdfsReason) {
    const auto jpeg = Compress({200, 200, 3, false});
    // The flag atHeader tells whether the failure comes when the source is made or only when rows
    // are read.
    struct Damage {
        const char* name;
        std::vector<uint8_t> data;
        bool atHeader;
    };
    const Damage cases[] = {
        {"cut in the header", {jpeg.begin(), jpeg.begin() + 100}, true},
        {"cut in the rows",
         {jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(jpeg.size() / 2)},
         false},
        {"no image", std::vector<uint8_t>(500, 'x'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string qpdfFailure;
        QpdfDecode(c.data, qpdfFailure);
        ASSERT_NE(qpdfFailure, "");
        const std::string reason = "its JPEG data cannot be decoded: " + qpdfFailure;
        auto report = std::make_shared<InflateReport>();
        if (c.atHeader) {
            try {
                SourceOf(c.data, SIZE_MAX, report);
                // Reached only if the constructor did not throw.
                ADD_FAILURE() << "the header was read";
            } catch (const ImageError& e) {
                EXPECT_EQ(e.what(), reason);
            }
            continue;
        }
        auto source = SourceOf(c.data, SIZE_MAX, report);
        // Rows ahead of the cut may still come out first; they are lost with the exception and not
        // compared.
        EXPECT_THROW(ReadInPieces(*source), ImageError);
        EXPECT_EQ(report->failure, reason);
        // Every later read fails the same way.
        uint8_t byte = 0;
        EXPECT_THROW(source->Read(&byte, 1), ImageError);
    }
}

TEST(DctSource, EmptyDataGivesNoRows) {
    // Empty data is no failure, unlike the 500 bytes without an image above: the source is made
    // and ends at once.
    auto source = SourceOf({});
    uint8_t byte = 0;
    EXPECT_EQ(source->Read(&byte, 1), 0U);
}

} // namespace
} // namespace neld::host::pdf
