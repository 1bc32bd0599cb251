// JBIG2 files (T.88 Annex D) in sequential or random-access organisation, turned into the
// segments they hold and into the embedded stream a PDF would carry for one page.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace neld::host::t88 {

enum SegmentType : uint8_t {
    SymbolDictionary = 0,
    IntermediateTextRegion = 4,
    ImmediateTextRegion = 6,
    ImmediateLosslessTextRegion = 7,
    IntermediateGenericRegion = 36,
    ImmediateGenericRegion = 38,
    ImmediateLosslessGenericRegion = 39,
    PageInformation = 48,
    EndOfPage = 49,
    EndOfStripe = 50,
    EndOfFile = 51,
    Tables = 53,
    Extension = 62,
};

inline constexpr uint32_t kUnknownLength = 0xFFFFFFFF;

struct Segment {
    uint32_t number = 0;
    uint8_t type = 0;
    uint32_t page = 0;
    std::vector<uint32_t> referred;
    uint32_t declaredLength = 0; // as the header states it; kUnknownLength when not stated
    std::vector<uint8_t> header; // the header's bytes
    std::vector<uint8_t> data;
};

// Reads one segment header (T.88 7.2) at `offset`, which it advances. Throws DecodeError.
Segment ReadSegmentHeader(std::span<const uint8_t> bytes, std::size_t& offset);

// The length of a generic region's data whose length is not stated: up to and including the
// end marker and the row count after it (T.88 7.2.7).
std::size_t UnknownGenericLength(std::span<const uint8_t> data);

struct Jbig2File {
    bool sequential = true;
    std::optional<uint32_t> pageCount;
    std::vector<Segment> segments;

    // The segments associated with no page (page 0), as a PDF's JBIG2Globals stream.
    std::vector<uint8_t> GlobalStream() const;
    // The segments of one page, without end-of-page, end-of-file and extension segments.
    std::vector<uint8_t> PageStream(uint32_t page) const;
    // Global segments in front of the page's: what the filter reads as one image.
    std::vector<uint8_t> EmbeddedStream(uint32_t page = 1) const;
};

// Throws DecodeError for what is not a JBIG2 file.
Jbig2File ReadJbig2File(std::span<const uint8_t> bytes);

// Whether `bytes` start with the JBIG2 file header's 8-byte ID.
bool HasFileHeader(std::span<const uint8_t> bytes);
// The number of the first page a file's page information segments name; 1 without any.
uint32_t FirstPage(const Jbig2File& file);

} // namespace neld::host::t88
