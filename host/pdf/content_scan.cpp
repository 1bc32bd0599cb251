#include "host/pdf/content_scan.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>

#include "host/pdf/content_lexer.h"

namespace neld::host::pdf {
namespace {

using TokenKind = ContentTokenKind;

// qpdf drops structures nested deeper than this, with a warning.
constexpr size_t kMaxNesting = 500;

// qpdf refuses an integer that a long long cannot hold.
bool FitsLongLong(std::string_view digits) {
    const char* first = digits.data();
    const char* last = first + digits.size();
    if (first != last && *first == '+') {
        ++first;
    }
    long long value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last;
}

enum class Verdict {
    Read,
    Unsound, // for qpdf's parse to read
    Unsure,  // for qpdf's tokenizer to read
};

// The content's tokens as this project's lexer reads them: fast, and Unsure of anything it
// cannot read exactly as qpdf's tokenizer does.
class LexedTokens {
public:
    explicit LexedTokens(const std::string& content) : content_(content), lexer_(content_) {}

    ContentToken Next() {
        ContentToken token = lexer_.Next();
        // The end and a token the lexer is unsure of have no text in the content.
        start_ = token.text.empty() ? lexer_.offset()
                                    : static_cast<size_t>(token.text.data() - content_.data());
        return token;
    }
    size_t start() const { return start_; }
    size_t end() const { return lexer_.offset(); }

    // After ID: the one byte that ends the operator, then the data up to the first EI that
    // qpdf's tokenizer would take for the end (a word EI followed by ten tokens that look like
    // content), which is left for Next(). Any doubt goes to qpdf.
    Verdict InlineData(std::string& data) {
        const size_t from = lexer_.offset() + 1;
        if (from >= content_.size()) {
            return Verdict::Unsure;
        }
        size_t at = content_.find("EI", from);
        while (at != std::string_view::npos && at + 2 < content_.size() &&
               !IsContentDelimiter(content_[at + 2])) {
            at = content_.find("EI", at + 1);
        }
        if (at == std::string_view::npos || at == from || !LooksLikeContentAfter(at + 2)) {
            return Verdict::Unsure;
        }
        data.assign(content_.substr(from, at - from));
        lexer_.MoveTo(at);
        return Verdict::Read;
    }

private:
    // qpdf's test of an EI: up to ten tokens follow, or the end, none of them bad, and no
    // word mixing letters with other bytes or holding a control or 8-bit byte (image data
    // would). What fails the test here is left to qpdf, which then looks further.
    bool LooksLikeContentAfter(size_t offset) const {
        ContentLexer after(content_, offset);
        for (int i = 0; i < 10; ++i) {
            const ContentToken t = after.Next();
            if (t.kind == TokenKind::End) {
                return true;
            }
            if (t.kind == TokenKind::Unsure) {
                return false;
            }
            if (t.kind == TokenKind::Word) {
                bool letters = false;
                bool others = false;
                for (char ch : t.text) {
                    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '*') {
                        letters = true;
                    } else if (static_cast<signed char>(ch) < 32) {
                        return false;
                    } else {
                        others = true;
                    }
                }
                if (letters && others) {
                    return false;
                }
            }
        }
        return true;
    }

    std::string_view content_;
    ContentLexer lexer_;
    size_t start_ = 0;
};

// The content's tokens as qpdf's tokenizer reads them.
class QpdfTokens {
public:
    explicit QpdfTokens(const std::string& content)
        : buffer_(reinterpret_cast<unsigned char*>(const_cast<char*>(content.data())),
                  content.size()),
          input_(std::make_shared<BufferInputSource>("content", &buffer_)) {
        tokenizer_.allowEOF();
    }

    ContentToken Next() {
        token_ = tokenizer_.readToken(input_, "content", true);
        return ContentToken{token_.getErrorMessage().empty() ? KindOf(token_.getType())
                                                             : TokenKind::Bad,
                            token_.getValue()};
    }
    size_t start() const { return static_cast<size_t>(input_->getLastOffset()); }
    size_t end() const { return static_cast<size_t>(input_->tell()); }

