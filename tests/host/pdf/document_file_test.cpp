// The raw data of a stream read from the file beside qpdf: where its place in the file checks
// out it gives qpdf's bytes, and anything qpdf had to mend or decrypt is left to qpdf.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "host/pdf/document.h"
#include "host/pdf/document_file.h"
#include "host/stream/memory_stream.h"
#include "pdf_fixture.h"
#include "tools/sample/pdf_builder.h"

namespace neld::host::pdf {
namespace {

// Checks when the raw bytes of a stream may be read straight from the PDF file instead of through
// qpdf. The first tests write a small PDF around one stream, open it with qpdf, ask DocumentFile
// for the stream's range and read that range through a FileRangeSource. Streams whose keywords or
// length do not fit get no range. The later tests go through Document: images from a plain file,
// an encrypted one and memory must give equal samples while the bytes they hold differ, and a JPEG
// 2000 header must be listed alike from file and memory.
std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "neld-document-file-" + name;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are on file before
    // the caller opens it. Binary mode keeps the line ends as given, which the offsets and the
    // stream cases depend on.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A one-object document around a stream written as given: `head` from the dictionary to the
// data, `tail` from the data to "endobj", with a correct cross-reference table.
std::string DocumentAround(const std::string& head, const std::string& data,
                           const std::string& tail) {
    std::string pdf = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    // The offset is stored before the text is added, so it points at the object's number, and the
    // count of offsets after that is the number itself, starting from 1.
    auto object = [&](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [] /Count 0 >>");
    // The third call, so the stream is object 3, which the tests fetch by that number.
    object(head + data + tail);
    // Object 4 holds the true data length, for heads that say /Length 4 0 R.
    object(std::to_string(data.size()));
    const size_t xref = pdf.size();
    // Four objects and the free entry 0 make the count 5.
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t at : offsets) {
        char line[32];
        // An entry has to be exactly 20 bytes: 10 digits, a space, 5 digits, a space, the letter,
        // a space and the newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

std::vector<uint8_t> ReadInPieces(host::PartSource& source) {
    std::vector<uint8_t> out;
    // Seven bytes at a time, so that the source has to carry its position over many reads.
    uint8_t piece[7];
    while (size_t n = source.Read(piece, sizeof piece)) {
        out.insert(out.end(), piece, piece + n);
    }
    return out;
}

TEST(DocumentFile, GivesQpdfsRawBytesWhereTheStreamChecksOut) {
    // The data has an endstream of its own after the first ten digits, so a search for the keyword
    // would cut it there; only /Length tells the real end.
    const std::string data = "0123456789\nendstream here is still data\r\n" + std::string(300, 'x');
    const std::string n = std::to_string(data.size());
    // A length of 20 ends just after the endstream inside the data, where " here" follows instead
    // of the keyword. A length 9 too long runs past the newline and eight letters of the real
    // keyword, leaving only its "m".
    const struct {
        const char* name;
        std::string head, tail;
        bool fromFile;
    } cases[] = {
        {"LF", "<< /Length " + n + " >>\nstream\n", "\nendstream", true},
        {"CR LF", "<< /Length " + n + " >>stream\r\n", "\r\nendstream", true},
        {"indirect length", "<< /Length 4 0 R >>\nstream\n", "\nendstream", true},
        {"endstream right after the data", "<< /Length " + n + " >>\nstream\n", "endstream", true},
        {"CR alone after stream", "<< /Length " + n + " >>\nstream\r", "\nendstream", false},
        {"spaces after stream", "<< /Length " + n + " >>\nstream  \n", "\nendstream", false},
        {"length too short", "<< /Length 20 >>\nstream\n", "\nendstream", false},
        {"length too long", "<< /Length " + std::to_string(data.size() + 9) + " >>\nstream\n",
         "\nendstream", false},
        {"comment before endstream", "<< /Length " + n + " >>\nstream\n", "\n%c\nendstream", false},
        {"endstream run into a word", "<< /Length " + n + " >>\nstream\n", "\nendstreamx", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath("case.pdf");
        WriteFile(path, DocumentAround(c.head, data, c.tail));
        QPDF pdf;
        // Several cases are malformed on purpose, and qpdf would print a warning as it mends them.
        pdf.setSuppressWarnings(true);
        pdf.processFile(path.c_str());
        auto stream = pdf.getObjectByID(3, 0);
        ASSERT_TRUE(stream.isStream());
        auto file = DocumentFile::Open(path);
        ASSERT_NE(file, nullptr);
        auto range = file->DataOf(stream);
        EXPECT_EQ(range.has_value(), c.fromFile);
        if (range) {
            FileRangeSource source(file->file(), *range);
            // Raw means still encoded, as the bytes lie in the file.
            auto raw = stream.getRawStreamData();
            const std::vector<uint8_t> expected(raw->getBuffer(),
                                                raw->getBuffer() + raw->getSize());
            EXPECT_EQ(ReadInPieces(source), expected);
            // Rewinding goes back to the start of the range, not of the file.
            source.Rewind();
            EXPECT_EQ(ReadInPieces(source), expected);
        }
        // A stream made in memory has no place in the file.
        EXPECT_FALSE(file->DataOf(QPDFObjectHandle::newStream(&pdf, data)).has_value());
        std::remove(path.c_str());
    }
    // A file that cannot be opened gives null, not an exception.
    EXPECT_EQ(DocumentFile::Open(TempPath("missing.pdf")), nullptr);
}

TEST(DocumentFile, AFileThatShrinksFailsTheRead) {
    const std::string data(5000, 'd');
    const std::string path = TempPath("shrinks.pdf");
    WriteFile(path, DocumentAround("<< /Length 5000 >>\nstream\n", data, "\nendstream"));
    QPDF pdf;
    pdf.processFile(path.c_str());
    auto file = DocumentFile::Open(path);
    auto range = file->DataOf(pdf.getObjectByID(3, 0));
    // The range is valid when it is taken; the file changes only afterwards, so the failure has to
    // show in the read itself.
    ASSERT_TRUE(range.has_value());
    auto report = std::make_shared<InflateReport>();
    FileRangeSource source(file->file(), *range, report);
    // Rewrites the file under the open source, leaving 9 bytes where the range expects 5000
    // further on.
    WriteFile(path, "%PDF-1.7\n");
    std::vector<uint8_t> out(data.size());
    EXPECT_THROW(source.Read(out.data(), out.size()), ImageError);
    EXPECT_NE(report->failure, "");
    std::remove(path.c_str());
}

// Bytes that do not repeat soon, so that they compress little.
std::string Noise(size_t size) {
    std::string out(size, '\0');
    uint32_t seed = 5;
    for (auto& c : out) {
        // Unsigned arithmetic wraps at 32 bits, and the fixed start gives the same bytes on every
        // run. The first step turns 5 into 1222621274.
        seed = seed * 1103515245U + 12345U;
        // High bits are taken because the low bits of such a generator repeat soon: 1222621274 >>
        // 23 is 145, the first byte.
        c = static_cast<char>(seed >> 23);
    }
    return out;
}

// What a large image holds while the filter reads it: a few pieces where its data is read
// from the file, its compressed data where qpdf holds it (an encrypted file, or one in
// memory); the same samples either way.
TEST(DocumentFile, LargeImagesReadTheirDataFromTheFileUnlessEncrypted) {
    // 1 << 20 bytes are exactly 1024 * 1024 samples of 8 bits, as both image dictionaries say.
    const std::string samples = Noise(size_t{1} << 20);
    const std::string flate = sample::Deflate(samples);
    sample::PdfBuilder builder;
    builder.Page({builder.Image("<< /Width 1024 /Height 1024 /ColorSpace /DeviceGray "
                                "/BitsPerComponent 8 /Filter /FlateDecode >>",
                                flate),
                  builder.Image("<< /Width 1024 /Height 1024 /ColorSpace /DeviceGray "
                                "/BitsPerComponent 8 >>",
                                samples)});
    const std::string plain = TempPath("plain.pdf");
    const std::string encrypted = TempPath("encrypted.pdf");
    builder.Write(plain);
    {
        QPDF pdf;
        pdf.processFile(plain.c_str());
        QPDFWriter writer(pdf, encrypted.c_str());
        // The empty user password lets Document::Open read the file without being given one,
        // though its streams are encrypted.
        writer.setR6EncryptionParameters("", "owner", true, true, true, true, true, true,
                                         qpdf_r3p_full, true);
        writer.write();
    }
    const std::vector<uint8_t> expected(samples.begin(), samples.end());
    const struct {
        const char* name;
        std::unique_ptr<Document> document;
        bool fromFile;
    } cases[] = {
        {"plain", Document::Open(plain), true},
        {"encrypted", Document::Open(encrypted), false},
        {"in memory", testing::OpenBuilt(builder), false},
    };
    for (const auto& c : cases) {
        for (int image = 0; image < 2; ++image) {
            SCOPED_TRACE(std::string(c.name) + (image == 0 ? ", flate" : ", no filter"));
            auto prepared = c.document->Prepare(image);
            const auto held = prepared->sourcedImageBytes();
            if (c.fromFile) {
                ASSERT_TRUE(held.has_value());
                // The bound of 262144 bytes is a quarter of the samples, and noise hardly shrinks
                // under Flate, so holding either image's data whole would exceed it.
                EXPECT_LT(*held, uint64_t{1} << 18);
            } else if (image == 0) {
                // Only the Flate image is checked for held bytes here; for the unfiltered one the
                // samples alone are compared.
                ASSERT_TRUE(held.has_value());
                EXPECT_GE(*held, flate.size());
            }
            EXPECT_EQ(testing::PartOf(*prepared, SelectImage), expected);
        }
    }
    std::remove(plain.c_str());
    std::remove(encrypted.c_str());
}

// A JPEG 2000 image whose dictionary names no colour space or depth is listed from its header,
// read from the file where the stream lies there: the same as from the whole stream in memory.
TEST(DocumentFile, AJpxHeaderIsListedFromTheFile) {
    // The segment length 38 + 3 * 3 = 47 covers its fixed fields and three bytes for each of three
    // components.
    std::string siz = std::string("\xff\x4f\xff\x51", 4) + std::string{0, 38 + 3 * 3, 0, 0};
    for (uint32_t v : {640u, 480u, 0u, 0u, 640u, 480u, 0u, 0u}) {
        // Header numbers are big-endian: 640 becomes 00 00 02 80.
        siz += std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    }
    // The braces make a string of the two bytes 0 and 3, the component count.
    siz += std::string{0, 3};
    for (int c = 0; c < 3; ++c) {
        // The depth is stored less one, so 0x0f stands for 16, and the two ones mean no
        // subsampling.
        siz += std::string("\x0f\x01\x01", 3); // 16 bits
    }
    // Only zeros follow the header, so the listing has to manage without decoding any image data.
    const std::string codestream = siz + std::string(size_t{1} << 20, '\0');
    sample::PdfBuilder builder;
    builder.Page({builder.Image("<< /Width 640 /Height 480 /Filter /JPXDecode >>", codestream)});
    const std::string path = TempPath("jpx.pdf");
    builder.Write(path);
    const auto fromFile = Document::Open(path);
    const auto inMemory = testing::OpenBuilt(builder);
    ASSERT_EQ(fromFile->images().size(), 1u);
    ASSERT_EQ(inMemory->images().size(), 1u);
    for (const ImageSummary* s : {&fromFile->images()[0], &inMemory->images()[0]}) {
        // The dictionary names no colour space, so this has to come from the three components in
        // the header.
        EXPECT_EQ(s->colour, "rgb");
        EXPECT_EQ(s->components, 3);
        EXPECT_EQ(s->bits, 16);
    }
    std::remove(path.c_str());
}

} // namespace
} // namespace neld::host::pdf
