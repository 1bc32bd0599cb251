// The document's file as the workers read it beside qpdf, so that the raw bytes of a large
// stream are read in pieces, by the worker that decodes them, rather than held whole. Only for
// files that are not encrypted: there the raw bytes are the file's own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <qpdf/QPDFObjectHandle.hh>

#include "host/image/data_report.h"
#include "host/platform/read_only_file.h"
#include "host/stream/part_source.h"

namespace neld::host::pdf {

class DocumentFile {
public:
    // Null when the file cannot be opened; the streams are then read through qpdf.
    static std::shared_ptr<const DocumentFile> Open(const std::string& path);
    // The file qpdf parses, read through the same descriptor.
    explicit DocumentFile(std::shared_ptr<const ReadOnlyFile> file) : file_(std::move(file)) {}

    struct Range {
        uint64_t offset = 0;
        uint64_t length = 0;
    };
    // Where the stream's raw data lies in the file, as qpdf read it, or nothing unless that
    // checks out: the data follows the `stream` keyword and its end of line, and its /Length
    // ends where `endstream` follows. Anything else (a length qpdf recovered, a stream made or
    // replaced in memory) is left to qpdf.
    std::optional<Range> DataOf(QPDFObjectHandle stream) const;

    // Up to `size` bytes at `offset`; fewer only at the end of the file. Safe from any thread.
    // Throws ImageError when the file cannot be read.
    size_t ReadAt(uint64_t offset, uint8_t* out, size_t size) const;

private:
    std::shared_ptr<const ReadOnlyFile> file_;
};

// A range of the file read as it is asked for. A file that ends inside it, or cannot be read,
// fails the read with ImageError, whose reason also goes to `report` when there is one.
class FileRangeSource final : public host::PartSource {
public:
    FileRangeSource(std::shared_ptr<const DocumentFile> file, DocumentFile::Range range,
                    std::shared_ptr<InflateReport> report = nullptr)
        : file_(std::move(file)), range_(range), report_(std::move(report)) {}
    size_t Read(uint8_t* out, size_t size) override;
    void Rewind() override { at_ = 0; }
    // Nothing is held: each read goes to the file.
    uint64_t HeldBytes() const override { return 0; }

private:
    std::shared_ptr<const DocumentFile> file_;
    DocumentFile::Range range_;
    std::shared_ptr<InflateReport> report_;
    uint64_t at_ = 0;
};

} // namespace neld::host::pdf
