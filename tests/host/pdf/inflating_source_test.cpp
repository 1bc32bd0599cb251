// Samples inflated as they are read give the bytes, notes and failures that decoding them whole
// through qpdf gives: every predictor, depth and kind of damage, read in pieces of any size.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include "host/pdf/stream_data.h"
#include "tools/sample/pdf_builder.h"

namespace neld::host::pdf {
namespace {

struct Outcome {
    std::vector<uint8_t> bytes;
    std::string note;
    std::string failure;
};

// Bytes that look like samples but do not repeat soon, so that they compress little.
std::string Noise(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    for (auto& c : out) {
        seed = seed * 1103515245U + 12345U;
        c = static_cast<char>(seed >> 23);
    }
    return out;
}

// Rows of `rowBytes` after a PNG type byte that goes round 0 to 4 and an unknown 7.
std::string PngRows(size_t rowBytes, size_t rows) {
    static constexpr char kTypes[] = {0, 1, 2, 3, 4, 7};
    std::string out;
    for (size_t r = 0; r < rows; ++r) {
        out += kTypes[r % 6];
        out += Noise(rowBytes, static_cast<uint32_t>(r));
    }
    return out;
}

enum class Damage {
    None,
    Truncated,
    Corrupted,
    BadHeader,
    WrongChecksum,
    TrailingBytes,
    ReservedBlock, // half of the data in stored blocks, then a block of the reserved type
};

std::string StoredThenReserved(const std::string& raw) {
    std::string z = "\x78\x01";
    const std::string half = raw.substr(0, raw.size() / 2);
    for (size_t at = 0; at < half.size(); at += 65535) {
        const auto n = static_cast<uint16_t>(std::min<size_t>(65535, half.size() - at));
        z += '\0';
        z += static_cast<char>(n & 0xFF);
        z += static_cast<char>(n >> 8);
        z += static_cast<char>(~n & 0xFF);
        z += static_cast<char>((~n >> 8) & 0xFF);
        z += half.substr(at, n);
    }
    return z + '\x06';
}

std::string Compressed(const std::string& raw, Damage damage) {
    if (damage == Damage::ReservedBlock) {
        return StoredThenReserved(raw);
    }
    std::string z = sample::Deflate(raw);
    switch (damage) {
    case Damage::None:
    case Damage::ReservedBlock:
        break;
    case Damage::Truncated:
        z.resize(z.size() * 2 / 3);
        break;
    case Damage::Corrupted:
        // A run of bytes flipped part way: a bad code, distance or block type follows soon.
        for (size_t i = z.size() / 2; i < z.size() / 2 + 64; ++i) {
            z[i] = static_cast<char>(z[i] ^ 0x5A);
        }
        break;
    case Damage::BadHeader:
        z[0] = 0;
        break;
    case Damage::WrongChecksum:
        z.back() = static_cast<char>(z.back() ^ 1);
        break;
    case Damage::TrailingBytes:
        z += "garbage after the end";
        break;
    }
    return z;
}

struct Case {
    const char* name;
    std::string parms; // "" for none
    std::string raw;   // before compression
    Damage damage;
    size_t limit; // samples the image reads
};

Outcome Whole(QPDFObjectHandle stream, size_t limit) {
    Outcome o;
    try {
        StreamData d = ReadStreamData(stream, limit);
        o.bytes = std::move(d.bytes);
        o.note = d.note;
    } catch (const ImageError& e) {
        o.failure = e.what();
    }
    return o;
}

// Read in pieces of sizes that go round, so that rows and reads fall apart in every way.
Outcome Inflated(QPDFObjectHandle stream, size_t limit) {
    Outcome o;
    StreamData d = ReadStreamData(stream, limit, true);
    if (!d.source) {
        o.failure = "not inflated as it is read";
        return o;
    }
    static constexpr size_t kPieces[] = {1, 7, 4096, 65537, 3};
    try {
        for (size_t i = 0;; ++i) {
            const size_t want = kPieces[i % std::size(kPieces)];
            const size_t at = o.bytes.size();
            o.bytes.resize(at + want);
            const size_t got = d.source->Read(o.bytes.data() + at, want);
            o.bytes.resize(at + got);
            if (got < want) {
                break;
            }
        }
    } catch (const ImageError& e) {
        o.failure = e.what();
        EXPECT_EQ(d.report->failure, o.failure);
        o.bytes.clear();
    }
    o.note = d.report->note;
    return o;
}

TEST(InflatingSource, GivesWhatDecodingWholeGives) {
    constexpr size_t kLarge = size_t{1} << 20;
    const std::string plain = Noise(kLarge, 1);
    std::vector<Case> cases = {
        {"plain", "", plain, Damage::None, kLarge},
        {"plain, read short of its end", "", plain, Damage::None, kLarge / 2 + 3},
        {"plain, truncated", "", plain, Damage::Truncated, kLarge},
        {"plain, corrupted", "", plain, Damage::Corrupted, kLarge},
        {"plain, bad header", "", plain, Damage::BadHeader, kLarge},
        {"plain, wrong checksum", "", plain, Damage::WrongChecksum, kLarge},
        {"plain, trailing bytes", "", plain, Damage::TrailingBytes, kLarge},
        {"plain, reserved block half way", "", plain, Damage::ReservedBlock, kLarge},
        {"predictor 1", "<< /Predictor 1 /Columns 5 >>", plain, Damage::Corrupted, kLarge},
    };
    struct Depth {
        uint32_t colors, bits, columns;
    };
    const Depth depths[] = {{1, 1, 8191}, {1, 2, 3001}, {3, 4, 999}, {3, 8, 1024},
                            {4, 8, 333},  {1, 16, 700}, {3, 16, 255}};
    for (const Depth& d : depths) {
        const size_t rowBytes = (size_t{d.columns} * d.colors * d.bits + 7) / 8;
        const size_t rows = kLarge / rowBytes + 1;
        const std::string keys = " /Colors " + std::to_string(d.colors) + " /BitsPerComponent " +
                                 std::to_string(d.bits) + " /Columns " + std::to_string(d.columns) +
                                 " >>";
        const std::string png = PngRows(rowBytes, rows);
        // A last row that stops part way, after its type byte.
        const std::string partial = png.substr(0, png.size() - rowBytes / 2);
        cases.push_back({"png", "<< /Predictor 15" + keys, png, Damage::None, rowBytes * rows});
        cases.push_back({"png, partial last row", "<< /Predictor 12" + keys, partial, Damage::None,
                         rowBytes * rows});
        cases.push_back(
            {"png, truncated", "<< /Predictor 10" + keys, png, Damage::Truncated, rowBytes * rows});
        cases.push_back(
            {"png, corrupted", "<< /Predictor 15" + keys, png, Damage::Corrupted, rowBytes * rows});
        cases.push_back({"png, reserved block half way", "<< /Predictor 15" + keys, png,
                         Damage::ReservedBlock, rowBytes * rows});
        cases.push_back({"png, read short of its end", "<< /Predictor 15" + keys, png, Damage::None,
                         rowBytes * (rows / 2) + 5});
        const std::string tiff = Noise(rowBytes * rows - rowBytes / 3, 7);
        cases.push_back({"tiff", "<< /Predictor 2" + keys, tiff, Damage::None, rowBytes * rows});
        cases.push_back(
            {"tiff, truncated", "<< /Predictor 2" + keys, tiff, Damage::Truncated, kLarge});
    }
    QPDF pdf;
    pdf.emptyPDF();
    pdf.setSuppressWarnings(true);
    // The damage reaches both kinds of ending: rows kept with a note, and a failure.
    int notes = 0, failures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.parms);
        auto stream = QPDFObjectHandle::newStream(&pdf, Compressed(c.raw, c.damage));
        auto dict = stream.getDict();
        // An image whose samples are the data's `limit` bytes: what is kept of damaged data is
        // bounded by the size the dictionary gives.
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(static_cast<long long>(c.limit)));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(1));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        dict.replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
        if (!c.parms.empty()) {
            dict.replaceKey("/DecodeParms", QPDFObjectHandle::parse(c.parms));
        }
        const Outcome whole = Whole(stream, c.limit);
        const Outcome inflated = Inflated(stream, c.limit);
        EXPECT_EQ(inflated.failure, whole.failure);
        EXPECT_EQ(inflated.note, whole.note);
        EXPECT_EQ(inflated.bytes.size(), whole.bytes.size());
        EXPECT_TRUE(inflated.bytes == whole.bytes);
        notes += whole.note.empty() ? 0 : 1;
        failures += whole.failure.empty() ? 0 : 1;
    }
    EXPECT_GT(notes, 0);
    EXPECT_GT(failures, 0);
}