    // The data runs from after the one byte that follows ID to the EI that qpdf's tokenizer
    // finds.
    Verdict InlineData(std::string& data) {
        char separator = 0;
        input_->read(&separator, 1);
        tokenizer_.expectInlineImage(input_);
        const QPDFTokenizer::Token image = tokenizer_.readToken(input_, "content", true);
        if (image.getType() != QPDFTokenizer::tt_inline_image) {
            return Verdict::Unsound;
        }
        data = image.getValue();
        return Verdict::Read;
    }

private:
    static TokenKind KindOf(QPDFTokenizer::token_type_e type) {
        switch (type) {
        case QPDFTokenizer::tt_eof:
            return TokenKind::End;
        case QPDFTokenizer::tt_word:
            return TokenKind::Word;
        case QPDFTokenizer::tt_name:
            return TokenKind::Name;
        case QPDFTokenizer::tt_integer:
            return TokenKind::Integer;
        case QPDFTokenizer::tt_real:
            return TokenKind::Real;
        case QPDFTokenizer::tt_bool:
            return TokenKind::Bool;
        case QPDFTokenizer::tt_null:
            return TokenKind::Null;
        case QPDFTokenizer::tt_string:
            return TokenKind::String;
        case QPDFTokenizer::tt_array_open:
            return TokenKind::ArrayOpen;
        case QPDFTokenizer::tt_array_close:
            return TokenKind::ArrayClose;
        case QPDFTokenizer::tt_dict_open:
            return TokenKind::DictOpen;
        case QPDFTokenizer::tt_dict_close:
            return TokenKind::DictClose;
        case QPDFTokenizer::tt_brace_open:
            return TokenKind::BraceOpen;
        case QPDFTokenizer::tt_brace_close:
            return TokenKind::BraceClose;
        default:
            return TokenKind::Bad;
        }
    }

    Buffer buffer_; // the content's bytes, not copied
    std::shared_ptr<InputSource> input_;
    QPDFTokenizer tokenizer_;
    QPDFTokenizer::Token token_;
};

// The operations of one content stream, from the tokens of `Tokens` (either reader above).
template <typename Tokens>
class Scanner {
public:
    explicit Scanner(const std::string& content) : content_(content), tokens_(content) {}

    Verdict Run() {
        for (;;) {
            const ContentToken token = tokens_.Next();
            bool sound = true;
            switch (token.kind) {
            case TokenKind::Unsure:
                return Verdict::Unsure;
            case TokenKind::End:
                return depth_ == 0 ? Verdict::Read : Verdict::Unsound;
            case TokenKind::ArrayOpen:
            case TokenKind::DictOpen:
                // Entries of an inline image that hold an array or a dictionary are checked
                // by parsing their text.
                structured_ = structured_ || (depth_ == 0 && afterBegin_);
                sound = Item(nullptr) && depth_ < kMaxNesting;
                Open(token.kind == TokenKind::DictOpen);
                break;
            case TokenKind::ArrayClose:
            case TokenKind::DictClose:
                sound = Close(token.kind == TokenKind::DictClose);
                break;
            case TokenKind::Word:
                if (depth_ == 0) {
                    const Verdict verdict = Operator(token.text);
                    if (verdict != Verdict::Read) {
                        return verdict;
                    }
                } else {
                    sound = Item(nullptr);
                }
                break;
            case TokenKind::Name:
                sound = Item(&token.text);
                break;
            case TokenKind::Integer:
                sound = FitsLongLong(token.text) && Item(nullptr);
                break;
            case TokenKind::Real:
            case TokenKind::String:
            case TokenKind::Bool:
            case TokenKind::Null:
                sound = Item(nullptr);
                break;
            default: // a bad token, a brace
                sound = false;
                break;
            }
            if (!sound) {
                return Verdict::Unsound;
            }
        }
    }

    std::vector<ContentOperation> operations;

private:
    // An array or a dictionary being read. Their records are kept for reuse as the depth
    // changes, so that the keys' storage is allocated once.
    struct Nesting {
        bool dictionary = false;
        size_t items = 0;
        std::vector<std::string> keys;
    };

    void Open(bool dictionary) {
        if (nesting_.size() == depth_) {
            nesting_.emplace_back();
        }
        Nesting& open = nesting_[depth_++];
        open.dictionary = dictionary;
        open.items = 0;
        open.keys.clear();
    }

