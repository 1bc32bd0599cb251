// Files made by others (real documents, other encoders' output) are not part of the clone: they
// live under NELD_TESTDATA_DIR, the testdata folder of the shared folder that the CMake cache
// variable NELD_SHARED_DIR names. Only tests that compare with such files read them, and each
// skips with one line when they are missing, so that a clone alone passes its tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace neld::test {

inline std::filesystem::path SharedTestData(const std::filesystem::path& relative = {}) {
    return std::filesystem::path(NELD_TESTDATA_DIR) / relative;
}

// The stand-in parameter of a suite over shared files when they are missing: its one case
// skips, so that the suite shows as skipped rather than vanishing.
inline const std::string kSharedDataMissing = "shared_data_missing";

// The names of the files in a shared folder that end with one of `extensions`, sorted;
// recursive, they are paths relative to the folder. Just kSharedDataMissing when it is absent.
inline std::vector<std::string> SharedFilesIn(const std::filesystem::path& relative,
                                              const std::vector<std::string>& extensions,
                                              bool recursive = false) {
    const std::filesystem::path root = SharedTestData(relative);
    if (!std::filesystem::is_directory(root)) {
        return {kSharedDataMissing};
    }
    std::vector<std::string> names;
    auto take = [&](const std::filesystem::directory_entry& entry) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() &&
            std::find(extensions.begin(), extensions.end(), ext) != extensions.end()) {
            names.push_back(std::filesystem::relative(entry.path(), root).string());
        }
    };
    if (recursive) {
        std::for_each(std::filesystem::recursive_directory_iterator(root), {}, take);
    } else {
        std::for_each(std::filesystem::directory_iterator(root), {}, take);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace neld::test

// Skips the running test, with one line naming it, when a shared file or folder is missing.
#define NELD_SKIP_WITHOUT_SHARED(path)                                                             \
    do {                                                                                           \
        if (!std::filesystem::exists(path)) {                                                      \
            GTEST_SKIP() << "no " << std::filesystem::path(path).string()                          \
                         << " (test data made by others, under NELD_SHARED_DIR)";                  \
        }                                                                                          \
    } while (false)

// The same for a case of a suite over SharedFilesIn().
#define NELD_SKIP_IF_SHARED_MISSING(name)                                                          \
    do {                                                                                           \
        if ((name) == ::neld::test::kSharedDataMissing) {                                          \
            GTEST_SKIP() << "no shared test data under " << NELD_TESTDATA_DIR                      \
                         << " (files made by others; NELD_SHARED_DIR names the folder)";           \
        }                                                                                          \
    } while (false)
