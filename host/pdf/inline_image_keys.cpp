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

// An integer token's value, when a long long holds it (qpdf refuses it otherwise).
std::optional<long long> IntegerOf(std::string_view digits) {
    long long value = 0;
    const char* first = digits.data() + (digits.front() == '+' ? 1 : 0);
    const char* last = digits.data() + digits.size();
    auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last) {
        return std::nullopt;
    }
    return value;
}

// Whether a token is of the plain kinds: a name, a number, a boolean or null.
bool IsPlain(const ContentToken& token) {
    switch (token.kind) {
    case ContentTokenKind::Name:
    case ContentTokenKind::Real:
    case ContentTokenKind::Bool:
    case ContentTokenKind::Null:
        return true;
    case ContentTokenKind::Integer:
        return IntegerOf(token.text).has_value();
    default:
        return false;
    }
}

// The object a token of the plain kinds stands for, as qpdf's parser makes it.
QPDFObjectHandle PlainObject(const ContentToken& token) {
    switch (token.kind) {
    case ContentTokenKind::Name:
        return QPDFObjectHandle::newName(std::string(token.text));
    case ContentTokenKind::Integer:
        return QPDFObjectHandle::newInteger(*IntegerOf(token.text));
    case ContentTokenKind::Real:
        return QPDFObjectHandle::newReal(std::string(token.text));
    case ContentTokenKind::Bool:
        return QPDFObjectHandle::newBool(token.text == "true");
    default:
        return QPDFObjectHandle::newNull();
    }
}

// The items of entries whose tokens are all of a plain kind, made from the tokens: keys and
// values in turn, as InlineImageDictionary(entries) pairs them. Nothing when one is not plain.
std::optional<std::map<std::string, QPDFObjectHandle>> PlainItems(std::string_view text) {
    std::map<std::string, QPDFObjectHandle> items;
    ContentLexer lexer(text);
    for (;;) {
        const ContentToken key = lexer.Next();
        if (key.kind == ContentTokenKind::End) {
            return items;
        }
        const ContentToken value = lexer.Next();
        if (!IsPlain(key) || (value.kind != ContentTokenKind::End && !IsPlain(value))) {
            return std::nullopt;
        }
        if (value.kind == ContentTokenKind::End) {
            return items; // a key without a value counts for nothing
        }
        if (key.kind != ContentTokenKind::Name) {
            continue; // nor does a pair whose key is no name
        }
        if (value.kind == ContentTokenKind::Null) {
            items.erase(std::string(key.text));
        } else {
            items[std::string(key.text)] = PlainObject(value);
        }
    }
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
    if (auto items = PlainItems(entries)) {
        return Completed(std::move(*items));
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