    // One object, a name when `name` is given: an operand, or an item of what is open.
    bool Item(const std::string_view* name) {
        if (depth_ == 0) {
            if (operands_++ == 0) {
                first_.assign(name != nullptr ? *name : std::string_view());
            }
            last_.assign(name != nullptr ? *name : std::string_view());
            return true;
        }
        Nesting& open = nesting_[depth_ - 1];
        if (open.dictionary && open.items % 2 == 0) {
            // A key: a name, and each once.
            if (name == nullptr ||
                std::find(open.keys.begin(), open.keys.end(), *name) != open.keys.end()) {
                return false;
            }
            open.keys.emplace_back(*name);
        }
        ++open.items;
        return true;
    }

    bool Close(bool dictionary) {
        if (depth_ == 0 || nesting_[depth_ - 1].dictionary != dictionary ||
            (dictionary && nesting_[depth_ - 1].items % 2 != 0)) {
            return false;
        }
        --depth_;
        return true;
    }

    Verdict Operator(std::string_view op) {
        if (op == "ID") {
            const Verdict verdict = InlineImage();
            if (verdict != Verdict::Read) {
                return verdict;
            }
        } else if (auto kind = OperationOf(op)) {
            const std::string& name = *kind == ContentOperation::Kind::Pattern ? last_ : first_;
            if (operands_ != 0 && !name.empty()) {
                operations.push_back(ContentOperation{*kind, name, {}, {}});
            }
        }
        operands_ = 0;
        operandsStart_ = tokens_.end();
        afterBegin_ = op == "BI";
        structured_ = false;
        return Verdict::Read;
    }

    // The entries are the operands since the last operator, which must read as objects.
    Verdict InlineImage() {
        const size_t idStart = tokens_.start();
        std::string dictionary = content_.substr(operandsStart_, idStart - operandsStart_);
        if (!afterBegin_ || structured_) {
            try {
                QPDFObjectHandle::parse("[" + dictionary + "]", "inline image");
            } catch (std::exception&) {
                return Verdict::Unsound;
            }
        }
        std::string data;
        const Verdict verdict = tokens_.InlineData(data);
        if (verdict == Verdict::Read) {
            operations.push_back(ContentOperation{
                ContentOperation::Kind::InlineImage, {}, std::move(dictionary), std::move(data)});
        }
        return verdict;
    }

    const std::string& content_;
    Tokens tokens_;
    std::vector<Nesting> nesting_;
    size_t depth_ = 0;
    // The operands since the last operator: how many, the first and last as names (empty
    // when not names), and where they start.
    size_t operands_ = 0;
    std::string first_;
    std::string last_;
    size_t operandsStart_ = 0;
    // After BI, and whether an entry since then is an array or a dictionary.
    bool afterBegin_ = false;
    bool structured_ = false;
};

} // namespace

std::optional<ContentOperation::Kind> OperationOf(std::string_view op) {
    using Kind = ContentOperation::Kind;
    if (op == "Do") {
        return Kind::XObject;
    }
    if (op == "gs") {
        return Kind::GraphicsState;
    }
    if (op == "scn" || op == "SCN") {
        return Kind::Pattern;
    }
    if (op == "Tf") {
        return Kind::Font;
    }
    return std::nullopt;
}

std::optional<std::vector<ContentOperation>>
ScanContentWith(ContentReader reader, const std::string& content, bool& unsure) {
    auto run = [&](auto&& scanner) -> std::optional<std::vector<ContentOperation>> {
        const Verdict verdict = scanner.Run();
        unsure = verdict == Verdict::Unsure;
        if (verdict != Verdict::Read) {
            return std::nullopt;
        }
        return std::move(scanner.operations);
    };
    if (reader == ContentReader::Lexer) {
        return run(Scanner<LexedTokens>(content));
    }
    return run(Scanner<QpdfTokens>(content));
}

std::optional<std::vector<ContentOperation>> ScanContent(const std::string& content) {
    bool unsure = false;
    auto operations = ScanContentWith(ContentReader::Lexer, content, unsure);
    if (unsure) {
        operations = ScanContentWith(ContentReader::QpdfTokenizer, content, unsure);
    }
    return operations;
}

} // namespace neld::host::pdf
