// The entries of a folder, read with the system's own calls. The standard library's directory
// iterators allocate inside functions that are noexcept, so memory running out there would end
// the program; here it is a std::bad_alloc like anywhere else.
#pragma once

#include <filesystem>
#include <vector>

namespace neld::tool {

struct FolderEntry {
    std::filesystem::path path;
    bool isFolder = false;      // a folder itself, not a link to one
    bool isRegularFile = false; // a regular file, or a link to one
};

// Every entry but "." and "..", in no particular order. Throws std::system_error when the
// folder cannot be read.
std::vector<FolderEntry> EntriesOf(const std::filesystem::path& folder);

} // namespace neld::tool
