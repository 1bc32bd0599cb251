// The document's file as the workers read it beside qpdf, so that the raw bytes of a large
// stream are read in pieces, by the worker that decodes them, rather than held whole. Only for
// files that are not encrypted: there the raw bytes are the file's own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <qpdf/QPDFObjectHandle.hh>

#include "host/image/file_range_source.h"
#include "host/platform/read_only_file.h"

namespace neld::host::pdf {

class DocumentFile {
public:
    // Null when the file cannot be opened; the streams are then read through qpdf.
    static std::shared_ptr<const DocumentFile> Open(const std::string& path);
    // The file qpdf parses, read through the same descriptor.
    explicit DocumentFile(std::shared_ptr<const ReadOnlyFile> file) : file_(std::move(file)) {}

    using Range = host::FileRange;
    // Where the stream's raw data lies in the file, as qpdf read it, or nothing unless that
    // checks out: the data follows the `stream` keyword and its end of line, and its /Length
    // ends where `endstream` follows. Anything else (a length qpdf recovered, a stream made or
    // replaced in memory) is left to qpdf.
    std::optional<Range> DataOf(QPDFObjectHandle stream) const;

    // Up to `size` bytes at `offset`; fewer only at the end of the file. Safe from any thread.
    // Throws ImageError when the file cannot be read.
    size_t ReadAt(uint64_t offset, uint8_t* out, size_t size) const;
    const std::shared_ptr<const ReadOnlyFile>& file() const { return file_; }

private:
    std::shared_ptr<const ReadOnlyFile> file_;
};

} // namespace neld::host::pdf
