// Chains of general filters decoded as they are read give the bytes and failures that decoding
// them whole through qpdf gives: each filter alone and in chains, with predictors, damaged.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/Pl_RunLength.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>

#include "host/pdf/stream_data.h"
#include "tools/sample/pdf_builder.h"

namespace neld::host::pdf {
namespace {

// Samples with runs and repeats, so that every filter has something to do, and noise between.
std::string Samples(size_t size) {
    std::string out;
    // A fixed seed gives the same bytes on each run; the unsigned arithmetic wraps modulo 2^32 by
    // definition.
    uint32_t seed = 11;
    while (out.size() < size) {
        seed = seed * 1103515245U + 12345U;
        const auto c = static_cast<char>(seed >> 23);
        // About one step in three appends a run of 1 to 200 equal bytes, and the others a single
        // byte.
        out.append((seed >> 16) % 3 == 0 ? (seed >> 8) % 200 + 1 : 1, c);
        if ((seed >> 12) % 7 == 0) {
            // Copies up to 40 bytes from the middle of the output so far, giving the dictionary
            // filters earlier text to refer to.
            out += out.substr(out.size() / 2, 40);
        }
    }
    out.resize(size);
    return out;
}

std::string Hex(const std::string& in) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        // The cast comes before the shift because char may be signed, and a negative value would
        // index outside the digits.
        out += kDigits[static_cast<uint8_t>(in[i]) >> 4];
        out += kDigits[static_cast<uint8_t>(in[i]) & 15];
        out += i % 32 == 31 ? "\n" : "";
    }
    return out + ">";
}

// Packs four bytes, high byte first, into five base-85 digits. A last group of n bytes is padded
// with zeros and written as n + 1 digits: the single byte 0x41 gives the digits 20 and 75, written
// "5l".
std::string Base85(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); i += 4) {
        const size_t n = std::min<size_t>(4, in.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            v = v << 8 | (k < n ? static_cast<uint8_t>(in[i + k]) : 0U);
        }
        // Only a full group may shrink to z. A shorter group of zeros must keep its digits, as
        // their number tells the decoder how many bytes to give.
        if (v == 0 && n == 4) {
            out += 'z';
            continue;
        }
        char group[5];
        // Division yields the lowest digit first, so the group is filled from its end.
        for (int k = 4; k >= 0; --k) {
            group[k] = static_cast<char>(v % 85 + 33);
            v /= 85;
        }
        out.append(group, n + 1);
        out += i % 64 == 60 ? "\r\n" : "";
    }
    return out + "~>";
}

std::string RunLength(const std::string& in) {
    std::string out;
    Pl_String sink("rl", nullptr, out);
    Pl_RunLength rl("rl", &sink, Pl_RunLength::a_encode);
    rl.write(reinterpret_cast<const unsigned char*>(in.data()), in.size());
    // Finishing writes out the run still held and the end-of-data marker.
    rl.finish();
    return out;
}

// LZW codes, with the code width growing as the decoder's table does, and a clear code well
// before the table fills.
std::string Lzw(const std::string& in, bool early) {
    std::string out;
    uint32_t bits = 0;
    unsigned held = 0;
    unsigned width = 9;
    unsigned sinceClear = 0;
    auto put = [&](unsigned code) {
        // The newest entry in the decoder's table, which lags the encoder's by one: it adds
        // nothing for the first code after a clear and 258 for the second. Early change widens one
        // code sooner. The width becomes 10 at sinceClear 254 with early change and at 255 without
        // it.
        const unsigned added = 257 + (sinceClear - 1) + (early ? 1 : 0);
        if (sinceClear >= 2 && (added == 511 || added == 1023 || added == 2047)) {
            ++width;
        }
        ++sinceClear;
        bits = bits << width | code;
        held += width;
        // Fewer than 8 bits stay held between calls, so with codes of at most 12 bits the 32-bit
        // accumulator cannot overflow.
        while (held >= 8) {
            out += static_cast<char>(bits >> (held - 8));
            held -= 8;
        }
        bits &= (1U << held) - 1U;
    };
    std::map<std::pair<unsigned, uint8_t>, unsigned> table;
    unsigned next = 258;
    auto clear = [&] {
        // The clear code goes out at the current width; only after it do the width and the count
        // start over.
        put(256);
        table.clear();
        next = 258;
        width = 9;
        sinceClear = 0;
    };
    clear();
    int w = -1;
    for (char ch : in) {
        const auto c = static_cast<uint8_t>(ch);
        if (w < 0) {
            w = c;
            continue;
        }
        auto at = table.find({static_cast<unsigned>(w), c});
        if (at != table.end()) {
            w = static_cast<int>(at->second);
            continue;
        }
        put(static_cast<unsigned>(w));
        table[{static_cast<unsigned>(w), c}] = next++;
        // Clears while codes still fit in 12 bits. The byte in c is not yet coded, and becomes the
        // first prefix under the new table.
        if (next == 3800) {
            clear();
        }
        w = c;
    }
    if (w >= 0) {
        put(static_cast<unsigned>(w));
    }
    put(257);
    if (held > 0) {
        // Moves the leftover bits to the top of a last byte, with zeros below them.
        out += static_cast<char>(bits << (8 - held));
    }
    return out;
}

// Either the decoded bytes or the error text. An empty failure means success, and bytes stay empty
// when decoding failed, so two outcomes can be compared field by field.
struct Outcome {
    std::vector<uint8_t> bytes;
    std::string failure;
};

