// The command line of `neld`.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/neld/help.h"

namespace neld::tool {

// Arguments that cannot be used; the message says which and why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Command { Help, Version, List, Extract, Decode };

struct Options {
    Command command = Command::Help;
    std::string input;
    // extract: the PDF files and folders of PDFs, searched recursively
    std::vector<std::string> inputs;
    std::string output; // extract: the folder; decode: the PNG file
    int firstPage = 1;
    std::optional<int> lastPage;
    unsigned jobs = 1;
    // zlib level of the PNGs written: 1 is fast, 9 gives the smallest files.
    int compression = 1;
    // Bytes the images decoded at once may hold, shared by the jobs.
    uint64_t maxMemory = uint64_t{1} << 30;
    // Unset: shown when stderr is a terminal.
    std::optional<bool> progress;
    // extract: redo documents that the manifest of an earlier run has as done; extract and
    // decode: replace PNG files already there (without it such an image fails, the file kept)
    bool force = false;
    // extract: write OUT/index.html, a page of the images and their records
    bool index = false;
    // list: set each image up for the filter and show what it announced
    bool announced = false;
    // Not an argument: the process ends when the command returns, so what it holds at its end
    // need not be taken apart.
    bool processEnds = false;
};

// Throws UsageError.
Options ParseOptions(const std::vector<std::string>& args);

// Whether an image of `page` is among the pages chosen. Page 0 holds the images of a file
// whose pages cannot be read: they are chosen when every page is.
bool PageChosen(int page, int firstPage, const std::optional<int>& lastPage);

} // namespace neld::tool
