// An inline image's dictionary from the text of its entries.
#include <gtest/gtest.h>

#include "host/pdf/inline_image_keys.h"

namespace neld::host::pdf {
namespace {

QPDFObjectHandle Parsed(const std::string& entries) {
    return InlineImageDictionary(
        QPDFObjectHandle::parse("[" + entries + "]", "entries").getArrayAsVector());
}

TEST(InlineImageKeys, EntriesMadeFromTheirTokensAreThoseParsedFromTheirText) {
    const struct {
        const char* entries;
        const char* dictionary; // what both make, less /Type and /Subtype; "" for not checked
    } cases[] = {
        {" /W 4 /H 2 /CS /G /BPC 8 ",
         "<< /BitsPerComponent 8 /ColorSpace /G /Height 2 /Width 4 >>"},
        {"/X -1.50 /K +7 /R .5 /B false /IM true",
         "<< /B false /ImageMask true /K 7 /R .5 /X -1.50 >>"},
        // A key given again replaces the value; null removes it.
        {"/W 1 /W 2 /H 3 /H null /I null", "<< /Width 2 >>"},
        // A pair whose key is no name, and a key without a value, are left out.
        {"4 /W /H 2 /BPC", "<< /Height 2 >>"},
        {"/F /Fl /DP null", "<< /Filter /FlateDecode >>"},
        {"/F [/AHx /Fl] /DP [null <</K -1>>]", ""},
        {"/Filter /DCT /D [1 0]", "<< /Decode [ 1 0 ] /Filter /DCTDecode >>"},
        {"/S (a\\)b\\101) /T <4142>", "<< /S (a\\)bA) /T (AB) >>"},
        {"/Im#31 1 /W 9223372036854775807", "<< /Im1 1 /Width 9223372036854775807 >>"},
        {"", "<< >>"},
    };
    for (const auto& c : cases) {
        auto made = InlineImageDictionary(std::string_view(c.entries));
        EXPECT_EQ(made.unparseBinary(), Parsed(c.entries).unparseBinary()) << c.entries;
        if (*c.dictionary != '\0') {
            made.removeKey("/Type");
            made.removeKey("/Subtype");
            EXPECT_EQ(made.unparse(), c.dictionary) << c.entries;
        }
    }
}

TEST(InlineImageKeys, BothKeysGivenKeepTheAbbreviationWithANote) {
    auto dict = InlineImageDictionary(std::string_view("/W 4 /Width 2 /BPC 8 /BitsPerComponent 4"));
    EXPECT_EQ(dict.getKey("/Width").getIntValue(), 4);
    EXPECT_EQ(dict.getKey("/BitsPerComponent").getIntValue(), 8);
    EXPECT_FALSE(dict.hasKey("/W"));
    EXPECT_EQ(InlineKeyConflict(dict),
              "inline image gives /BPC 8 and /BitsPerComponent 4: /BPC is used; "
              "inline image gives /W 4 and /Width 2: /W is used");
    EXPECT_EQ(InlineKeyConflict(InlineImageDictionary(std::string_view("/W 4"))), "");
}

} // namespace
} // namespace neld::host::pdf