TEST(ChainSource, GivesWhatDecodingWholeGives) {
    const size_t kSize = 600000;
    const std::string samples = Samples(kSize);
    const size_t rowBytes = 1000;
    std::string png;
    for (size_t r = 0; r * rowBytes < kSize; ++r) {
        // Each 1000-byte row gets a leading PNG filter type, cycling through 0 to 4 so that all
        // five are undone. The samples stand in as already filtered data, so the result differs
        // from them, but both ways of decoding must agree on it.
        png += static_cast<char>(r % 5);
        png += samples.substr(r * rowBytes, rowBytes);
    }
    const std::string pngParms = "<< /Predictor 15 /Columns 1000 >>";
    struct Case {
        std::string name, filter, parms, data;
        size_t limit = kSize;
    };
    std::vector<Case> cases = {
        {"ahx", "/ASCIIHexDecode", "", Hex(samples)},
        {"a85", "/A85", "", Base85(samples)},
        {"rl", "/RunLengthDecode", "", RunLength(samples)},
        {"lzw", "/LZWDecode", "", Lzw(samples, true)},
        {"lzw, late change", "/LZWDecode", "<< /EarlyChange 0 >>", Lzw(samples, false)},
        {"lzw, png", "/LZWDecode", pngParms, Lzw(png, true)},
        {"ahx flate", "[/AHx /Fl]", "", Hex(sample::Deflate(samples))},
        {"a85 flate png", "[/A85 /FlateDecode]", "[null " + pngParms + "]",
         Base85(sample::Deflate(png))},
        {"flate flate", "[/FlateDecode /FlateDecode]", "",
         sample::Deflate(sample::Deflate(samples))},
        {"a85 rl", "[/A85 /RL]", "", Base85(RunLength(samples))},
        {"ahx lzw", "[/AHx /LZW]", "", Hex(Lzw(samples, true))},
        {"lzw, read short", "/LZWDecode", "", Lzw(samples, true), kSize / 2 + 3},
    };
    // Damage of each kind the filters meet: data cut short, a byte out of range, a bad code.
    const size_t n = cases.size();
    // The count n was taken before the loop, so the variants appended here are not themselves cut
    // or damaged again.
    for (size_t i = 0; i < n; ++i) {
        Case cut = cases[i];
        cut.name += ", truncated";
        cut.data.resize(cut.data.size() * 2 / 3);
        cases.push_back(cut);
        Case bad = cases[i];
        bad.name += ", damaged";
        for (size_t k = bad.data.size() / 2; k < bad.data.size() / 2 + 9; ++k) {
            // The XOR alters each of the nine bytes and sets the high bit of ASCII text: '0',
            // 0x30, becomes 0x97, outside both the hex and base-85 alphabets.
            bad.data[k] = static_cast<char>(bad.data[k] ^ 0xA7);
        }
        cases.push_back(bad);
    }
    cases.push_back({"a85, broken end", "/A85", "", Base85(samples).substr(0, 5000) + "~x"});
    // Three digits of a group are pending when the z arrives.
    cases.push_back({"a85, z inside a group", "/A85", "", "9jqz" + Base85(samples)});
    // The 6001 characters are 92 lines of 65 and 21 more digits, so 5909 digits with the last one
    // unpaired and no closing mark.
    cases.push_back({"ahx, odd digits", "/AHx", "", Hex(samples).substr(0, 6001)});

    QPDF pdf;
    pdf.emptyPDF();
    pdf.setSuppressWarnings(true);
    int failures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = QPDFObjectHandle::newStream(&pdf, c.data);
        auto dict = stream.getDict();
        dict.replaceKey("/Filter", QPDFObjectHandle::parse(c.filter));
        if (!c.parms.empty()) {
            dict.replaceKey("/DecodeParms", QPDFObjectHandle::parse(c.parms));
        }
        Outcome whole;
        try {
            whole.bytes = ReadStreamData(stream, c.limit).bytes;
        } catch (const ImageError& e) {
            whole.failure = e.what();
        }
        // The third argument asks for a source that decodes as it is read, in place of the
        // finished bytes.
        StreamData d = ReadStreamData(stream, c.limit, true);
        if (!d.source) {
            ADD_FAILURE() << "not decoded as it is read";
            continue;
        }
        Outcome read;
        try {
            // Uneven sizes make reads stop and resume at many points inside rows, runs and codes;
            // the largest just fills the buffer.
            static constexpr size_t kPieces[] = {1, 4099, 65536, 13};
            for (size_t i = 0;; ++i) {
                uint8_t piece[65536];
                const size_t want = kPieces[i % 4];
                const size_t got = d.source->Read(piece, want);
                read.bytes.insert(read.bytes.end(), piece, piece + got);
                // A read shorter than asked for marks the end of the data.
                if (got < want) {
                    break;
                }
            }
        } catch (const ImageError& e) {
            read.failure = e.what();
            EXPECT_EQ(d.report->failure, read.failure);
            // Pieces read before the failure are dropped, because decoding whole gives no bytes
            // when it throws.
            read.bytes.clear();
        }
        EXPECT_EQ(read.failure, whole.failure);
        EXPECT_EQ(read.bytes.size(), whole.bytes.size());
        EXPECT_TRUE(read.bytes == whole.bytes);
        failures += whole.failure.empty() ? 0 : 1;
    }
    // Guards against damage that harms nothing: if hardly any case failed, matching failures would
    // prove little.
    EXPECT_GT(failures, 5);
}

} // namespace
} // namespace neld::host::pdf
