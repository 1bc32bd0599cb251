#include "host/pdf/document_file.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "host/image/errors.h"

namespace neld::host::pdf {
namespace {

// White space every PDF reader takes as such; qpdf takes a few more bytes, which then only
// send a stream back to qpdf.
bool IsSpace(uint8_t c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool EndsWord(uint8_t c) {
    return IsSpace(c) ||
           std::string_view("()<>[]{}/%").find(static_cast<char>(c)) != std::string_view::npos;
}

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

} // namespace

std::shared_ptr<const DocumentFile> DocumentFile::Open(const std::string& path) {
    auto file = ReadOnlyFile::Open(path);
    return file ? std::make_shared<const DocumentFile>(std::move(file)) : nullptr;
}

size_t DocumentFile::ReadAt(uint64_t offset, uint8_t* out, size_t size) const {
    const ReadOnlyFile::Read read = file_->ReadAt(offset, out, size);
    if (read.error != 0) {
        throw ImageError(std::string("its data cannot be read from the file: ") +
                         std::strerror(read.error));
    }
    return read.bytes;
}

std::optional<DocumentFile::Range> DocumentFile::DataOf(QPDFObjectHandle stream) const {
    try {
        if (!stream.isStream()) {
            return std::nullopt;
        }
        // qpdf records where a stream's data starts as the offset it parsed it at.
        const qpdf_offset_t at = stream.getParsedOffset();
        const qpdf_offset_t dictAt = stream.getDict().getParsedOffset();
        auto length = stream.getDict().getKey("/Length");
        if (at <= 0 || dictAt < 0 || dictAt >= at || !length.isInteger() ||
            length.getIntValue() < 0) {
            return std::nullopt;
        }
        const Range range{static_cast<uint64_t>(at), static_cast<uint64_t>(length.getIntValue())};
        if (range.offset > file_->size() || range.length > file_->size() - range.offset) {
            return std::nullopt;
        }
        // "stream" then LF or CR LF, after a delimiter or white space.
        char before[9] = {};
        const uint64_t from = range.offset - std::min<uint64_t>(range.offset, sizeof before);
        const size_t got = ReadAt(from, reinterpret_cast<uint8_t*>(before), range.offset - from);
        const std::string_view head(before, got);
        const size_t keyword = EndsWith(head, "stream\r\n") ? 8
                               : EndsWith(head, "stream\n") ? 7
                                                            : 0;
        if (keyword == 0 || head.size() == keyword ||
            !EndsWord(static_cast<uint8_t>(head[head.size() - keyword - 1]))) {
            return std::nullopt;
        }
        // White space, then "endstream" as a word of its own.
        uint8_t after[64];
        const size_t n = ReadAt(range.offset + range.length, after, sizeof after);
        size_t i = 0;
        while (i < n && IsSpace(after[i])) {
            ++i;
        }
        constexpr std::string_view kEnd = "endstream";
        const std::string_view tail(reinterpret_cast<const char*>(after) + i, n - i);
        if (tail.substr(0, kEnd.size()) != kEnd ||
            (tail.size() > kEnd.size() && !EndsWord(static_cast<uint8_t>(tail[kEnd.size()])))) {
            return std::nullopt;
        }
        return range;
    } catch (std::exception&) {
        return std::nullopt;
    }
}

} // namespace neld::host::pdf
