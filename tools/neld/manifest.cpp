/*
 * Turns image and document records into single-line JSON objects, reads such lines back into flat
 * maps of text, and appends new ones to a file shared by threads. A resumed run goes through it in
 * order: Load gathers the old lines and the closing record of each document, IsDone tells which
 * documents may be skipped, LinesExcept gives the text to carry over, and ManifestWriter starts
 * the new file from that text. Documents are matched by their exact name, and a closing record is
 * what marks one as complete.
 */
#include "tools/neld/manifest.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tools/neld/temporary_file.h"

namespace neld::tool {

namespace {

using json = nlohmann::json;

// A JSON object written field by field. No document tree is built: nlohmann's tree allocates
// while it is destroyed, and a destructor that cannot allocate ends the program.
class ObjectText {
public:
    // The indent of -1 keeps the value on one line and dump escapes newlines inside it, which Load
    // relies on because it splits the file at newlines.
    ObjectText& Field(const char* key, const std::string& value) {
        // Replacement characters for bytes that are not UTF-8 (a reason quoting a damaged
        // name), so that the line always parses.
        return Raw(key, json(value).dump(-1, ' ', false, json::error_handler_t::replace));
    }
    // Takes the int and uint32_t members alike, since both widen to int64_t without loss.
    ObjectText& Field(const char* key, int64_t value) { return Raw(key, std::to_string(value)); }
    std::string Close() { return text_ + "}"; }

private:
    // The key goes in unescaped, so it must be plain text without quotes or backslashes; the value
    // must already be JSON.
    ObjectText& Raw(const char* key, const std::string& value) {
        // A size of 1 means that only the opening brace is there, so the first field gets no
        // comma: {"page":1 and then ,"number":0.
        text_ += text_.size() == 1 ? "\"" : ",\"";
        text_ += key;
        text_ += "\":";
        text_ += value;
        return *this;
    }
    std::string text_ = "{";
};

// Reads the top-level fields of one object as nlohmann's parser meets them, holding no tree
// (see ObjectText). Nested values are passed over.
class FieldReader {
public:
    using Fields = std::map<std::string, ManifestLine::Field>;
    // Keeps a reference, so the map must outlive the reader.
    explicit FieldReader(Fields& fields) : fields_(fields) {}

    bool null() { return Value("", false); }
    bool boolean(bool value) { return Value(value ? "true" : "false", false); }
    bool number_integer(json::number_integer_t value) {
        return Value(std::to_string(value), false);
    }
    bool number_unsigned(json::number_unsigned_t value) {
        return Value(std::to_string(value), false);
    }
    // Takes the number's source text rather than the double, so no digits are lost to
    // reformatting.
    bool number_float(json::number_float_t, const json::string_t& text) {
        return Value(text, false);
    }
    bool string(json::string_t& value) { return Value(value, true); }
    bool binary(json::binary_t&) { return Value("", false); }
    bool start_object(std::size_t) { return Open(); }
    bool end_object() { return Close(); }
    bool start_array(std::size_t) {
        // An array at the top is no record.
        return depth_ != 0 && Open();
    }
    bool end_array() { return Close(); }
    // Keys of nested objects arrive at depth 2 or more and must not replace the top-level key.
    bool key(json::string_t& key) {
        if (depth_ == 1) {
            key_ = key;
        }
        return true;
    }
    // Returning false makes sax_parse return false instead of throwing, so Parse answers a damaged
    // line with nullopt.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

private:
    bool Value(const std::string& text, bool isString) {
        if (depth_ == 0) {
            return false; // a bare value is no record
        }
        // For {"a":1,"b":{"c":2},"d":3} this stores a and d; b gets no entry, as c arrives at
        // depth 2. A repeated key keeps its last value.
        if (depth_ == 1) {
            fields_[key_] = {text, isString};
        }
        return true;
    }
    bool Open() {
        ++depth_;
        return true;
    }
    bool Close() {
        --depth_;
        return true;
    }

