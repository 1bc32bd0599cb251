// Writes small PDFs for the sample document and the tests: image XObjects with any dictionary,
// form XObjects, inline images and pages that draw them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace neld::sample {

class PdfBuilder {
public:
    PdfBuilder();

    // A direct object in PDF syntax, as "<< /N 3 >>" or "[/Indexed /DeviceRGB 1 <00ff>]".
    QPDFObjectHandle Object(const std::string& text);
    // An indirect stream: `dict` is its dictionary in PDF syntax (with /Filter if the data is
    // encoded), `data` the bytes exactly as stored.
    QPDFObjectHandle Stream(const std::string& dict, const std::string& data);
    // An image XObject: Type and Subtype are added to `dict`.
    QPDFObjectHandle Image(const std::string& dict, const std::string& data);
    // A form XObject that draws the given XObjects.
    QPDFObjectHandle Form(const std::vector<QPDFObjectHandle>& xobjects);
    // A page that draws the XObjects one below the other, then `extraContent` (inline images,
    // say) in the page's own coordinates.
    void Page(const std::vector<QPDFObjectHandle>& xobjects, const std::string& extraContent = "");

    // With `compress`, streams without a filter are written Flate-encoded.
    void Write(const std::string& path, bool compress = false);
    // The document as Write would store it.
    std::vector<uint8_t> Bytes(bool compress = false);
    QPDF& pdf() { return *pdf_; }

private:
    // Resources naming the XObjects /X0, /X1, ... and the content that draws them.
    std::pair<QPDFObjectHandle, std::string> Draw(const std::vector<QPDFObjectHandle>& xobjects);

    std::unique_ptr<QPDF> pdf_;
};

// Bytes from a hexadecimal string with optional spaces: "ff 00 80".
std::string Hex(const std::string& text);
// zlib data of `bytes`, as FlateDecode stores it.
std::string Deflate(const std::string& bytes);
// `bytes` as ASCIIHexDecode stores them, with the end marker.
std::string HexText(const std::string& bytes);

} // namespace neld::sample
