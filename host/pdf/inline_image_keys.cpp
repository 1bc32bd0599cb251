#include "host/pdf/inline_image_keys.h"

#include <array>
#include <utility>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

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

// Passes the content through, holding back each inline image's dictionary (from BI to ID)
// until it is whole; one that repeats an entry is written again without the full keys.
class KeyFilter : public QPDFObjectHandle::TokenFilter {
public:
    bool rewrote = false;

    void handleToken(QPDFTokenizer::Token const& token) override {
        if (!inDictionary_) {
            writeToken(token);
            inDictionary_ = token.isWord("BI");
            held_.clear();
            return;
        }
        if (!token.isWord("ID")) {
            held_ += token.getRawValue();
            return;
        }
        inDictionary_ = false;
        write(Rewritten());
        writeToken(token);
    }

    void handleEOF() override {
        if (inDictionary_) {
            write(held_);
        }
    }

private:
    // The held entries, rewritten when an abbreviated key and its full key both occur.
    std::string Rewritten() {
        QPDFObjectHandle dict;
        try {
            dict = QPDFObjectHandle::parse("<<" + held_ + ">>", "inline image");
        } catch (std::exception&) {
            return held_; // left for the conversion to meet
        }
        if (!dict.isDictionary()) {
            return held_;
        }
        std::string note;
        for (const auto& [shortKey, longKey] : kAbbreviations) {
            if (!dict.hasKey(shortKey) || !dict.hasKey(longKey)) {
                continue;
            }
            note += std::string(note.empty() ? "" : "; ") + "inline image gives " + shortKey + " " +
                    dict.getKey(shortKey).unparse() + " and " + longKey + " " +
                    dict.getKey(longKey).unparse() + ": " + shortKey + " is used";
            dict.removeKey(longKey);
        }
        if (note.empty()) {
            return held_;
        }
        rewrote = true;
        dict.replaceKey(kInlineKeyConflictKey, QPDFObjectHandle::newString(note));
        std::string out = " ";
        for (auto& [key, value] : dict.ditems()) {
            out += QPDFObjectHandle::newName(key).unparse() + " " + value.unparse() + " ";
        }
        return out;
    }

    bool inDictionary_ = false;
    std::string held_;
};

bool MentionsInlineImage(QPDFPageObjectHelper& content) {
    std::string bytes;
    Pl_String sink("neld-inline-keys", nullptr, bytes);
    content.pipeContents(&sink);
    return bytes.find("BI") != std::string::npos;
}

void Rewrite(QPDFObjectHandle object) {
    QPDFPageObjectHelper content(object);
    if (!MentionsInlineImage(content)) {
        return;
    }
    KeyFilter filter;
    Pl_Buffer buffer("neld-inline-keys");
    content.filterContents(&filter, &buffer);
    if (!filter.rewrote) {
        return;
    }
    auto data = buffer.getBufferSharedPointer();
    if (object.isStream()) {
        object.replaceStreamData(data, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    } else {
        object.replaceKey("/Contents", QPDFObjectHandle::newStream(object.getOwningQPDF(), data));
    }
}

} // namespace

void PreferAbbreviatedInlineKeys(QPDFObjectHandle page) {
    Rewrite(page);
    QPDFPageObjectHelper(page).forEachFormXObject(
        true, [](QPDFObjectHandle& form, QPDFObjectHandle&, std::string const&) { Rewrite(form); });
}

std::string InlineKeyConflict(QPDFObjectHandle dict) {
    auto note = dict.getKey(kInlineKeyConflictKey);
    return note.isString() ? note.getUTF8Value() : std::string{};
}

} // namespace neld::host::pdf
