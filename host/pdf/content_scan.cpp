#include "host/pdf/content_scan.h"

#include <charconv>
#include <memory>
#include <set>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

namespace neld::host::pdf {
namespace {

// qpdf drops structures nested deeper than this, with a warning.
constexpr size_t kMaxNesting = 500;

// qpdf refuses an integer that a long long cannot hold.
bool FitsLongLong(const std::string& digits) {
    const char* first = digits.data();
    const char* last = first + digits.size();
    if (first != last && *first == '+') {
        ++first;
    }
    long long value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last;
}

class Scanner {
public:
    explicit Scanner(const std::string& content)
        : content_(content),
          buffer_(reinterpret_cast<unsigned char*>(const_cast<char*>(content.data())),
                  content.size()),
          input_(std::make_shared<BufferInputSource>("content", &buffer_)) {
        tokenizer_.allowEOF();
    }

    std::optional<std::vector<ContentOperation>> Run() {
        for (;;) {
            const QPDFTokenizer::Token token = tokenizer_.readToken(input_, "content", true);
            if (!token.getErrorMessage().empty()) {
                return std::nullopt;
            }
            if (nesting_.empty() && afterBegin_) {
                Collect(token);
            }
            bool sound = true;
            switch (token.getType()) {
            case QPDFTokenizer::tt_eof:
                if (!nesting_.empty()) {
                    return std::nullopt;
                }
                return std::move(operations_);
            case QPDFTokenizer::tt_array_open:
            case QPDFTokenizer::tt_dict_open:
                sound = Item(nullptr) && nesting_.size() < kMaxNesting;
                nesting_.push_back(Nesting{token.getType() == QPDFTokenizer::tt_dict_open, 0, {}});
                break;
            case QPDFTokenizer::tt_array_close:
            case QPDFTokenizer::tt_dict_close:
                sound = Close(token.getType() == QPDFTokenizer::tt_dict_close);
                break;
            case QPDFTokenizer::tt_word:
                sound = nesting_.empty() ? Operator(token.getValue()) : Item(nullptr);
                break;
            case QPDFTokenizer::tt_name:
                sound = Item(&token.getValue());
                break;
            case QPDFTokenizer::tt_integer:
                sound = FitsLongLong(token.getValue()) && Item(nullptr);
                break;
            case QPDFTokenizer::tt_real:
            case QPDFTokenizer::tt_string:
            case QPDFTokenizer::tt_bool:
            case QPDFTokenizer::tt_null:
                sound = Item(nullptr);
                break;
            default: // a bad token, a brace
                sound = false;
                break;
            }
            if (!sound) {
                return std::nullopt;
            }
        }
    }

private:
    // An array or a dictionary being read.
    struct Nesting {
        bool dictionary = false;
        size_t items = 0;
        std::set<std::string> keys;
    };

    // One object, a name when `name` is given: an operand, or an item of what is open.
    bool Item(const std::string* name) {
        if (nesting_.empty()) {
            if (operands_++ == 0) {
                first_ = name != nullptr ? *name : std::string();
            }
            last_ = name != nullptr ? *name : std::string();
            return true;
        }
        Nesting& open = nesting_.back();
        if (open.dictionary && open.items % 2 == 0) {
            // A key: a name, and each once.
            if (name == nullptr || !open.keys.insert(*name).second) {
                return false;
            }
        }
        ++open.items;
        return true;
    }

    bool Close(bool dictionary) {
        if (nesting_.empty() || nesting_.back().dictionary != dictionary ||
            (dictionary && nesting_.back().items % 2 != 0)) {
            return false;
        }
        nesting_.pop_back();
        return true;
    }

    // An entry of an inline image, made from its token where it is a single one.
    void Collect(const QPDFTokenizer::Token& token) {
        const std::string& value = token.getValue();
        switch (token.getType()) {
        case QPDFTokenizer::tt_name:
            entries_.push_back(QPDFObjectHandle::newName(value));
            break;
        case QPDFTokenizer::tt_integer:
            if (FitsLongLong(value)) {
                entries_.push_back(QPDFObjectHandle::newInteger(std::stoll(value)));
            }
            break;
        case QPDFTokenizer::tt_real:
            entries_.push_back(QPDFObjectHandle::newReal(value));
            break;
        case QPDFTokenizer::tt_bool:
            entries_.push_back(QPDFObjectHandle::newBool(value == "true"));
            break;
        case QPDFTokenizer::tt_null:
            entries_.push_back(QPDFObjectHandle::newNull());
            break;
        case QPDFTokenizer::tt_string:
            entries_.push_back(QPDFObjectHandle::newString(value));
            break;
        case QPDFTokenizer::tt_word: // the operator that ends them
            break;
        default: // an array or a dictionary: the entries are parsed from their text
            structured_ = true;
            break;
        }
    }

    bool Operator(const std::string& op) {
        if (op == "ID") {
            if (!InlineImage()) {
                return false;
            }
        } else if (auto kind = OperationOf(op)) {
            const std::string& name = *kind == ContentOperation::Kind::Pattern ? last_ : first_;
            if (operands_ != 0 && !name.empty()) {
                operations_.push_back(ContentOperation{*kind, name, {}, {}});
            }
        }
        operands_ = 0;
        operandsStart_ = static_cast<size_t>(input_->tell());
        afterBegin_ = op == "BI";
        entries_.clear();
        structured_ = false;
        return true;
    }

    // The entries are the operands since the last operator, read as objects; the data runs from
    // after the one character that follows ID to the EI that qpdf's tokenizer finds.
    bool InlineImage() {
        const auto idStart = static_cast<size_t>(input_->getLastOffset());
        std::vector<QPDFObjectHandle> entries;
        if (afterBegin_ && !structured_) {
            entries = std::move(entries_);
        } else {
            try {
                entries = QPDFObjectHandle::parse(
                              "[" + content_.substr(operandsStart_, idStart - operandsStart_) + "]",
                              "inline image")
                              .getArrayAsVector();
            } catch (std::exception&) {
                return false;
            }
        }
        char separator = 0;
        input_->read(&separator, 1);
        tokenizer_.expectInlineImage(input_);
        const QPDFTokenizer::Token data = tokenizer_.readToken(input_, "content", true);
        if (data.getType() != QPDFTokenizer::tt_inline_image) {
            return false;
        }
        operations_.push_back(ContentOperation{
            ContentOperation::Kind::InlineImage, {}, std::move(entries), data.getValue()});
        return true;
    }

    const std::string& content_;
    Buffer buffer_; // the content's bytes, not copied
    std::shared_ptr<InputSource> input_;
    QPDFTokenizer tokenizer_;
    std::vector<Nesting> nesting_;
    // The operands since the last operator: how many, the first and last as names (empty
    // when not names), and where they start.
    size_t operands_ = 0;
    std::string first_;
    std::string last_;
    size_t operandsStart_ = 0;
    // After BI, its entries as objects, unless one is an array or a dictionary.
    bool afterBegin_ = false;
    bool structured_ = false;
    std::vector<QPDFObjectHandle> entries_;
    std::vector<ContentOperation> operations_;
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

std::optional<std::vector<ContentOperation>> ScanContent(const std::string& content) {
    return Scanner(content).Run();
}

} // namespace neld::host::pdf
