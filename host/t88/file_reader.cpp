#include "host/t88/file_reader.h"

#include <algorithm>

#include "host/t88/bitmap.h"

namespace neld::host::t88 {
namespace {

constexpr uint8_t kFileId[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};

uint32_t Take(std::span<const uint8_t> bytes, std::size_t& offset, int n) {
    if (offset + static_cast<std::size_t>(n) > bytes.size()) {
        throw DecodeError("JBIG2 data ended inside a segment header");
    }
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        v = v << 8 | bytes[offset++];
    }
    return v;
}

void Append(std::vector<uint8_t>& out, const Segment& s) {
    out.insert(out.end(), s.header.begin(), s.header.end());
    out.insert(out.end(), s.data.begin(), s.data.end());
}

} // namespace

Segment ReadSegmentHeader(std::span<const uint8_t> bytes, std::size_t& offset) {
    const std::size_t start = offset;
    Segment s;
    s.number = Take(bytes, offset, 4);
    const uint32_t flags = Take(bytes, offset, 1);
    s.type = static_cast<uint8_t>(flags & 0x3F);
    const uint32_t countByte = Take(bytes, offset, 1);
    uint32_t count = countByte >> 5;
    if (count == 7) {
        offset -= 1;
        count = Take(bytes, offset, 4) & 0x1FFFFFFF;
        const std::size_t retention = (count + 8) >> 3;
        if (retention > bytes.size() - offset) {
            throw DecodeError("JBIG2 data ended inside a segment header");
        }
        offset += retention;
    } else if (count > 4) {
        throw DecodeError("invalid referred-to segment count");
    }
    const int width = s.number <= 256 ? 1 : s.number <= 65536 ? 2 : 4;
    if (uint64_t{count} * static_cast<uint64_t>(width) > bytes.size() - offset) {
        throw DecodeError("JBIG2 data ended inside a segment header");
    }
    for (uint32_t i = 0; i < count; ++i) {
        s.referred.push_back(Take(bytes, offset, width));
    }
    s.page = Take(bytes, offset, (flags & 0x40) != 0 ? 4 : 1);
    s.declaredLength = Take(bytes, offset, 4);
    s.header.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                    bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return s;
}

std::size_t UnknownGenericLength(std::span<const uint8_t> data) {
    // 17 bytes of region information, then the flags byte whose bit 0 tells MMR.
    if (data.size() < 18) {
        throw DecodeError("generic region data ended");
    }
    const bool mmr = (data[17] & 1) != 0;
    const uint8_t first = mmr ? 0x00 : 0xFF;
    const uint8_t second = mmr ? 0x00 : 0xAC;
    for (std::size_t i = 18; i + 1 < data.size(); ++i) {
        if (data[i] == first && data[i + 1] == second) {
            if (i + 6 > data.size()) {
                break;
            }
            return i + 6; // the marker and the 4-byte row count
        }
    }
    throw DecodeError("generic region end marker not found");
}

Jbig2File ReadJbig2File(std::span<const uint8_t> bytes) {
    if (bytes.size() < 9 || !std::equal(std::begin(kFileId), std::end(kFileId), bytes.begin())) {
        throw DecodeError("not a JBIG2 file");
    }
    Jbig2File file;
    const uint8_t flags = bytes[8];
    std::size_t offset = 9;
    file.sequential = (flags & 1) != 0;
    if ((flags & 2) == 0) {
        file.pageCount = Take(bytes, offset, 4);
    }
    auto readData = [&](Segment& s) {
        std::size_t length = s.declaredLength;
        if (length == kUnknownLength) {
            if (s.type != ImmediateGenericRegion) {
                throw DecodeError("segment data length not stated");
            }
            length = UnknownGenericLength(bytes.subspan(offset));
        }
        if (length > bytes.size() - offset) {
            throw DecodeError("JBIG2 data ended inside a segment");
        }
        s.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                      bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
        offset += length;
    };
    if (file.sequential) {
        while (offset < bytes.size()) {
            Segment s = ReadSegmentHeader(bytes, offset);
            readData(s);
            const bool end = s.type == EndOfFile;
            file.segments.push_back(std::move(s));
            if (end) {
                break;
            }
        }
    } else {
        // Every header first, up to the end-of-file segment, then the data in the same order.
        while (offset < bytes.size()) {
            Segment s = ReadSegmentHeader(bytes, offset);
            const bool end = s.type == EndOfFile;
            file.segments.push_back(std::move(s));
            if (end) {
                break;
            }
        }
        for (Segment& s : file.segments) {
            readData(s);
        }
    }
    return file;
}

std::vector<uint8_t> Jbig2File::GlobalStream() const {
    std::vector<uint8_t> out;
    for (const Segment& s : segments) {
        if (s.page == 0 && s.type != EndOfFile && s.type != Extension) {
            Append(out, s);
        }
    }
    return out;
}

std::vector<uint8_t> Jbig2File::PageStream(uint32_t page) const {
    std::vector<uint8_t> out;
    for (const Segment& s : segments) {
        if (s.page == page && s.type != EndOfPage && s.type != EndOfFile && s.type != Extension) {
            Append(out, s);
        }
    }
    return out;
}

bool HasFileHeader(std::span<const uint8_t> bytes) {
    return bytes.size() >= std::size(kFileId) &&
           std::equal(std::begin(kFileId), std::end(kFileId), bytes.begin());
}

uint32_t FirstPage(const Jbig2File& file) {
    for (const Segment& s : file.segments) {
        if (s.type == PageInformation && s.page != 0) {
            return s.page;
        }
    }
    return 1;
}

std::vector<uint8_t> Jbig2File::EmbeddedStream(uint32_t page) const {
    std::vector<uint8_t> out = GlobalStream();
    const std::vector<uint8_t> own = PageStream(page);
    out.insert(out.end(), own.begin(), own.end());
    return out;
}

} // namespace neld::host::t88
