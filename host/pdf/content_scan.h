// One pass over the tokens of a content stream that finds what can paint an image: the
// operators that name a resource (Do, gs, scn and SCN, Tf) and the inline images. No object is
// made for the operands; an inline image's entries are kept as the text they are written in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace neld::host::pdf {

struct ContentOperation {
    enum class Kind {
        XObject,       // Do
        GraphicsState, // gs
        Pattern,       // scn or SCN
        Font,          // Tf
        InlineImage,   // BI ... ID data EI
    };
    Kind kind;
    // The resource's name, as "/Im1": the first operand, or the last one of scn and SCN.
    std::string name;
    // An inline image's entries as they stand between BI and ID (keys and values in turn;
    // they parse as the items of an array), and its data.
    std::string dictionary;
    std::string data;
};

// Which of the operators above `op` is, if any.
std::optional<ContentOperation::Kind> OperationOf(std::string_view op);

// The operations of `content` in the order it gives them; an operator whose operand is no name
// is left out. Nothing when the content holds what qpdf's own parse would repair or refuse (a
// bad token, a bracket out of place, a dictionary without its key or value, an integer out of
// range, an inline image without its end): such content is for that parse to read, so that it
// yields what it always has, warnings included.
std::optional<std::vector<ContentOperation>> ScanContent(const std::string& content);

// ScanContent reads the tokens with this project's lexer, and where the lexer is unsure of
// what qpdf would make of them, with qpdf's tokenizer. Either alone, to compare them: the lexer
// gives nothing and sets `unsure` where ScanContent would turn to qpdf's tokenizer.
enum class ContentReader { Lexer, QpdfTokenizer };
std::optional<std::vector<ContentOperation>>
ScanContentWith(ContentReader reader, const std::string& content, bool& unsure);

} // namespace neld::host::pdf