// Parameters qpdf completes or refuses, and small images, keep the whole decode.
TEST(InflatingSource, IsNotUsedWhereTheWholeDecodeDecidesMore) {
    QPDF pdf;
    pdf.emptyPDF();
    const std::string data = sample::Deflate(Noise(size_t{1} << 20, 3));
    const struct {
        const char* filter;
        const char* parms;
        size_t limit;
    } cases[] = {
        {"/FlateDecode", "<< /Predictor 12 >>", size_t{1} << 20}, // Columns from the Width
        {"/FlateDecode", "<< /Predictor 15 /Columns 10 /Colors 0 >>", size_t{1} << 20},
        {"/FlateDecode", "<< /Predictor 15 /Columns 10 /BitsPerComponent 3 >>", size_t{1} << 20},
        {"/FlateDecode", "<< /Predictor 5 /Columns 10 >>", size_t{1} << 20},
        {"/FlateDecode", "<< /Predictor 15 /Columns 10.5 >>", size_t{1} << 20},
        {"/FlateDecode", "", 1000},
        // Parameters on a filter other than the last, or that qpdf refuses.
        {"[/FlateDecode /FlateDecode]", "[<< /Predictor 12 /Columns 4 >> null]", size_t{1} << 20},
        {"/LZWDecode", "<< /EarlyChange 2 >>", size_t{1} << 20},
        {"/ASCIIHexDecode", "<< /Predictor 2 >>", size_t{1} << 20},
        {"[/FlateDecode /DCTDecode]", "", size_t{1} << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " " + c.parms);
        auto stream = QPDFObjectHandle::newStream(&pdf, data);
        stream.getDict().replaceKey("/Filter", QPDFObjectHandle::parse(c.filter));
        if (*c.parms != '\0') {
            stream.getDict().replaceKey("/DecodeParms", QPDFObjectHandle::parse(c.parms));
        }
        std::optional<StreamData> d;
        try {
            d = ReadStreamData(stream, c.limit, true);
        } catch (const ImageError&) {
            continue;
        }
        EXPECT_EQ(d->source, nullptr);
    }
}

} // namespace
} // namespace neld::host::pdf
