// The dictionary of an inline image, as an image XObject would have it. An inline image may
// give an entry both by its abbreviated key and by the full one (/BPC and /BitsPerComponent,
// say): the abbreviation is the inline form, so it is the one that counts, and the dictionary
// is left a note of what was set aside.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

namespace neld::host::pdf {

// The key of the note, a string the image's dictionary carries.
inline constexpr const char* kInlineKeyConflictKey = "/NeldInlineKeyConflict";

// The dictionary of the entries between BI and ID (keys and values in turn), with full keys,
// /Type /XObject and /Subtype /Image; an entry whose key is no name is left out.
QPDFObjectHandle InlineImageDictionary(std::vector<QPDFObjectHandle> entries);
// The same, from the entries' text as it stands in the content. Throws when it does not parse.
QPDFObjectHandle InlineImageDictionary(std::string_view entries);

// The note left in an image's dictionary, or empty.
std::string InlineKeyConflict(QPDFObjectHandle dict);

} // namespace neld::host::pdf
