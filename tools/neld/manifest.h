// The manifest of a run, OUT/manifest.jsonl: one JSON object a line, written by `neld extract`
// and by neld.batch alike.
//
// An image line:
//   {"record": "image", "document": "scans/a.pdf", "page": 1, "number": 0, "object": "12 0",
//    "type": "image", "width": 640, "height": 480, "colour": "rgb", "components": 3,
//    "bits": 8, "encoding": "jpx", "mask": "smask", "path": "rgb 24-bit; host: ...",
//    "output": "scans/a/p001-000.png", "status": "ok", "reason": ""}
// where "path" is the way the image took (what the filter announced, what the host converted,
// which decoder took each JBIG2 page), "output" is relative to OUT and empty when nothing was
// written, "status" is "ok", "warning" (written, with the reason what is wrong with it) or
// "failed" (nothing written, with the reason).
//
// A document line closes each document:
//   {"record": "document", "document": "scans/a.pdf", "pages": "all", "status": "ok",
//    "images": 3, "failed": 0, "reason": ""}
// with "pages" the pages extracted ("all", "2-5", "3-" from page 3 on), "status" "ok" (every image
// written), "partial" (some failed) or "failed" (the document as a whole: unreadable, not a PDF,
// or none of its images decoded; with the reason). A document's lines are written together once it
// is done, so a run that stops part way leaves only whole documents.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace neld::tool {

struct ImageRecord {
    std::string document;
    int page = 0;
    int number = 0;
    std::string object;
    std::string type;
    uint32_t width = 0;
    uint32_t height = 0;
    std::string colour;
    int components = 0;
    int bits = 0;
    std::string encoding;
    std::string mask;
    std::string path;
    std::string output;
    std::string status; // ok, warning, failed
    std::string reason;
};

struct DocumentRecord {
    std::string document;
    std::string pages = "all";
    std::string status; // ok, partial, failed
    int images = 0;
    int failed = 0;
    std::string reason;
};

// Everything one document adds to the manifest.
struct DocumentLines {
    std::vector<ImageRecord> images;
    DocumentRecord document;
    // A failed document that was read but has neither pages nor images: nothing found, which
    // fails the run (status 1) without making the file unreadable (2). Not in the manifest.
    bool nothingFound = false;
};

std::string ToJson(const ImageRecord& record);
std::string ToJson(const DocumentRecord& record);
// The lines of a document, each ending in a newline.
std::string ToJsonLines(const DocumentLines& lines);

inline constexpr const char* kManifestName = "manifest.jsonl";

// One line of a manifest read back: the top-level fields of its JSON object, each as text
// (strings as they are, numbers as written; nested values are left out).
class ManifestLine {
public:
    struct Field {
        std::string text;
        bool isString = false;
    };
    // Nothing for a line that is not a whole JSON object.
    static std::optional<ManifestLine> Parse(const std::string& line);
    // Empty when the field is absent.
    std::string Text(const std::string& key) const;
    bool IsString(const std::string& key) const;
    // 0 when absent or not a whole number.
    int Number(const std::string& key) const;

private:
    std::map<std::string, Field> fields_;
};

// What an earlier run left: the manifest's lines by document, in their order. A line that is
// not a whole JSON object (the last one of a run that was killed while writing) is ignored.
class ManifestContents {
public:
    static ManifestContents Load(const std::filesystem::path& file);
    // Done: closed by a document line of the same pages, unless the document could not be read
    // at all (that is tried again: its cause, a file being written or not readable, may have
    // passed).
    bool IsDone(const std::string& document, const std::string& pages) const;
    // The lines of every document but those in `redo`, for the manifest of the new run.
    std::string LinesExcept(const std::vector<std::string>& redo) const;
    // Every record in the manifest's order, for the index page.
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
    std::vector<std::string> documents_; // the document of each line
    struct Closing {
        std::string pages;
        std::string status;
        int images = 0;
    };
    std::map<std::string, Closing> closing_; // by document
};

// Appends whole documents to the manifest from any thread, each flushed as it is written.
class ManifestWriter {
public:
    // Replaces the manifest, atomically, by `kept` (lines of an earlier run), then appends.
    // Throws std::runtime_error naming the file.
    ManifestWriter(const std::filesystem::path& file, const std::string& kept);
    void Append(const DocumentLines& lines);
    // Lines already made by ToJsonLines (in another process, say).
    void AppendText(const std::string& lines);

private:
    std::filesystem::path file_;
    std::ofstream out_;
    std::mutex mutex_;
};

} // namespace neld::tool
