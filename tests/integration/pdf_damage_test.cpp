// Damaged copies of the sample document: truncated at many places, or with bytes changed inside
// its streams. Every run must end with a status of 0, 1 or 2, naming each failure, never with
// a crash or a hang (the asan preset runs the same under the sanitizers).
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "pdf_helpers.h"

namespace neld::testing {
namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::string bytes(std::filesystem::file_size(path), '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void ExpectCleanRun(const std::string& bytes, const std::filesystem::path& dir,
                    const std::string& what) {
    auto pdf = dir / "damaged.pdf";
    std::ofstream(pdf, std::ios::binary | std::ios::trunc) << bytes;
    auto r = RunCommand({"extract", pdf.string(), "-o", (dir / "out").string()});
    EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << what << ": " << r.status;
    if (r.status == 1) {
        EXPECT_NE(r.err.find(", image "), std::string::npos) << what << ": " << r.err;
    }
}

TEST(Damage, TruncatedCopiesEndCleanly) {
    auto original = ReadAll(std::filesystem::path(NELD_SOURCE_DIR) / "examples" / "sample.pdf");
    auto dir = FreshDir("damage-truncated");
    for (size_t cut = 0; cut < original.size(); cut += original.size() / 60 + 1) {
        ExpectCleanRun(original.substr(0, cut), dir, "cut at " + std::to_string(cut));
    }
}

TEST(Damage, ChangedBytesEndCleanly) {
    auto original = ReadAll(std::filesystem::path(NELD_SOURCE_DIR) / "examples" / "sample.pdf");
    auto dir = FreshDir("damage-changed");
    std::mt19937 random(9);
    for (int run = 0; run < 60; ++run) {
        std::string bytes = original;
        for (int k = 0; k < 8; ++k) {
            size_t at = random() % bytes.size();
            bytes[at] = static_cast<char>(random());
        }
        ExpectCleanRun(bytes, dir, "run " + std::to_string(run));
    }
}

} // namespace
} // namespace neld::testing
