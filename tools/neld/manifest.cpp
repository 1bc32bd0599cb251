#include "tools/neld/manifest.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tools/neld/temporary_file.h"

namespace neld::tool {

using json = nlohmann::ordered_json;

std::string ToJson(const ImageRecord& r) {
    json j = {{"record", "image"},  {"document", r.document},
              {"page", r.page},     {"number", r.number},
              {"object", r.object}, {"type", r.type},
              {"width", r.width},   {"height", r.height},
              {"colour", r.colour}, {"components", r.components},
              {"bits", r.bits},     {"encoding", r.encoding},
              {"mask", r.mask},     {"path", r.path},
              {"output", r.output}, {"status", r.status},
              {"reason", r.reason}};
    // Replacement characters for bytes that are not UTF-8 (a reason quoting a damaged name),
    // so that the line always parses.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string ToJson(const DocumentRecord& r) {
    json j = {{"record", "document"}, {"document", r.document}, {"pages", r.pages},
              {"status", r.status},   {"images", r.images},     {"failed", r.failed},
              {"reason", r.reason}};
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string ToJsonLines(const DocumentLines& lines) {
    std::string text;
    for (const auto& image : lines.images) {
        text += ToJson(image) + "\n";
    }
    text += ToJson(lines.document) + "\n";
    return text;
}

ManifestContents ManifestContents::Load(const std::filesystem::path& file) {
    ManifestContents contents;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        json j = json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object() || !j.contains("document") ||
            !j["document"].is_string()) {
            continue;
        }
        const std::string document = j["document"].get<std::string>();
        if (j.value("record", "") == "document") {
            contents.closing_[document] = {j.value("pages", ""), j.value("status", ""),
                                           j.value("images", 0)};
        }
        contents.lines_.push_back(line);
        contents.documents_.push_back(document);
    }
    return contents;
}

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
    std::lock_guard lock(mutex_);
    out_ << text << std::flush;
    if (!out_) {
        throw std::runtime_error("cannot write the manifest " + file_.string());
    }
}

} // namespace neld::tool
