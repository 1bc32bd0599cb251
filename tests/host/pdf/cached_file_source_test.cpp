// The cached file source reads as qpdf's own buffer source reads the same bytes: across the
// blocks it keeps, at the end of the file, and when it looks for ends of lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>

#include "host/pdf/cached_file_source.h"

namespace neld::host::pdf {
namespace {

// Runs CachedFileSource beside qpdf's BufferInputSource over the same bytes, with the same seeks,
// reads and line-end searches, so the expected values come from qpdf and not from a table. The
// file's bytes stay in memory to back the reference while the cached source reads them from disk.
// A second test covers paths for which Open must give nothing.
TEST(CachedFileSource, ReadsSeeksAndFindsLineEndsAsABufferOfTheFileDoes) {
    // Several blocks' worth, with runs of line ends that straddle block edges.
    std::string bytes;
    for (size_t i = 0; bytes.size() < 5 * 64 * 1024 + 123; ++i) {
        bytes += std::to_string(i * 7919);
        bytes += i % 5 == 0 ? "\r\n" : i % 7 == 0 ? "\n\n\r" : " ";
    }
    // Overwrites offsets 65534 to 65537, so two line-end bytes lie on each side of the 64 KiB edge
    // and the size stays the same.
    bytes.replace(64 * 1024 - 2, 4, "\r\n\n\r");
    const auto path = std::filesystem::temp_directory_path() /
                      ("neld-cached-source-" + std::to_string(::getpid()) + ".bin");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Open reads it.
    std::ofstream(path, std::ios::binary) << bytes;

    auto cached = CachedFileSource::Open(path.string());
    ASSERT_TRUE(cached);
    Buffer whole(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    BufferInputSource reference("reference", &whole);
    InputSource* sources[] = {cached.get(), &reference};

    const auto size = static_cast<qpdf_offset_t>(bytes.size());
    // Offsets on and beside block edges, near the end, at it and past it. With the lengths below,
    // 300000 bytes from 65533 run past the end and must come back short.
    const qpdf_offset_t starts[] = {0,        10,   64 * 1024 - 3, 64 * 1024, 3 * 64 * 1024 - 1,
                                    size - 5, size, size + 10};
    const size_t lengths[] = {0, 1, 128, 70000, 300000};
    for (qpdf_offset_t start : starts) {
        for (size_t length : lengths) {
            std::string got[2];
            qpdf_offset_t tells[2], lasts[2];
            for (int s = 0; s < 2; ++s) {
                sources[s]->seek(start, SEEK_SET);
                got[s].resize(length);
                // Shrinking to the count returned lets one string comparison check both the count
                // and the bytes.
                got[s].resize(sources[s]->read(got[s].data(), length));
                tells[s] = sources[s]->tell();
                lasts[s] = sources[s]->getLastOffset();
            }
            EXPECT_EQ(got[0], got[1]) << start << " " << length;
            EXPECT_EQ(tells[0], tells[1]) << start << " " << length;
            EXPECT_EQ(lasts[0], lasts[1]) << start << " " << length;
        }
        qpdf_offset_t eols[2], after[2];
        for (int s = 0; s < 2; ++s) {
            sources[s]->seek(start, SEEK_SET);
            eols[s] = sources[s]->findAndSkipNextEOL();
            after[s] = sources[s]->tell();
        }
        EXPECT_EQ(eols[0], eols[1]) << start;
        EXPECT_EQ(after[0], after[1]) << start;
    }
    cached->seek(-10, SEEK_END);
    EXPECT_EQ(cached->tell(), size - 10);
    cached->seek(4, SEEK_CUR);
    EXPECT_EQ(cached->tell(), size - 6);
    EXPECT_THROW(cached->seek(-1, SEEK_SET), std::runtime_error);
    std::filesystem::remove(path);
}

TEST(CachedFileSource, AFileThatCannotBeOpenedIsLeftToQpdf) {
    EXPECT_FALSE(CachedFileSource::Open("/nonexistent/neld.pdf"));
    // This path exists but is a directory, a different failure from a missing file.
    EXPECT_FALSE(CachedFileSource::Open(std::filesystem::temp_directory_path().string()));
}

} // namespace
} // namespace neld::host::pdf
