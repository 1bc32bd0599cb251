#include "host/pdf/inline_image_keys.h"

#include <array>
#include <utility>

namespace neld::host::pdf {
namespace {

constexpr std::array<std::pair<const char*, const char*>, 9> kAbbreviations{{
    {"/BPC", "/BitsPerComponent"},
    {"/CS", "/ColorSpace"},
    {"/D", "/Decode"},
    {"/DP", "/DecodeParms"},
    {"/F", "/Filter"},
    {"/H", "/Height"},
    {"/I", "/Interpolate"},
    {"/IM", "/ImageMask"},
    {"/W", "/Width"},
}};

// Inline images may name their filters in short; streams name them in full.
constexpr std::array<std::pair<const char*, const char*>, 7> kFilterAbbreviations{{
    {"/AHx", "/ASCIIHexDecode"},
    {"/A85", "/ASCII85Decode"},
    {"/LZW", "/LZWDecode"},
    {"/Fl", "/FlateDecode"},
    {"/RL", "/RunLengthDecode"},
    {"/CCF", "/CCITTFaxDecode"},
    {"/DCT", "/DCTDecode"},
}};

QPDFObjectHandle FullFilterName(QPDFObjectHandle name) {
    if (name.isName()) {
        for (const auto& [shortName, longName] : kFilterAbbreviations) {
            if (name.getName() == shortName) {
                return QPDFObjectHandle::newName(longName);
            }
        }
    }
    return name;
}

// A filter or an array of them, with full names.
QPDFObjectHandle FullFilterNames(QPDFObjectHandle filter) {
    if (!filter.isArray()) {
        return FullFilterName(filter);
    }
    auto names = QPDFObjectHandle::newArray();
    for (auto& item : filter.aitems()) {
        names.appendItem(FullFilterName(item));
    }
    return names;
}

} // namespace

QPDFObjectHandle InlineImageDictionary(std::vector<QPDFObjectHandle> entries) {
    auto dict = QPDFObjectHandle::newDictionary();
    for (size_t i = 0; i + 1 < entries.size(); i += 2) {
        if (entries[i].isName()) {
            dict.replaceKey(entries[i].getName(), entries[i + 1]);
        }
    }
    std::string note;
    for (const auto& [shortKey, longKey] : kAbbreviations) {
        if (!dict.hasKey(shortKey)) {
            continue;
        }
        if (dict.hasKey(longKey)) {
            note += std::string(note.empty() ? "" : "; ") + "inline image gives " + shortKey + " " +
                    dict.getKey(shortKey).unparse() + " and " + longKey + " " +
                    dict.getKey(longKey).unparse() + ": " + shortKey + " is used";
        }
        dict.replaceKey(longKey, dict.getKey(shortKey));
        dict.removeKey(shortKey);
    }
    if (dict.hasKey("/Filter")) {
        dict.replaceKey("/Filter", FullFilterNames(dict.getKey("/Filter")));
    }
    if (!note.empty()) {
        dict.replaceKey(kInlineKeyConflictKey, QPDFObjectHandle::newString(note));
    }
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    return dict;
}

std::string InlineKeyConflict(QPDFObjectHandle dict) {
    auto note = dict.getKey(kInlineKeyConflictKey);
    return note.isString() ? note.getUTF8Value() : std::string{};
}

} // namespace neld::host::pdf
