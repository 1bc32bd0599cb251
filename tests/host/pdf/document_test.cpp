// Finding the images of a document: pages in order, nested forms, inline images, summaries.
#include <cctype>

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

TEST(Document, ListsImagesInDrawingOrderOncePerPage) {
    sample::PdfBuilder b;
    auto first =
        b.Image("<< /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>", Hex("00"));
    auto second = b.Image("<< /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                          Hex("0000"));
    // The builder draws /X1 then /X0; the extra content draws /X1 once more.
    b.Page({second, first}, "q /X0 Do Q\n");
    b.Page({first});
    auto document = testing::OpenBuilt(b);
    const auto& images = document->images();
    ASSERT_EQ(images.size(), 3U);
    EXPECT_EQ(images[0].width, 2U);
    EXPECT_EQ(images[1].width, 1U);
    EXPECT_EQ(images[2].page, 2);
    EXPECT_EQ(images[2].object, images[1].object);
    EXPECT_EQ(images[2].number, 2);
}

// A page that reaches `image` only through something other than its content's Do.
struct IndirectDrawing {
    const char* name;
    // An annotation of the page whose normal appearance (or its /On state) draws the image;
    // empty for none.
    const char* annotation;
    // Sets up the page so that it draws `image`; `form` is a form that draws it. May be null.
    void (*setup)(sample::PdfBuilder& b, QPDFObjectHandle page, QPDFObjectHandle image,
                  QPDFObjectHandle form);
    size_t expected;
    bool inlineImage = false; // the image found is an inline image, not `image`
};

void PrintTo(const IndirectDrawing& drawing, std::ostream* os) {
    *os << drawing.name;
}

void AddToResources(QPDFObjectHandle page, const char* category, const char* name,
                    QPDFObjectHandle value) {
    auto resources = page.getKey("/Resources");
    if (!resources.getKey(category).isDictionary()) {
        resources.replaceKey(category, QPDFObjectHandle::newDictionary());
    }
    resources.getKey(category).replaceKey(name, value);
}

void Annotate(sample::PdfBuilder& b, QPDFObjectHandle page, const std::string& annotation,
              QPDFObjectHandle appearance) {
    auto annot = b.Object(annotation);
    if (annot.getKey("/AP").isDictionary() && annot.getKey("/AP").getKey("/N").isDictionary()) {
        annot.getKey("/AP").getKey("/N").replaceKey("/On", appearance);
    } else {
        annot.replaceKey("/AP", b.Object("<< >>"));
        annot.getKey("/AP").replaceKey("/N", appearance);
    }
    page.replaceKey("/Annots", QPDFObjectHandle::newArray({annot}));
}

void AppendContent(sample::PdfBuilder& b, QPDFObjectHandle page, const std::string& content) {
    page.replaceKey("/Contents", b.Stream("<< >>", content));
}

const IndirectDrawing kIndirectDrawings[] = {
    {"annotation appearance", "<< /Subtype /Stamp /Rect [0 0 10 10] >>", nullptr, 1},
    {"widget in its current appearance state",
     "<< /Subtype /Widget /Rect [0 0 10 10] /AS /On /AP << /N << >> >> >>", nullptr, 1},
    {"widget in another appearance state",
     "<< /Subtype /Widget /Rect [0 0 10 10] /AS /Off /AP << /N << >> >> >>", nullptr, 0},
    {"hidden annotation", "<< /Subtype /Stamp /F 2 /Rect [0 0 10 10] >>", nullptr, 0},
    {"soft-mask group of a graphics state", "",
     [](sample::PdfBuilder& b, QPDFObjectHandle page, QPDFObjectHandle, QPDFObjectHandle form) {
         auto state = b.Object("<< /SMask << /S /Luminosity >> >>");
         state.getKey("/SMask").replaceKey("/G", form);
         AddToResources(page, "/ExtGState", "/G0", state);
         AppendContent(b, page, "/G0 gs 0 0 1 1 re f\n");
     },
     1},
    {"tiling pattern", "",
     [](sample::PdfBuilder& b, QPDFObjectHandle page, QPDFObjectHandle image, QPDFObjectHandle) {
         auto pattern = b.Stream("<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] "
                                 "/XStep 1 /YStep 1 /Resources << /XObject << >> >> >>",
                                 "/I0 Do\n");
         pattern.getDict().getKey("/Resources").getKey("/XObject").replaceKey("/I0", image);
         AddToResources(page, "/Pattern", "/P0", pattern);
         AppendContent(b, page, "/Pattern cs /P0 scn 0 0 1 1 re f\n");
     },
     1},
    {"Type3 glyph", "",
     [](sample::PdfBuilder& b, QPDFObjectHandle page, QPDFObjectHandle image, QPDFObjectHandle) {
         auto font = b.Object("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] "
                              "/FontMatrix [1 0 0 1 0 0] /FirstChar 97 /LastChar 97 /Widths [1] "
                              "/Encoding << /Differences [97 /a] >> /CharProcs << >> "
                              "/Resources << /XObject << >> >> >>");
         font.getKey("/CharProcs").replaceKey("/a", b.Stream("<< >>", "1 0 d0 /I0 Do\n"));
         font.getKey("/Resources").getKey("/XObject").replaceKey("/I0", image);
         AddToResources(page, "/Font", "/F0", font);
         AppendContent(b, page, "BT /F0 1 Tf (a) Tj ET\n");
     },
     1},
    {"inline image of a form that reads its page's resources", "",
     [](sample::PdfBuilder& b, QPDFObjectHandle page, QPDFObjectHandle, QPDFObjectHandle) {
         auto form = b.Stream("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>",
                              "BI /W 3 /H 1 /CS /G /BPC 8 ID \x01\x02\x03 EI\n");
         AddToResources(page, "/XObject", "/F0", form);
         AppendContent(b, page, "/F0 Do\n");
     },
     1, true},
    {"content and an annotation alike", "<< /Subtype /Stamp /Rect [0 0 10 10] >>",
     [](sample::PdfBuilder& b, QPDFObjectHandle page, QPDFObjectHandle, QPDFObjectHandle form) {
         AddToResources(page, "/XObject", "/F0", form);
         AppendContent(b, page, "/F0 Do /F0 Do\n");
     },
     1},
};

class DrawnElsewhere : public ::testing::TestWithParam<IndirectDrawing> {};

TEST_P(DrawnElsewhere, FindsTheImageOnce) {
    sample::PdfBuilder b;
    auto image = b.Image("<< /Width 3 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                         Hex("000000"));
    auto form = b.Form({image});
    b.Page({});
    auto page = b.pdf().getRoot().getKey("/Pages").getKey("/Kids").getArrayItem(0);
    if (*GetParam().annotation != 0) {
        Annotate(b, page, GetParam().annotation, form);
    }
    if (GetParam().setup != nullptr) {
        GetParam().setup(b, page, image, form);
    }
    auto document = testing::OpenBuilt(b);
    const auto& images = document->images();
    ASSERT_EQ(images.size(), GetParam().expected);
    if (!images.empty()) {
        EXPECT_EQ(images[0].width, 3U);
        EXPECT_EQ(images[0].object == "inline", GetParam().inlineImage);
    }
}

INSTANTIATE_TEST_SUITE_P(Document, DrawnElsewhere, ::testing::ValuesIn(kIndirectDrawings),
                         [](const auto& param) {
                             std::string name;
                             for (char c : std::string(param.param.name)) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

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

// A form's inline image is one image however often the page draws the form, and with
// whichever resources; the page's own inline images count in drawing order among the rest.
TEST(Document, AFormsInlineImageIsListedOnceWhereverTheFormIsDrawn) {
    sample::PdfBuilder b;
    auto form = b.Stream("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>",
                         "BI /W 4 /H 1 /CS /G /BPC 8 ID \x01\x02\x03\x04 EI\n");
    auto outer = b.Stream("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] "
                          "/Resources << /XObject << >> /ExtGState << >> >> >>",
                          "/F0 Do\n");
    outer.getDict().getKey("/Resources").getKey("/XObject").replaceKey("/F0", form);
    b.Page({form, outer}, "BI /W 2 /H 1 /CS /G /BPC 8 ID \x01\x02 EI\n");
    auto document = testing::OpenBuilt(b);
    const auto& images = document->images();
    ASSERT_EQ(images.size(), 2U);
    EXPECT_EQ(images[0].width, 4U);
    EXPECT_EQ(images[1].width, 2U);
    EXPECT_EQ(images[0].object, "inline");
    EXPECT_EQ(images[1].object, "inline");
}

TEST(Document, UnreadableFileIsADocumentError) {
    EXPECT_THROW(Document::Open("/nonexistent/file.pdf"), DocumentError);
    EXPECT_THROW(Document::Read({}, "empty.pdf"), DocumentError);
    EXPECT_THROW(Document::Read(testing::Bytes("%PDF-1.4 no objects"), "junk.pdf"), DocumentError);
}

// Pages scanned later, a range at a time and in documents of their own, list the images the
// whole open lists, page for page: an image drawn on two pages is on both, and numbers go on
// from the images found before.
TEST(Document, PagesScannedInRangesListWhatTheWholeOpenLists) {
    sample::PdfBuilder b;
    auto gray = b.Image("<< /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                        Hex("0080"));
    auto rgb = b.Image("<< /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>",
                       Hex("102030"));
    b.Page({gray});
    b.Page({});
    b.Page({b.Form({rgb}), gray}, "BI /W 1 /H 1 /CS /G /BPC 8 ID \x05 EI\n");
    b.Page({rgb});
    // The last page's resources an object of their own, as most writers make them.
    auto last = b.pdf().getRoot().getKey("/Pages").getKey("/Kids").getArrayItem(3);
    last.replaceKey("/Resources", b.pdf().makeIndirectObject(last.getKey("/Resources")));
    const std::vector<uint8_t> bytes = b.Bytes();
    auto line = [](const ImageSummary& s) {
        return std::to_string(s.page) + " " + std::to_string(s.number) + " " + s.object + " " +
               s.colour + " " + std::to_string(s.width);
    };
    std::vector<std::string> whole;
    const auto wholeOpen = Document::Read(bytes, "whole.pdf");
    for (const auto& s : wholeOpen->images()) {
        whole.push_back(line(s));
    }
    ASSERT_EQ(whole.size(), 5U);

    // One document, its pages in two steps: the same list.
    auto stepwise = Document::Read(bytes, "steps.pdf", PageScan::Later);
    EXPECT_EQ(stepwise->pageCount(), 4);
    EXPECT_TRUE(stepwise->images().empty());
    stepwise->ScanPages(1, 2);
    EXPECT_EQ(stepwise->images().size(), 1U);
    stepwise->ScanPages(3, 99);
    std::vector<std::string> steps;
    for (const auto& s : stepwise->images()) {
        steps.push_back(line(s));
    }
    EXPECT_EQ(steps, whole);
    EXPECT_THROW(stepwise->ScanPages(4, 4), std::invalid_argument);

    // Two readings, a range each, the second reopened from the first: its numbers start again
    // from 0, and its images are prepared from its own document.
    auto first = Document::Read(bytes, "first.pdf", PageScan::Later);
    auto second = first->Reopen();
    EXPECT_EQ(second->pageCount(), 4);
    first->ScanPages(1, 2);
    second->ScanPages(3, 4);
    std::vector<std::string> ranges;
    for (const auto* part : {first.get(), second.get()}) {
        const int foundBefore = static_cast<int>(ranges.size());
        for (ImageSummary s : part->images()) {
            s.number += foundBefore;
            ranges.push_back(line(s));
        }
    }
    EXPECT_EQ(second->images().front().number, 0);
    EXPECT_EQ(ranges, whole);
    auto prepared = second->Prepare(3); // page 4's RGB image
    EXPECT_EQ(testing::PartOf(*prepared, SelectImage), testing::Bytes(Hex("102030")));

    // An image XObject is prepared by a reading that did not find it, from its objects; an
    // inline image is not.
    const auto objects = second->ObjectsOf(3);
    ASSERT_TRUE(objects.has_value());
    auto elsewhere = first->PrepareObjects(*objects);
    EXPECT_EQ(testing::PartOf(*elsewhere, SelectImage), testing::Bytes(Hex("102030")));
    EXPECT_EQ(elsewhere->descriptor().width, prepared->descriptor().width);
    EXPECT_FALSE(second->ObjectsOf(2).has_value()); // page 3's inline image
    // Page 3 draws its RGB image through a form whose resources are written inside it.
    const auto inForm = second->ObjectsOf(0);
    ASSERT_TRUE(inForm.has_value());
    EXPECT_TRUE(inForm->resourcesEntry);
    EXPECT_EQ(testing::PartOf(*first->PrepareObjects(*inForm), SelectImage),
              testing::Bytes(Hex("102030")));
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

namespace neld::host::pdf {
namespace {

// A document whose catalog's page tree is replaced by `pages` (PDF syntax; "null" for none),
// holding an image with an SMask and a lone gray image.
std::unique_ptr<Document> WithPageTree(const std::string& pages) {
    sample::PdfBuilder b;
    auto smask = b.Image("<< /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                         Hex("ff80"));
    auto masked = b.Image("<< /Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>",
                          Hex("ff0000 00ff00"));
    masked.getDict().replaceKey("/SMask", smask);
    auto lone = b.Image("<< /Width 3 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                        Hex("102030"));
    b.Page({masked, lone});
    auto root = b.pdf().getRoot();
    auto tree = root.getKey("/Pages");
    // Kept under another key, so that the file still holds the images.
    root.replaceKey("/Unlisted", tree.getKey("/Kids").getArrayItem(0));
    if (pages == "loop") {
        tree.replaceKey("/Kids", QPDFObjectHandle::newArray({tree}));
    } else {
        root.replaceKey("/Pages", b.Object(pages));
    }
    return testing::OpenBuilt(b);
}

TEST(UnreadablePages, EveryImageOfTheFileStandsOnPageZero) {
    for (const char* pages : {"null", "loop", "<< /Type /Pages /Kids 7 /Count 1 >>"}) {
        SCOPED_TRACE(pages);
        auto document = WithPageTree(pages);
        EXPECT_FALSE(document->pageTreeProblem().empty());
        const auto& images = document->images();
        // The SMask comes with its image, not as an image of its own.
        ASSERT_EQ(images.size(), 2U);
        for (const auto& s : images) {
            EXPECT_EQ(s.page, 0);
        }
        EXPECT_EQ(images[0].mask, "smask");
        EXPECT_EQ(images[1].width, 3U);
        auto prepared = document->Prepare(1);
        EXPECT_EQ(testing::PartOf(*prepared, SelectImage), testing::Bytes(Hex("102030")));
    }
}

TEST(UnreadablePages, AReadablePageTreeIsNoProblem) {
    sample::PdfBuilder b;
    b.Page({});
    auto document = testing::OpenBuilt(b);
    EXPECT_EQ(document->pageTreeProblem(), "");
    EXPECT_TRUE(document->images().empty());
}

} // namespace
} // namespace neld::host::pdf
