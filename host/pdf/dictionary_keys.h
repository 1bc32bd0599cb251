// Reading the plain values of an image dictionary, with a fallback for what is missing.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

namespace neld::host::pdf {

int IntKey(QPDFObjectHandle dict, const char* key, int fallback);
bool BoolKey(QPDFObjectHandle dict, const char* key, bool fallback = false);
// /ColorSpace, or the /CS of an inline image.
QPDFObjectHandle ColourSpaceOf(QPDFObjectHandle dict);

} // namespace neld::host::pdf
