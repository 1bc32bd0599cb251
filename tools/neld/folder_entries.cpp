#include "tools/neld/folder_entries.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

namespace neld::tool {

std::vector<FolderEntry> EntriesOf(const std::filesystem::path& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot read the folder " + folder.string());
    }
    std::vector<FolderEntry> entries;
    while (const dirent* entry = readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        // Joined as text: libstdc++'s path append crashes when an allocation fails part way (the
        // allocation sweep met it on a longer temporary name).
        std::string full = folder.native();
        if (!full.empty() && full.back() != '/') {
            full += '/';
        }
        full += entry->d_name;
        FolderEntry e{std::filesystem::path(std::move(full))};
        struct stat own {};
        struct stat target {};
        e.isFolder = lstat(e.path.c_str(), &own) == 0 && S_ISDIR(own.st_mode);
        e.isRegularFile = stat(e.path.c_str(), &target) == 0 && S_ISREG(target.st_mode);
        entries.push_back(std::move(e));
    }
    return entries;
}

} // namespace neld::tool
