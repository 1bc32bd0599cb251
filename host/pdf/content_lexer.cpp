#include "host/pdf/content_lexer.h"

#include <array>

namespace neld::host::pdf {
namespace {

enum CharClass : uint8_t {
    kRegular = 0,
    kSpace = 1,     // skipped between tokens
    kDelimiter = 2, // ends a bare token
    kOdd = 4, // NUL and vertical tab: delimiters whose handling between tokens is left to qpdf
};

constexpr std::array<uint8_t, 256> kClasses = [] {
    std::array<uint8_t, 256> classes{};
    for (unsigned char c : std::string_view(" \t\n\r\f")) {
        classes[c] = kSpace | kDelimiter;
    }
    for (unsigned char c : std::string_view("()<>[]{}/%")) {
        classes[c] = kDelimiter;
    }
    classes[0] = kDelimiter | kOdd;
    classes['\v'] = kDelimiter | kOdd;
    return classes;
}();

inline uint8_t ClassOf(char c) {
    return kClasses[static_cast<unsigned char>(c)];
}

inline bool IsDelimiter(char c) {
    return (ClassOf(c) & kDelimiter) != 0;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A bare token is a number when it reads [+-]?(digits | digits.digits* | .digits), a keyword
// when it is true, false or null, and a word otherwise.
ContentTokenKind KindOfBare(std::string_view t) {
    const char first = t[0];
    if (!IsDigit(first) && first != '+' && first != '-' && first != '.') {
        if (t == "true" || t == "false") {
            return ContentTokenKind::Bool;
        }
        return t == "null" ? ContentTokenKind::Null : ContentTokenKind::Word;
    }
    size_t i = t[0] == '+' || t[0] == '-' ? 1 : 0;
    const size_t intStart = i;
    while (i < t.size() && IsDigit(t[i])) {
        ++i;
    }
    const size_t intDigits = i - intStart;
    if (i == t.size()) {
        return intDigits > 0 ? ContentTokenKind::Integer : ContentTokenKind::Word;
    }
    if (t[i] != '.') {
        return ContentTokenKind::Word;
    }
    const size_t fractionStart = ++i;
    while (i < t.size() && IsDigit(t[i])) {
        ++i;
    }
    const bool anyDigit = intDigits > 0 || i > fractionStart;
    return i == t.size() && anyDigit ? ContentTokenKind::Real : ContentTokenKind::Word;
}

} // namespace

bool IsContentDelimiter(char c) {
    return (ClassOf(c) & kDelimiter) != 0;
}

ContentToken ContentLexer::Next() {
    const size_t size = content_.size();
    for (;;) {
        while (at_ < size && (ClassOf(content_[at_]) & kSpace) != 0) {
            ++at_;
        }
        if (at_ == size) {
            return {ContentTokenKind::End, {}};
        }
        if (content_[at_] != '%') {
            break;
        }
        const size_t eol = content_.find_first_of("\r\n", at_);
        if (eol == std::string_view::npos) {
            return {ContentTokenKind::Unsure, {}}; // qpdf reads a comment at the end as bad
        }
        at_ = eol;
    }
    const size_t start = at_;
    auto token = [&](ContentTokenKind kind, size_t end) {
        at_ = end;
        return ContentToken{kind, content_.substr(start, end - start)};
    };
    const char c = content_[start];
    if ((ClassOf(c) & kOdd) != 0) {
        return {ContentTokenKind::Unsure, {}};
    }
    switch (c) {
    case '(': {
        // Parentheses nest; a backslash takes the next byte with it, whatever it is.
        int depth = 1;
        for (size_t i = start + 1; i < size; ++i) {
            if (content_[i] == '\\') {
                ++i;
            } else if (content_[i] == '(') {
                ++depth;
            } else if (content_[i] == ')' && --depth == 0) {
                return token(ContentTokenKind::String, i + 1);
            }
        }
        return {ContentTokenKind::Unsure, {}};
    }
    case '<': {
        if (start + 1 < size && content_[start + 1] == '<') {
            return token(ContentTokenKind::DictOpen, start + 2);
        }
        for (size_t i = start + 1; i < size; ++i) {
            if (content_[i] == '>') {
                return token(ContentTokenKind::String, i + 1);
            }
            if (!IsHexDigit(content_[i]) && ClassOf(content_[i]) != (kSpace | kDelimiter)) {
                break;
            }
        }
        return {ContentTokenKind::Unsure, {}};
    }
    case '>':
        if (start + 1 < size && content_[start + 1] == '>') {
            return token(ContentTokenKind::DictClose, start + 2);
        }
        return {ContentTokenKind::Unsure, {}};
    case ')':
        return {ContentTokenKind::Unsure, {}};
    case '[':
        return token(ContentTokenKind::ArrayOpen, start + 1);
    case ']':
        return token(ContentTokenKind::ArrayClose, start + 1);
    case '{':
        return token(ContentTokenKind::BraceOpen, start + 1);
    case '}':
        return token(ContentTokenKind::BraceClose, start + 1);
    case '/': {
        size_t i = start + 1;
        while (i < size && !IsDelimiter(content_[i])) {
            if (content_[i] == '#') {
                return {ContentTokenKind::Unsure, {}}; // qpdf decodes the escape
            }
            ++i;
        }
        return token(ContentTokenKind::Name, i);
    }
    default: {
        size_t i = start + 1;
        while (i < size && !IsDelimiter(content_[i])) {
            ++i;
        }
        return token(KindOfBare(std::string_view(content_.data() + start, i - start)), i);
    }
    }
}

} // namespace neld::host::pdf
