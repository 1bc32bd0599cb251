// The images one page draws, wherever it draws them: its content and the forms it calls, the
// appearance streams of its annotations (form fields among them), soft-mask groups of its
// graphics states, tiling patterns and the glyph procedures of Type3 fonts.
#pragma once

#include <vector>

#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace neld::host::pdf {

struct DrawnImage {
    QPDFObjectHandle image;
    // The resources the image was named in; its colour space names resolve there.
    QPDFObjectHandle resources;
    bool inlineImage = false;
};

// Each image once (by object), in the order the page first draws it, annotations after the
// content. A page whose content cannot be parsed lists the images of its resources instead,
// then those of its annotations. Each content stream is read in one pass of its tokens; inline
// images found there become streams of the document, the content itself left as it is.
std::vector<DrawnImage> ImagesDrawnBy(QPDFPageObjectHelper& page);

} // namespace neld::host::pdf
