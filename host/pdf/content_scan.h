// One pass over the tokens of a content stream that finds what can paint an image: the
// operators that name a resource (Do, gs, scn and SCN, Tf) and the inline images. No object is
// made for the operands; an inline image's entries are the only ones read as objects.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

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
    // An inline image's entries between BI and ID (keys and values in turn), and its data.
    std::vector<QPDFObjectHandle> entries;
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

} // namespace neld::host::pdf
