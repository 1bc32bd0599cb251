// The documents of one run: PDF files named on the command line and the PDFs found in the
// folders named there, each with the name it has in the manifest and the folder its images
// go to.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace neld::tool {

struct Source {
    std::filesystem::path file;
    // How the manifest names it: a named file by its file name, a file found in a folder by its
    // path below that folder ("scans/1901/a.pdf").
    std::string name;
    // Where its images go, relative to the output folder: the name without ".pdf", or empty
    // when the run is over one named file, whose images go straight into the output folder.
    std::filesystem::path outputDir;
    // Set when another document of the run already takes the same output folder.
    std::string clash;
};

// Folders are searched recursively; their PDFs (".pdf" in any case) come in name order, after
// the files named before the folder. A path that is neither a file nor a folder is kept, so
// that it fails as a document with its reason.
std::vector<Source> FindSources(const std::vector<std::string>& paths);

} // namespace neld::tool
