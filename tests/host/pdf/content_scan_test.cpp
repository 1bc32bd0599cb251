// The one-pass scan of content streams: what it finds, and what it leaves to qpdf's parse.
#include <gtest/gtest.h>

#include "host/pdf/content_scan.h"

namespace neld::host::pdf {
namespace {

using Kind = ContentOperation::Kind;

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
            out += "BI(" + std::to_string(o.entries.size()) + "," + o.data + ")";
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
        {"BI /W 2 /H 1 /CS /G /BPC 8 ID \x01\x02 EI /Im1 Do", "BI(8,\x01\x02 ) Do/Im1"},
        {"BI /W 1 /H 1 /F [/AHx] /DP <</K -1>> /D [1 0] ID 7>\nEI", "BI(10,7>\n)"},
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

TEST(ContentScan, InlineEntriesAreObjectsOfTheOperandsBeforeId) {
    auto operations = ScanContent("q BI /W 4 /IM true /Decode [1 0] /F /Fl ID xyzw EI Q");
    ASSERT_TRUE(operations);
    ASSERT_EQ(operations->size(), 1U);
    auto& entries = operations->front().entries;
    ASSERT_EQ(entries.size(), 8U);
    EXPECT_EQ(entries[0].getName(), "/W");
    EXPECT_EQ(entries[1].getIntValue(), 4);
    EXPECT_TRUE(entries[3].getBoolValue());
    EXPECT_EQ(entries[5].getArrayNItems(), 2);
    EXPECT_EQ(entries[7].getName(), "/Fl");
    // The data runs up to EI, the space before it included, as qpdf reads it.
    EXPECT_EQ(operations->front().data, "xyzw ");
}

TEST(ContentScan, EntriesMadeFromTheirTokensAreThoseParsedFromTheirText) {
    // The array at the end makes the scan parse the entries' text; without it, each entry is
    // made from its token.
    const std::string entries = "/W 4 /X -1.50 /S (a\\)b\\101) /N null /B false /K +7 ";
    auto direct = ScanContent("BI " + entries + "ID x EI");
    auto parsed = ScanContent("BI " + entries + "/D [1 0] ID x EI");
    ASSERT_TRUE(direct && parsed);
    auto& made = direct->front().entries;
    auto& read = parsed->front().entries;
    ASSERT_EQ(made.size() + 2, read.size());
    for (size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(made[i].unparseBinary(), read[i].unparseBinary()) << i;
        EXPECT_EQ(made[i].getTypeCode(), read[i].getTypeCode()) << i;
    }
}

} // namespace
} // namespace neld::host::pdf
