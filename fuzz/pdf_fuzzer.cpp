// PDF documents: the PDF host reads the document and lists its images; each is prepared,
// decoded by the filter and made into a picture as `neld extract` does. Input: the document.
#include <algorithm>
#include <exception>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_DCT.hh>

#include "fuzz_host.h"
#include "host/jasper/messages.h"
#include "host/pdf/document.h"
#include "tools/neld/runner.h"
#include "tools/sample/pdf_builder.h"
#include "tools/sample/sample_images.h"

namespace {

using neld::fuzz::Seed;
using neld::host::pdf::Document;
using neld::sample::Hex;
using neld::sample::PdfBuilder;

// Like a host with a budget per document: the first images only, and none whose declared
// size alone is past the budget of one image.
constexpr size_t kMaxImages = 16;

// One image of each kind the host prepares beyond the sample's: dictionary and stored bytes.
struct Kind {
    const char* dict;
    std::string data;
};

// Baseline JPEG of a gray or RGB ramp.
std::string Jpeg(uint32_t width, uint32_t height, int components) {
    std::string samples;
    for (uint32_t i = 0; i < width * height * static_cast<uint32_t>(components); ++i) {
        samples += static_cast<char>(i * 37);
    }
    Pl_Buffer buffer("jpeg");
    Pl_DCT dct("dct", &buffer, width, height, components,
               components == 1 ? JCS_GRAYSCALE : JCS_RGB);
    dct.write(reinterpret_cast<const unsigned char*>(samples.data()), samples.size());
    dct.finish();
    auto data = buffer.getBufferSharedPointer();
    return {reinterpret_cast<const char*>(data->getBuffer()), data->getSize()};
}

std::vector<Kind> Kinds() {
    return {
        // Literal codes of 9 bits between a clear-table and an end code.
        {"/Width 4 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /LZWDecode",
         Hex("80 00 0a aa a7 fc 04")},
        // Rows led by the PNG predictor's tag: none, then up.
        {"/Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode "
         "/DecodeParms << /Predictor 12 /Columns 4 >>",
         neld::sample::Deflate(Hex("00 10 20 30 40 02 01 01 01 01"))},
        {"/Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode",
         Jpeg(8, 8, 1)},
        {"/Width 16 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode "
         "/Decode [1 0 1 0 1 0]",
         Jpeg(16, 8, 3)},
        {"/Width 4 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0]",
         Hex("00 40 80 ff")},
        {"/Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 16",
         Hex("ffff 0000 8000 1234 5678 9abc")},
        {"/Width 3 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /RunLengthDecode",
         Hex("08 ff0000 00ff00 0000ff 80")},
        {"/Width 4 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /ASCIIHexDecode",
         "00 55 aa ff>"},
        {"/Width 4 /Height 2 /ColorSpace [/Indexed /DeviceRGB 3 <ff0000 00ff00 0000ff ffffff>] "
         "/BitsPerComponent 2 /Mask [1 2]",
         Hex("1b e4")},
        {"/Width 3 /Height 1 /BitsPerComponent 8 /ColorSpace [/Separation /Red /DeviceRGB "
         "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [1 0 0] /N 1 >>]",
         Hex("00 80 ff")},
        {"/Width 4 /Height 1 /BitsPerComponent 8 /ColorSpace [/Separation /Spot "
         "/DeviceCMYK << /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 2 "
         "/Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 2 >> << /FunctionType 2 /Domain [0 1] "
         "/C0 [0 1 0 0] /C1 [0 0 1 0] /N 1 >>] /Bounds [0.5] /Encode [0 1 0 1] >>]",
         Hex("ff00 00ff")},
        {"/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace [/CalRGB << /WhitePoint "
         "[0.9505 1 1.089] /Gamma [1.8 1.8 1.8] /Matrix [0.41 0.21 0.02 0.36 0.72 0.12 0.18 "
         "0.07 0.95] >>]",
         Hex("ff8000 0080ff")},
        {"/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace [/Lab << /WhitePoint "
         "[0.9505 1 1.089] /Range [-128 127 -128 127] >>]",
         Hex("ff8080 008080")},
        {"/Width 6 /Height 1 /BitsPerComponent 8 /ColorSpace [/CalGray << /WhitePoint "
         "[0.9505 1 1.089] /Gamma 2.2 >>]",
         Hex("00 33 66 99 cc ff")},
        {"/Width 8 /Height 2 /ImageMask true /Decode [1 0]", Hex("a0 0f")},
        {"/Width 8 /Height 3 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter "
         "/CCITTFaxDecode /DecodeParms << /K 0 /Columns 8 /EndOfLine true >>",
         Hex("00 13 57 60 02 6a ec 00 4d 5d 80 08 00 80 08 00 80 08 00 80")},
        {"/Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter "
         "/CCITTFaxDecode /DecodeParms << /K -1 /Columns 8 /BlackIs1 true >>",
         Hex("ff 00 10 01")},
        {"/Width 8 /Height 3 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter "
         "/CCITTFaxDecode /DecodeParms << /K 2 /Columns 8 /EndOfLine true "
         "/DamagedRowsBeforeError 1 >>",
         Hex("00 19 ab b0 01 70 01 bb 70 01 80 0c 00 60 03 00 18 00 c0")},
    };
}

// Images whose colour space or mask is an indirect object, PostScript and sampled functions
// among them, drawn through a form, with an inline image on the page.
void AddIndirectKinds(PdfBuilder& b) {
    auto devicen = b.Image("<< /Width 2 /Height 1 /BitsPerComponent 8 >>", Hex("ff00 00ff"));
    auto space = b.Object("[/DeviceN [/A /B] /DeviceRGB 0]");
    space.setArrayItem(3, b.Stream("<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] >>",
                                   "{ 2 copy add 2 div 3 1 roll exch dup mul }"));
    devicen.getDict().replaceKey("/ColorSpace", space);

    auto sampled = b.Image("<< /Width 3 /Height 1 /BitsPerComponent 8 >>", Hex("00 80 ff"));
    auto separation = b.Object("[/Separation /Spot /DeviceRGB 0]");
    separation.setArrayItem(
        3, b.Stream("<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [2] "
                    "/BitsPerSample 8 >>",
                    Hex("ffffff ff0000")));
    sampled.getDict().replaceKey("/ColorSpace", separation);

    auto icc = b.Image("<< /Width 2 /Height 1 /BitsPerComponent 8 >>", Hex("102030 405060"));
    auto iccSpace = b.Object("[/ICCBased 0]");
    iccSpace.setArrayItem(1, b.Stream("<< /N 3 /Alternate /DeviceRGB >>", "not a profile"));
    icc.getDict().replaceKey("/ColorSpace", iccSpace);

    auto stencil = b.Image("<< /Width 8 /Height 2 /ImageMask true >>", Hex("a0 0f"));
    auto masked = b.Image("<< /Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                          Hex("00 40 80 ff"
                              "ff 80 40 00"));
    masked.getDict().replaceKey("/Mask", stencil);
    auto soft = b.Image("<< /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                        "/Matte [0.5] >>",
                        Hex("00 ff"));
    auto withSoft = b.Image("<< /Width 4 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>",
                            std::string(24, '\x7f'));
    withSoft.getDict().replaceKey("/SMask", soft);

