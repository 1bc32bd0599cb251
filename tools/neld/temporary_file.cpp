#include "tools/neld/temporary_file.h"

#include "tools/neld/folder_entries.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace neld::tool {

std::filesystem::path TemporaryNameFor(const std::filesystem::path& target) {
    static std::atomic<unsigned long> count{0};
    std::string name = "." + target.filename().string() + "." + std::to_string(getpid()) + "-" +
                       std::to_string(count++) + ".part";
    return target.parent_path() / name;
}

void CommitTemporary(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    std::error_code ec;
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        throw std::runtime_error("cannot rename the finished file to " + target.string());
    }
}

void RemoveLeftoverTemporaries(const std::filesystem::path& folder) {
    std::vector<FolderEntry> entries;
    try {
        entries = EntriesOf(folder);
    } catch (const std::system_error&) {
        return; // no folder yet: nothing was ever written there
    }
    for (const auto& entry : entries) {
        const std::string name = entry.path.filename().string();
        if (name.size() > 6 && name.front() == '.' && name.ends_with(".part")) {
            std::error_code ec;
            std::filesystem::remove(entry.path, ec);
        }
    }
}

void WriteFileAtomically(const std::filesystem::path& target, const std::string& text) {
    auto temporary = TemporaryNameFor(target);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::error_code ec;
            std::filesystem::remove(temporary, ec);
            throw std::runtime_error("cannot write " + target.string());
        }
    }
    CommitTemporary(temporary, target);
}

} // namespace neld::tool
