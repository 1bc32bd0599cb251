#include "tools/neld/sources.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "tools/neld/folder_entries.h"

namespace neld::tool {
namespace {

namespace fs = std::filesystem;

bool IsPdfName(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".pdf";
}

fs::path WithoutPdf(const fs::path& relative) {
    fs::path out = relative;
    if (IsPdfName(out)) {
        out.replace_extension();
    }
    return out;
}

// Below `folder`, every PDF (a link to one too); links to folders are not followed, and a
// folder that cannot be read is passed over.
void FindPdfs(const fs::path& folder, std::vector<fs::path>& found) {
    std::vector<FolderEntry> entries;
    try {
        entries = EntriesOf(folder);
    } catch (const std::system_error&) {
        return;
    }
    for (auto& entry : entries) {
        if (entry.isFolder) {
            FindPdfs(entry.path, found);
        } else if (entry.isRegularFile && IsPdfName(entry.path)) {
            found.push_back(std::move(entry.path));
        }
    }
}

} // namespace

std::vector<Source> FindSources(const std::vector<std::string>& paths) {
    std::vector<Source> sources;
    for (const auto& given : paths) {
        std::error_code ec;
        if (fs::is_directory(given, ec)) {
            std::vector<fs::path> found;
            FindPdfs(given, found);
            std::sort(found.begin(), found.end());
            for (const auto& file : found) {
                fs::path relative = file.lexically_relative(given);
                sources.push_back({file, relative.generic_string(), WithoutPdf(relative), {}});
            }
        } else {
            fs::path file(given);
            sources.push_back({file, file.filename().string(), WithoutPdf(file.filename()), {}});
        }
    }
    if (paths.size() == 1 && sources.size() == 1 && !fs::is_directory(paths.front())) {
        sources.front().outputDir.clear();
    }
    std::map<fs::path, std::string> taken;
    for (auto& s : sources) {
        auto [it, fresh] = taken.emplace(s.outputDir.lexically_normal(), s.file.string());
        if (!fresh) {
            s.clash = "its output folder is taken by " + it->second;
        }
    }
    return sources;
}

} // namespace neld::tool
