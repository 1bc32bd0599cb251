#include "tools/neld/index_page.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/neld/manifest.h"
#include "tools/neld/temporary_file.h"

namespace neld::tool {
namespace {

std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A relative path as a URL: each segment percent-encoded where it is not plainly safe.
std::string UrlPath(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) != 0 || c == '/' || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

constexpr const char* kStyle = R"(
body { font: 14px/1.4 sans-serif; margin: 1em; background: #f4f4f4; color: #222; }
h1 { font-size: 1.3em; } h2 { font-size: 1.1em; margin: 1.5em 0 .5em; }
.cards { display: flex; flex-wrap: wrap; gap: 12px; }
.card { background: #fff; border: 1px solid #ccc; border-radius: 6px; width: 220px;
        padding: 8px; box-sizing: border-box; }
.card.failed { border-color: #c33; } .card.warning { border-color: #d90; }
.thumb { height: 160px; display: flex; align-items: center; justify-content: center;
         background: repeating-conic-gradient(#ddd 0 25%, #fff 0 50%) 0 0 / 16px 16px; }
.thumb img { width: 100%; height: 160px; object-fit: contain; }
.failure { height: 160px; overflow: auto; background: #fee; color: #900; padding: 6px;
           box-sizing: border-box; font-size: 12px; }
.fields { font-size: 12px; margin-top: 6px; } .fields b { font-weight: 600; }
.note { color: #a60; font-size: 12px; } .docfail { color: #900; }
)";

} // namespace

void WriteIndexPage(const std::filesystem::path& outputRoot) {
    const ManifestContents manifest = ManifestContents::Load(outputRoot / kManifestName);
    // Documents in the order they first appear, each with its image records and closing line.
    std::vector<std::string> order;
    std::map<std::string, std::vector<ManifestLine>> images;
    std::map<std::string, ManifestLine> closing;
    size_t imageCount = 0;
    for (const auto& line : manifest.lines()) {
        // Load keeps only lines that parse.
        ManifestLine fields = ManifestLine::Parse(line).value_or(ManifestLine());
        const std::string document = fields.Text("document");
        if (images.count(document) == 0 && closing.count(document) == 0) {
            order.push_back(document);
        }
        if (fields.Text("record") == "image") {
            images[document].push_back(std::move(fields));
            ++imageCount;
        } else {
            closing[document] = std::move(fields);
        }
    }
    std::ostringstream html;
    html << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
         << "<title>neld: " << imageCount << " images</title>\n<style>" << kStyle
         << "</style></head>\n<body>\n<h1>" << order.size() << " documents, " << imageCount
         << " images</h1>\n";
    for (const auto& document : order) {
        html << "<section class=\"document\" data-document=\"" << Escape(document) << "\">\n<h2>"
             << Escape(document) << "</h2>\n";
        if (auto it = closing.find(document); it != closing.end()) {
            const std::string reason = it->second.Text("reason");
            if (!reason.empty()) {
                html << "<p class=\""
                     << (it->second.Text("status") == "failed" ? "docfail" : "note") << "\">"
                     << Escape(reason) << "</p>\n";
            }
        }
        html << "<div class=\"cards\">\n";
        for (const auto& r : images[document]) {
            const std::string status = r.Text("status");
            html << "<div class=\"card " << Escape(status) << "\" data-page=\"" << r.Text("page")
                 << "\" data-number=\"" << r.Text("number") << "\">\n";
            const std::string output = r.Text("output");
            if (status != "failed" && !output.empty()) {
                html << "<div class=\"thumb\"><img loading=\"lazy\" src=\""
                     << Escape(UrlPath(output)) << "\" alt=\"page " << r.Text("page") << ", image "
                     << r.Text("number") << "\"></div>\n";
            } else {
                html << "<div class=\"failure\">failed: " << Escape(r.Text("reason")) << "</div>\n";
            }
            html << "<div class=\"fields\"><b>page " << r.Text("page") << ", image "
                 << r.Text("number") << "</b> (object " << Escape(r.Text("object")) << ")<br>"
                 << r.Text("width") << " &times; " << r.Text("height") << ", "
                 << Escape(r.Text("colour")) << " " << r.Text("bits") << "-bit, "
                 << Escape(r.Text("encoding")) << ", mask " << Escape(r.Text("mask"))
                 << "<br>path: " << Escape(r.Text("path")) << "</div>\n";
            if (status == "warning") {
                html << "<div class=\"note\">warning: " << Escape(r.Text("reason")) << "</div>\n";
            }
            html << "</div>\n";
        }
        html << "</div>\n</section>\n";
    }
    html << "</body></html>\n";
    WriteFileAtomically(outputRoot / kIndexName, html.str());
}

} // namespace neld::tool
