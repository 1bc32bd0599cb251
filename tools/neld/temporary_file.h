// Output files appear whole or not at all: each is written under a temporary name in its own
// folder and renamed when complete, so that a run killed part way, or two runs over the same
// document, never leave a partial file under the real name.
#pragma once

#include <filesystem>
#include <string>

namespace neld::tool {

// A name beside `target` that no other writer uses: ".<name>.<pid>-<count>@<host>.part".
std::filesystem::path TemporaryNameFor(const std::filesystem::path& target);
// Renames the finished temporary file over the target; removes it and throws
// std::runtime_error when that fails.
void CommitTemporary(const std::filesystem::path& temporary, const std::filesystem::path& target);
// Removes what writers that died left in `folder` (not below it): the temporary files whose
// name says this machine wrote them, from a process that has ended. Every other file stays,
// those of writers still at work, of other machines or of this process among them.
void RemoveLeftoverTemporaries(const std::filesystem::path& folder);
// Writes `text` to a temporary file and commits it. Throws std::runtime_error naming the file.
void WriteFileAtomically(const std::filesystem::path& target, const std::string& text);

} // namespace neld::tool
