// The images one page draws, wherever it draws them: its content and the forms it calls, the
// appearance streams of its annotations (form fields among them), soft-mask groups of its
// graphics states, tiling patterns and the glyph procedures of Type3 fonts.
#pragma once

#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace neld::host::pdf {

struct DrawnImage {
    // The image's stream; for an inline image, the dictionary its entries make, one object for
    // the images of a page whose entries read alike.
    QPDFObjectHandle image;
    // The resources the image was named in; its colour space names resolve there.
    QPDFObjectHandle resources;
    bool inlineImage = false;
    // An inline image's data, made into a stream only when the image is prepared.
    std::string inlineData;
    // When the resources are written inside another object rather than as one of their own:
    // that object (a page, form, pattern, group or font), whose /Resources entry they are.
    QPDFObjGen resourcesOf;
};

// Each image once (by object), in the order the page first draws it, annotations after the
// content. A page whose content cannot be parsed lists the images of its resources instead,
// then those of its annotations. Each content stream is read in one pass of its tokens; the
// document and its content are left as they are.
std::vector<DrawnImage> ImagesDrawnBy(QPDFPageObjectHelper& page);

// An inline image as a stream of `document`, to be prepared as an image XObject is.
QPDFObjectHandle InlineImageStream(QPDF& document, QPDFObjectHandle dict, const std::string& data);

} // namespace neld::host::pdf
