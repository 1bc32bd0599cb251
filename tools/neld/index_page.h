// OUT/index.html: a page of cards, one per image of the manifest, to look through a run in a
// browser. Each card shows the PNG itself (scaled by the browser) or, in its place, the failure,
// and the image's page, number, size, colour space, encoding, mask, path and any warning. The
// page is one file with no script, styled inline, linking only to the PNGs beside it.
#pragma once

#include <filesystem>

namespace neld::tool {

inline constexpr const char* kIndexName = "index.html";

// Reads OUT/manifest.jsonl and writes OUT/index.html. Throws std::runtime_error naming the file.
void WriteIndexPage(const std::filesystem::path& outputRoot);

} // namespace neld::tool
