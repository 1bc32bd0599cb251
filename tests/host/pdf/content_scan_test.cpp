// The one-pass scan of content streams: what it finds, and what it leaves to qpdf's parse.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include "host/pdf/content_lexer.h"
#include "host/pdf/content_scan.h"

namespace neld::host::pdf {
namespace {

using Kind = ContentOperation::Kind;

// The lexer's kind for a type of qpdf's tokenizer.
int KindOf(QPDFTokenizer::token_type_e type) {
    using K = ContentTokenKind;
    switch (type) {
    case QPDFTokenizer::tt_eof:
        return static_cast<int>(K::End);
    case QPDFTokenizer::tt_word:
        return static_cast<int>(K::Word);
    case QPDFTokenizer::tt_name:
        return static_cast<int>(K::Name);
    case QPDFTokenizer::tt_integer:
        return static_cast<int>(K::Integer);
    case QPDFTokenizer::tt_real:
        return static_cast<int>(K::Real);
    case QPDFTokenizer::tt_bool:
        return static_cast<int>(K::Bool);
    case QPDFTokenizer::tt_null:
        return static_cast<int>(K::Null);
    case QPDFTokenizer::tt_string:
        return static_cast<int>(K::String);
    case QPDFTokenizer::tt_array_open:
        return static_cast<int>(K::ArrayOpen);
    case QPDFTokenizer::tt_array_close:
        return static_cast<int>(K::ArrayClose);
    case QPDFTokenizer::tt_dict_open:
        return static_cast<int>(K::DictOpen);
    case QPDFTokenizer::tt_dict_close:
        return static_cast<int>(K::DictClose);
    case QPDFTokenizer::tt_brace_open:
        return static_cast<int>(K::BraceOpen);
    case QPDFTokenizer::tt_brace_close:
        return static_cast<int>(K::BraceClose);
    default:
        return static_cast<int>(K::Bad);
    }
}

std::string Found(const std::string& content) {
    auto operations = ScanContent(content);
    if (!operations) {
        return "unsound";
    }
    std::string out;
    for (const auto& o : *operations) {
        out += out.empty() ? "" : " ";
        switch (o.kind) {
        case Kind::XObject:
            out += "Do" + o.name;
            break;
        case Kind::GraphicsState:
            out += "gs" + o.name;
            break;
        case Kind::Pattern:
            out += "scn" + o.name;
            break;
        case Kind::Font:
            out += "Tf" + o.name;
            break;
        case Kind::InlineImage:
            out += "BI(" + o.dictionary + "," + o.data + ")";
            break;
        }
    }
    return out;
}

TEST(ContentScan, FindsTheOperatorsThatNameResourcesAndLeavesWhatQpdfWouldRepair) {
    const struct {
        const char* content;
        const char* found;
    } cases[] = {
        {"q 1 0 0 1 0 0 cm /Im1 Do Q", "Do/Im1"},
        {"/GS0 gs BT /F1 12 Tf (Do) Tj ET", "gs/GS0 Tf/F1"},
        {"/Pattern cs /P1 scn 0 0 1 1 re f /CS0 CS 0.5 /P2 SCN", "scn/P1 scn/P2"},
        // A name that is not where the operator reads it names nothing.
        {"1 Do 2 /X gs [/Im1] Do", ""},
        {"/Im#31 Do", "Do/Im1"},
        {"/P0 <</MCID 0 /A [1 (x) <41>]>> BDC /Im1 Do EMC", "Do/Im1"},
        {"% a comment /Im9 Do\n/Im2 Do", "Do/Im2"},
        // Operators inside arrays are operands, as qpdf reads them.
        {"[/Im1 Do] Q /Im2 Do", "Do/Im2"},
        {"BI /W 2 /H 1 /CS /G /BPC 8 ID \x01\x02 EI /Im1 Do",
         "BI( /W 2 /H 1 /CS /G /BPC 8 ,\x01\x02 ) Do/Im1"},
        {"BI /W 1 /H 1 /F [/AHx] /DP <</K -1>> /D [1 0] ID 7>\nEI",
         "BI( /W 1 /H 1 /F [/AHx] /DP <</K -1>> /D [1 0] ,7>\n)"},
        // The data ends at the first EI before a delimiter that ten tokens of content follow,
        // whatever comes before it.
        {"BI /W 1 ID xEI EIy EI Q /Im1 Do", "BI( /W 1 ,x) Do/Im1"},
        {"BI /W 1 ID x EI d0 EI Q /Im1 Do", "BI( /W 1 ,x EI d0 ) Do/Im1"},
        {"", ""},
        // What qpdf's parse would warn about or refuse.
        {"/Im1 Do )", "unsound"},
        {"[/Im1 Do", "unsound"},
        {"/Im1 ] Do", "unsound"},
        {"<</A>> /Im1 Do", "unsound"},
        {"<<1 2>> /Im1 Do", "unsound"},
        {"<</A 1 /A 2>> /Im1 Do", "unsound"},
        {"{ /Im1 Do }", "unsound"},
        {"99999999999999999999 /Im1 Do", "unsound"},
        {"<4G> /Im1 Do", "unsound"},
        {"BI /W 1 /H 1 ID \x01\x02", "unsound"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Found(c.content), c.found) << c.content;
    }
}

TEST(ContentScan, InlineEntriesAreTheTextBeforeIdAndTheDataRunsToEi) {
    auto operations = ScanContent("q BI /W 4 /IM true /Decode [1 0] /F /Fl ID xyzw EI Q");
    ASSERT_TRUE(operations);
    ASSERT_EQ(operations->size(), 1U);
    EXPECT_EQ(operations->front().dictionary, " /W 4 /IM true /Decode [1 0] /F /Fl ");
    // The data runs up to EI, the space before it included, as qpdf reads it.
    EXPECT_EQ(operations->front().data, "xyzw ");
}

// Content made of pieces that qpdf's tokenizer reads in every way it can: plain operators and
// operands, numbers and words that look alike, escapes, delimiters, bytes that are no text, and
// inline images whose data holds EI.
std::string RandomContent(std::mt19937& random) {
    using namespace std::string_view_literals;
    static constexpr std::string_view kPieces[] = {
        "q"sv,
        "Q"sv,
        "/Im1"sv,
        "Do"sv,
        "/GS0"sv,
        "gs"sv,
        "/P1"sv,
        "scn"sv,
        "SCN"sv,
        "/F1"sv,
        "Tf"sv,
        "12"sv,
        "-3.5"sv,
        ".5"sv,
        "5."sv,
        "+"sv,
        "-"sv,
        "."sv,
        "1.2.3"sv,
        "+.5"sv,
        "-."sv,
        "007"sv,
        "true"sv,
        "false"sv,
        "null"sv,
        "(a)"sv,
        "(a\\)b)"sv,
        "(n (x) y)"sv,
        "(\\"sv,
        "(\\0("sv,
        "<4142>"sv,
        "<41 4>"sv,
        "<4\f1>"sv,
        "<>"sv,
        "<4G>"sv,
        "<<"sv,
        ">>"sv,
        "["sv,
        "]"sv,
        "{"sv,
        "}"sv,
        ")"sv,
        ">"sv,
        "/"sv,
        "/Im#31"sv,
        "/a#"sv,
        "% note\n"sv,
        "%"sv,
        "d0"sv,
        "T*"sv,
        "'"sv,
        "\""sv,
        "EI"sv,
        "EIx"sv,
        "xEI"sv,
        "BI"sv,
        "ID"sv,
        "/W"sv,
        "4"sv,
        "99999999999999999999"sv,
        "9223372036854775807"sv,
        "-9223372036854775808"sv,
        "9223372036854775808"sv,
        "\0"sv,
        "\v"sv,
        "\f"sv,
        "\x80"sv,
        "\xff"sv,
        "a\x01b"sv,
        "1e5"sv,
    };
    static constexpr std::string_view kSpaces[] = {" "sv,  " "sv,    "\n"sv, "\r"sv,
                                                   "\t"sv, "\r\n"sv, ""sv,   "\f"sv};
    auto pick = [&](auto& table) { return std::string(table[random() % std::size(table)]); };
    std::string content;
    const int pieces = static_cast<int>(random() % 24);
    for (int i = 0; i < pieces; ++i) {
        if (random() % 8 == 0) {
            // An inline image, its data bytes of any value, EI among them now and then.
            content += "BI /W 2 /H 1 /CS /G /BPC 8 ID ";
            const int bytes = static_cast<int>(random() % 12);
            for (int b = 0; b < bytes; ++b) {
                content += random() % 6 == 0 ? std::string("EI") + pick(kSpaces)
                                             : std::string(1, static_cast<char>(random()));
            }
            content += pick(kSpaces) + "EI";
        } else {
            content += pick(kPieces);
        }
        content += pick(kSpaces);
    }
    return content;
}

std::string Shown(const std::optional<std::vector<ContentOperation>>& operations) {
    if (!operations) {
        return "unsound";
    }
    std::string out;
    for (const auto& o : *operations) {
        out += std::to_string(static_cast<int>(o.kind)) + "|" + o.name + "|" + o.dictionary + "|" +
               o.data + "\n";
    }
    return out;
}

// Wherever the lexer is sure, the scan gives what qpdf's tokenizer gives, to the byte.
TEST(ContentScan, TheLexerReadsWhatQpdfsTokenizerReadsWhereverItIsSure) {
    std::mt19937 random(20);
    int sure = 0;
    constexpr int kCases = 20000;
    for (int i = 0; i < kCases; ++i) {
        const std::string content = RandomContent(random);
        bool unsure = false;
        auto lexed = ScanContentWith(ContentReader::Lexer, content, unsure);
        if (unsure) {
            continue;
        }
        ++sure;
        bool qpdfUnsure = false;
        auto tokenized = ScanContentWith(ContentReader::QpdfTokenizer, content, qpdfUnsure);
        ASSERT_EQ(Shown(lexed), Shown(tokenized)) << testing::PrintToString(content);
    }
    // Plain content is read by the lexer alone; only the odd pieces send it to qpdf.
    EXPECT_GT(sure, kCases / 4);
}

// Token by token: the lexer's kinds and texts are qpdf's, up to where it is unsure.
TEST(ContentLexer, SplitsAndTypesTokensAsQpdfsTokenizerDoes) {
    std::mt19937 random(7);
    for (int i = 0; i < 10000; ++i) {
        const std::string content = RandomContent(random);
        Buffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(content.data())),
                      content.size());
        auto input = std::make_shared<BufferInputSource>("content", &buffer);
        QPDFTokenizer tokenizer;
        tokenizer.allowEOF();
        ContentLexer lexer(content);
        for (;;) {
            const ContentToken mine = lexer.Next();
            if (mine.kind == ContentTokenKind::Unsure) {
                break;
            }
            const QPDFTokenizer::Token theirs = tokenizer.readToken(input, "content", true);
            const std::string where = testing::PrintToString(content);
            ASSERT_TRUE(theirs.getErrorMessage().empty()) << where;
            ASSERT_EQ(static_cast<int>(mine.kind), KindOf(theirs.getType())) << where;
            if (mine.kind == ContentTokenKind::End) {
                break;
            }
            ASSERT_EQ(std::string(mine.text), theirs.getRawValue()) << where;
            ASSERT_EQ(lexer.offset(), static_cast<size_t>(input->tell())) << where;
        }
    }
}

} // namespace
} // namespace neld::host::pdf
