// Finding the images of a document: pages in order, nested forms, inline images, summaries.
#include <gtest/gtest.h>

#include "pdf_fixture.h"

namespace neld::host::pdf {
namespace {

using sample::Hex;

TEST(Document, FindsImagesThroughFormsAndInline) {
    sample::PdfBuilder b;
    auto gray = b.Image("<< /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                        Hex("0080"));
    auto rgb = b.Image("<< /Width 1 /Height 3 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                       "/Mask [0 0 0 0 0 0] >>",
                       Hex("000000 ffffff 808080"));
    auto inner = b.Form({rgb});
    auto outer = b.Form({inner});
    b.Page({gray});
    b.Page({outer}, "q 10 0 0 10 0 0 cm BI /W 2 /H 2 /CS /G /BPC 8 ID \x01\x02\x03\x04 EI Q\n");
    auto document = testing::OpenBuilt(b);
    EXPECT_EQ(document->pageCount(), 2);
    const auto& images = document->images();
    ASSERT_EQ(images.size(), 3U);

    EXPECT_EQ(images[0].page, 1);
    EXPECT_EQ(images[0].number, 0);
    EXPECT_EQ(images[0].colour, "gray");
    EXPECT_EQ(images[0].width, 2U);
    EXPECT_EQ(images[0].mask, "-");
    EXPECT_EQ(images[0].encoding, "image");

    bool sawRgb = false, sawInline = false;
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(images[i].page, 2);
        EXPECT_EQ(images[i].number, static_cast<int>(i));
        if (images[i].colour == "rgb") {
            sawRgb = true;
            EXPECT_EQ(images[i].mask, "colorkey");
            EXPECT_EQ(images[i].components, 3);
            EXPECT_EQ(images[i].height, 3U);
        } else {
            sawInline = true;
            EXPECT_EQ(images[i].object, "inline");
            EXPECT_EQ(images[i].width, 2U);
            auto prepared = document->Prepare(images[i].number);
            // What follows the samples before EI is not part of any row.
            auto part = testing::PartOf(*prepared, SelectImage);
            ASSERT_GE(part.size(), 4U);
            part.resize(4);
            EXPECT_EQ(part, testing::Bytes(Hex("01020304")));
        }
    }
    EXPECT_TRUE(sawRgb);
    EXPECT_TRUE(sawInline);
}

TEST(Document, ListsImagesInDrawingOrderOncePerDraw) {
    sample::PdfBuilder b;
    auto first =
        b.Image("<< /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>", Hex("00"));
    auto second = b.Image("<< /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                          Hex("0000"));
    // The builder draws /X0 then /X1; the extra content draws /X1 once more.
    b.Page({first, second}, "q /X1 Do Q\n");
    auto document = testing::OpenBuilt(b);
    const auto& images = document->images();
    ASSERT_EQ(images.size(), 3U);
    EXPECT_EQ(images[0].width, 1U);
    EXPECT_EQ(images[1].width, 2U);
    EXPECT_EQ(images[2].width, 2U);
    EXPECT_EQ(images[1].object, images[2].object);
    EXPECT_EQ(images[2].number, 2);
}

// Pages that draw no XObject are not walked and pages without the letters BI are not searched
// for inline images, but an inline image on a page or in a form still counts.
TEST(Document, PagesWithoutXObjectsKeepTheirInlineImages) {
    sample::PdfBuilder b;
    auto image =
        b.Image("<< /Width 3 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>", Hex("00"));
    b.Page({}, "BT /F1 12 Tf (no pictures here) Tj ET\n");
    b.Page({}, "q BI /W 2 /H 1 /CS /G /BPC 8 ID \x01\x02 EI Q\n");
    b.Page({image});
    // The page's own content has no inline image; its form has one.
    auto form = b.Stream("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << >> >>",
                         "BI /W 4 /H 1 /CS /G /BPC 8 ID \x01\x02\x03\x04 EI\n");
    b.Page({form});
    auto document = testing::OpenBuilt(b);
    EXPECT_EQ(document->pageCount(), 4);
    const auto& images = document->images();
    ASSERT_EQ(images.size(), 3U);
    EXPECT_EQ(images[2].page, 4);
    EXPECT_EQ(images[2].object, "inline");
    EXPECT_EQ(images[2].width, 4U);
    EXPECT_EQ(images[0].page, 2);
    EXPECT_EQ(images[0].object, "inline");
    EXPECT_EQ(images[0].width, 2U);
    EXPECT_EQ(images[1].page, 3);
    EXPECT_EQ(images[1].width, 3U);
    EXPECT_EQ(images[1].number, 1);
}

TEST(Document, UnreadableFileIsADocumentError) {
    EXPECT_THROW(Document::Open("/nonexistent/file.pdf"), DocumentError);
}

TEST(Document, PrepareOutOfRangeIsAnImageError) {
    sample::PdfBuilder b;
    b.Page({});
    auto document = testing::OpenBuilt(b);
    EXPECT_TRUE(document->images().empty());
    EXPECT_THROW(document->Prepare(0), ImageError);
}

} // namespace
} // namespace neld::host::pdf
