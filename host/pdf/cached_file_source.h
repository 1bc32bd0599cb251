// The document's file as qpdf reads it: blocks read with pread and a few of them kept, so that
// the many seeks and short reads of parsing (a damaged file's reconstruction above all) cost no
// system call each, while what is held stays small whatever the file's size.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <qpdf/InputSource.hh>

#include "host/platform/read_only_file.h"

namespace neld::host::pdf {

class CachedFileSource final : public InputSource {
public:
    // Null when the file cannot be opened or its size read: qpdf then opens it itself and
    // says why it cannot.
    static std::shared_ptr<CachedFileSource> Open(const std::string& path);
    // The file at `name`, already open.
    CachedFileSource(std::string name, std::shared_ptr<const ReadOnlyFile> file)
        : name_(std::move(name)), file_(std::move(file)),
          size_(static_cast<qpdf_offset_t>(file_->size())) {}
    CachedFileSource(const CachedFileSource&) = delete;
    CachedFileSource& operator=(const CachedFileSource&) = delete;

    // As qpdf's own sources do: reads stop at the end, seeks before the start throw, and the
    // last offset is where the last read began.
    qpdf_offset_t findAndSkipNextEOL() override;
    std::string const& getName() const override { return name_; }
    qpdf_offset_t tell() override { return at_; }
    void seek(qpdf_offset_t offset, int whence) override;
    void rewind() override { at_ = 0; }
    size_t read(char* out, size_t length) override;
    void unreadCh(char) override {
        if (at_ > 0) {
            --at_;
        }
    }

private:
    static constexpr size_t kBlockSize = 64 * 1024;
    static constexpr size_t kBlocks = 16;

    struct Block {
        qpdf_offset_t index = -1;
        size_t length = 0;
        uint64_t lastUse = 0;
        std::unique_ptr<char[]> bytes;
    };

    // The block of the file that holds `offset`, read when it is not held.
    const Block& BlockAt(qpdf_offset_t offset);

    std::string name_;
    std::shared_ptr<const ReadOnlyFile> file_;
    qpdf_offset_t size_;
    qpdf_offset_t at_ = 0;
    std::array<Block, kBlocks> blocks_;
    Block* latest_ = nullptr;
    uint64_t uses_ = 0;
};

} // namespace neld::host::pdf
