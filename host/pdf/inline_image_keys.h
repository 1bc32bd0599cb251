// An inline image may give an entry both by its abbreviated key and by the full one (/BPC and
// /BitsPerComponent, say). The abbreviation is the inline form, so it is the one that counts;
// qpdf, turning inline images into XObjects, would keep the full key. Before it does, the
// full keys that an abbreviation repeats are taken out of the content, and the image's
// dictionary is left a note of what was set aside.
#pragma once

#include <string>

#include <qpdf/QPDFObjectHandle.hh>

namespace neld::host::pdf {

// The key of the note, a string an image XObject carries over from its inline form.
inline constexpr const char* kInlineKeyConflictKey = "/NeldInlineKeyConflict";

// Rewrites the content of `page` (a page or a form XObject) where one of its inline images
// gives an entry twice; content without such an image is left as it is.
void PreferAbbreviatedInlineKeys(QPDFObjectHandle page);

// The note left in an image's dictionary, or empty.
std::string InlineKeyConflict(QPDFObjectHandle dict);

} // namespace neld::host::pdf
