// The corpus of files made by others, for the integration tests that read it at run time:
// where it is, its tables, and running the neld command on one of its files in a process of
// its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace neld::testing {

// The corpus folder; the tests skip when it is absent.
std::filesystem::path Corpus();
// The rows of a tab-separated table, without its line of column names.
std::vector<std::vector<std::string>> ReadTable(const std::filesystem::path& path);

struct Run {
    bool finished = false;
    int status = -1; // the exit status, or 128 + the signal
    std::string err;
};

// Runs the command in a process of its own, so that a crash or a hang is seen as one; `err`
// holds what it wrote to either stream, kept in `log`.
Run RunTool(const std::vector<std::string>& args, const std::filesystem::path& log,
            std::chrono::seconds limit);

} // namespace neld::testing
