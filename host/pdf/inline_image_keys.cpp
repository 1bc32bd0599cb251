#include "host/pdf/inline_image_keys.h"

#include <array>
#include <charconv>
#include <map>
#include <optional>
#include <utility>

#include "host/pdf/content_lexer.h"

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

// The dictionary of the entries in `items` (full keys or short, each once), as the inline
// image's XObject would have it.
QPDFObjectHandle Completed(std::map<std::string, QPDFObjectHandle> items) {
    std::string note;
    for (const auto& [shortKey, longKey] : kAbbreviations) {
        auto abbreviated = items.find(shortKey);
        if (abbreviated == items.end()) {
            continue;
        }
        QPDFObjectHandle value = abbreviated->second;
        items.erase(abbreviated);
        if (auto full = items.find(longKey); full != items.end()) {
            note += std::string(note.empty() ? "" : "; ") + "inline image gives " + shortKey + " " +
                    value.unparse() + " and " + longKey + " " + full->second.unparse() + ": " +
                    shortKey + " is used";
        }
        items[longKey] = value;
    }
    if (auto filter = items.find("/Filter"); filter != items.end()) {
        filter->second = FullFilterNames(filter->second);
    }
    if (!note.empty()) {
        items[kInlineKeyConflictKey] = QPDFObjectHandle::newString(note);
    }
    items["/Type"] = QPDFObjectHandle::newName("/XObject");
    items["/Subtype"] = QPDFObjectHandle::newName("/Image");
    return QPDFObjectHandle::newDictionary(items);
}

// A key given again replaces its value; a null value, as in any dictionary, removes the key.
void Set(std::map<std::string, QPDFObjectHandle>& items, std::string key, QPDFObjectHandle value) {
    if (value.isNull()) {
        items.erase(key);
    } else {
        items[std::move(key)] = std::move(value);
    }
}

// The object a token of the plain kinds stands for, as qpdf's parser makes it; nothing for
// the other kinds.
std::optional<QPDFObjectHandle> PlainObject(const ContentToken& token) {
    switch (token.kind) {
    case ContentTokenKind::Name:
        return QPDFObjectHandle::newName(std::string(token.text));
    case ContentTokenKind::Integer: {
        long long value = 0;
        const char* first = token.text.data() + (token.text.front() == '+' ? 1 : 0);
        const char* last = token.text.data() + token.text.size();
        auto [end, error] = std::from_chars(first, last, value);
        if (error != std::errc() || end != last) {
            return std::nullopt;
        }
        return QPDFObjectHandle::newInteger(value);
    }
    case ContentTokenKind::Real:
        return QPDFObjectHandle::newReal(std::string(token.text));
    case ContentTokenKind::Bool:
        return QPDFObjectHandle::newBool(token.text == "true");
    case ContentTokenKind::Null:
        return QPDFObjectHandle::newNull();
    default:
        return std::nullopt;
    }
}

// The entries made from their tokens, when each is of a plain kind.
std::optional<std::vector<QPDFObjectHandle>> PlainEntries(std::string_view text) {
    std::vector<QPDFObjectHandle> entries;
    ContentLexer lexer(text);
    for (ContentToken token = lexer.Next(); token.kind != ContentTokenKind::End;
         token = lexer.Next()) {
        auto object = PlainObject(token);
        if (!object) {
            return std::nullopt;
        }
        entries.push_back(std::move(*object));
    }
    return entries;
}

} // namespace

QPDFObjectHandle InlineImageDictionary(std::vector<QPDFObjectHandle> entries) {
    std::map<std::string, QPDFObjectHandle> items;
    for (size_t i = 0; i + 1 < entries.size(); i += 2) {
        if (entries[i].isName()) {
            Set(items, entries[i].getName(), entries[i + 1]);
        }
    }
    return Completed(std::move(items));
}

QPDFObjectHandle InlineImageDictionary(std::string_view entries) {
    // Most entries are names and numbers, made here from their tokens; the rest are parsed.
    if (auto plain = PlainEntries(entries)) {
        return InlineImageDictionary(std::move(*plain));
    }
    return InlineImageDictionary(
        QPDFObjectHandle::parse("[" + std::string(entries) + "]", "inline image")
            .getArrayAsVector());
}

std::string InlineKeyConflict(QPDFObjectHandle dict) {
    auto note = dict.getKey(kInlineKeyConflictKey);
    return note.isString() ? note.getUTF8Value() : std::string{};
}

} // namespace neld::host::pdf