    b.Page({b.Form({devicen, sampled}), icc, masked, withSoft},
           "q 8 0 0 2 0 900 cm BI /W 8 /H 2 /CS /G /BPC 1 /F /AHx ID a00f> EI Q");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    neld::host::SetJasperMessageSink([](std::string_view) {});
    std::unique_ptr<Document> document;
    try {
        document = Document::Read({data, data + size}, "fuzz.pdf");
    } catch (const std::exception&) {
        return 0;
    }
    const auto& images = document->images();
    for (size_t i = 0; i < std::min(images.size(), kMaxImages); ++i) {
        if (uint64_t{images[i].width} * images[i].height > neld::fuzz::kPixelBudget) {
            continue;
        }
        // What `neld extract` does with the image, short of writing the file: it never
        // throws, and whatever the host and the filter held is released when it returns.
        const neld::fuzz::HostMemoryMark mark;
        (void)neld::tool::RunImage(*document, neld::fuzz::LinkedFilter(), static_cast<int>(i),
                                   neld::tool::Depth::Picture);
        mark.Check("by an image");
    }
    return 0;
}

std::vector<Seed> NeldFuzzSeeds() {
    std::vector<Seed> seeds;
    {
        PdfBuilder b;
        neld::sample::AddSampleImages(b);
        seeds.push_back({"sample", b.Bytes()});
    }
    {
        PdfBuilder b;
        std::vector<QPDFObjectHandle> page;
        for (const Kind& kind : Kinds()) {
            page.push_back(b.Image(std::string("<< ") + kind.dict + " >>", kind.data));
        }
        b.Page(page);
        seeds.push_back({"kinds", b.Bytes()});
    }
    {
        PdfBuilder b;
        AddIndirectKinds(b);
        seeds.push_back({"indirect", b.Bytes()});
    }
    {
        PdfBuilder b;
        AddIndirectKinds(b);
        seeds.push_back({"indirect-compressed", b.Bytes(true)});
    }
    return seeds;
}
