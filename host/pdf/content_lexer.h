// The tokens of a content stream, read where they lie, as qpdf's tokenizer splits and types
// them, without copying a byte. It reads the plain forms that make nearly all content; whatever
// it cannot be sure to read as qpdf does (a name with a # escape, a NUL or vertical tab between
// tokens, a token qpdf calls bad, a string or comment that runs to the end) is Unsure, and the
// caller lets qpdf read that content instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace neld::host::pdf {

enum class ContentTokenKind : uint8_t {
    End,
    Unsure,
    Bad,  // what qpdf's tokenizer reports as an error (the lexer says Unsure instead)
    Word, // an operator at the top level, as qpdf's tokenizer types every other bare word
    Name,
    Integer,
    Real,
    Bool,
    Null,
    String, // literal or hexadecimal
    ArrayOpen,
    ArrayClose,
    DictOpen,
    DictClose,
    BraceOpen,
    BraceClose,
};

struct ContentToken {
    ContentTokenKind kind;
    // The token as it stands in the content: "/Im1", "(a\)b)", "<4142>", "12", "Do".
    std::string_view text;
};

class ContentLexer {
public:
    explicit ContentLexer(std::string_view content, size_t from = 0)
        : content_(content), at_(from) {}

    ContentToken Next();
    // Where the last token ends and the next search starts.
    size_t offset() const { return at_; }
    void MoveTo(size_t offset) { at_ = offset; }

private:
    std::string_view content_;
    size_t at_;
};

// Whether qpdf's tokenizer ends a token at `c`: white space, NUL and the PDF delimiters.
bool IsContentDelimiter(char c);

} // namespace neld::host::pdf