    Fields& fields_;
    std::string key_;
    int depth_ = 0;
};

} // namespace

std::string ToJson(const ImageRecord& r) {
    return ObjectText()
        .Field("record", "image")
        .Field("document", r.document)
        .Field("page", r.page)
        .Field("number", r.number)
        .Field("object", r.object)
        .Field("type", r.type)
        .Field("width", r.width)
        .Field("height", r.height)
        .Field("colour", r.colour)
        .Field("components", r.components)
        .Field("bits", r.bits)
        .Field("encoding", r.encoding)
        .Field("mask", r.mask)
        .Field("path", r.path)
        .Field("output", r.output)
        .Field("status", r.status)
        .Field("reason", r.reason)
        .Close();
}

std::string ToJson(const DocumentRecord& r) {
    return ObjectText()
        .Field("record", "document")
        .Field("document", r.document)
        .Field("pages", r.pages)
        .Field("status", r.status)
        .Field("images", r.images)
        .Field("failed", r.failed)
        .Field("reason", r.reason)
        .Close();
}

std::optional<ManifestLine> ManifestLine::Parse(const std::string& line) {
    ManifestLine parsed;
    FieldReader reader(parsed.fields_);
    // Also false when a handler stops the parse or when more text follows the object.
    if (!json::sax_parse(line, &reader)) {
        return std::nullopt;
    }
    return parsed;
}

std::string ManifestLine::Text(const std::string& key) const {
    auto it = fields_.find(key);
    return it == fields_.end() ? std::string() : it->second.text;
}

bool ManifestLine::IsString(const std::string& key) const {
    auto it = fields_.find(key);
    return it != fields_.end() && it->second.isString;
}

int ManifestLine::Number(const std::string& key) const {
    auto it = fields_.find(key);
    if (it == fields_.end() || it->second.isString) {
        return 0;
    }
    int value = 0;
    // Text such as true, or a number beyond int's range, leaves value at 0, because from_chars
    // writes it only on success.
    std::from_chars(it->second.text.data(), it->second.text.data() + it->second.text.size(), value);
    return value;
}

// The closing line comes last, so a write cut short leaves images without one, and LinesExcept
// drops them.
std::string ToJsonLines(const DocumentLines& lines) {
    std::string text;
    for (const auto& image : lines.images) {
        text += ToJson(image) + "\n";
    }
    text += ToJson(lines.document) + "\n";
    return text;
}

// A file that cannot be opened gives empty contents, as for a first run.
ManifestContents ManifestContents::Load(const std::filesystem::path& file) {
    ManifestContents contents;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::optional<ManifestLine> fields = ManifestLine::Parse(line);
        if (!fields || !fields->IsString("document")) {
            continue;
        }
        const std::string document = fields->Text("document");
        if (fields->Text("record") == "document") {
            // A later closing line for the same document replaces the earlier one.
            contents.closing_[document] = {fields->Text("pages"), fields->Text("status"),
                                           fields->Number("images")};
        }
        // Both vectors grow together, since LinesExcept pairs them by index.
        contents.lines_.push_back(line);
        contents.documents_.push_back(document);
    }
    return contents;
}

// Pages are compared as text, so a document closed for "2-5" is not done for "all". A failed one
// with 3 images counts as done; with 0 it is tried again.
bool ManifestContents::IsDone(const std::string& document, const std::string& pages) const {
    auto it = closing_.find(document);
    return it != closing_.end() && it->second.pages == pages &&
           (it->second.status != "failed" || it->second.images != 0);
}

std::string ManifestContents::LinesExcept(const std::vector<std::string>& redo) const {
    std::string text;
    for (size_t i = 0; i < lines_.size(); ++i) {
        const std::string& document = documents_[i];
        // A document without its closing line was cut short: its lines go too.
        if (closing_.count(document) != 0 &&
            std::find(redo.begin(), redo.end(), document) == redo.end()) {
            text += lines_[i] + "\n";
        }
    }
    return text;
}

ManifestWriter::ManifestWriter(const std::filesystem::path& file, const std::string& kept)
    : file_(file) {
    // The kept lines must be in place before the stream opens, since append mode only adds to what
    // the file holds.
    WriteFileAtomically(file, kept);
    out_.open(file, std::ios::app | std::ios::binary);
    if (!out_) {
        throw std::runtime_error("cannot write the manifest " + file.string());
    }
}

void ManifestWriter::Append(const DocumentLines& lines) {
    AppendText(ToJsonLines(lines));
}

void ManifestWriter::AppendText(const std::string& text) {
    // Held over the write and the check, so documents from different threads do not interleave and
    // an error is seen by the thread that caused it.
    std::lock_guard lock(mutex_);
    // Without the flush, a full disk could go unnoticed by the check below while the text sat in
    // the buffer. The stream's error state is not cleared, so later appends throw too.
    out_ << text << std::flush;
    if (!out_) {
        throw std::runtime_error("cannot write the manifest " + file_.string());
    }
}

} // namespace neld::tool
