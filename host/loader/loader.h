// Loads libneld.so as a host does, with dlopen, and runs one image at a time through its entry
// points: open, section, reads to the end of the section, close. What the filter announces goes
// into a DecodeReport, and each row, as it comes, to a RowSink (or, collected whole, into a
// DecodedImage). Each decode uses an instance of its own, so one Filter serves several threads
// at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "neld/entry.h"

namespace neld::host {

struct DecodeOptions {
    uint32_t fileKind = FileKindNeld;
    // 0: the host lets the filter deliver every row in one read. n: the host asks to stop
    // after every n rows and reads again, as a host that interleaves other work would.
    uint32_t rowsPerRead = 0;
    // Between reads, save the position (tell, get data) and restore it (set data, seek).
    bool savePosition = false;
    // Bytes recorded per mask row; by default one byte per pixel of the bitmap.
    std::optional<uint32_t> maskRowBytes;
    // Read calls after which a section that never ends is given up.
    uint32_t maxReadCalls = 1u << 24;
};

// What one decode reported besides the rows themselves: the statuses of the entry points,
// the announcement, and how many rows came.
struct DecodeReport {
    // Statuses of the entry points, 0 when a call was not reached.
    NeldStatus openStatus = 0;
    NeldStatus sectionStatus = 0;
    NeldStatus readStatus = 0; // of the last read call
    NeldStatus closeStatus = 0;
    // The code of a bail-out, which ends the decode (the stream is still closed).
    std::optional<int32_t> bailOut;
    uint32_t readCalls = 0;
    bool complete = false; // the section-end break arrived
    // The row sink ran out of memory; the decode stopped there.
    bool outOfMemory = false;
    // The row sink refused a row, for this reason; the decode stopped there.
    std::string sinkFailure;

    std::vector<int32_t> sectionTypes;
    std::optional<BitmapHeader> header;
    std::vector<std::array<uint8_t, 3>> palette;
    std::vector<int32_t> errors; // statuses reported through OutReportError

    // Bytes of each delivered row (the stride of the announced bitmap) and of each mask row.
    uint32_t rowBytes = 0;
    uint32_t maskRowBytes = 0;
    uint32_t rowCount = 0;         // rows given to the sink
    uint32_t maskRowCount = 0;     // of them, rows that came with a mask row
    uint32_t rowsBeforeHeader = 0; // rows that came before any header, not given to the sink

    // Every call succeeded and the section ended.
    bool ok() const;
    // Why the decode did not succeed, in words; empty when ok().
    std::string Failure() const;
};

// Receives an image's rows as the filter delivers them, so that a host can write each row
// on and hold no more of the image than it needs. A decode calls Begin once, at its first
// row, then Row or MaskedRow once per row, on the decoding thread. Anything a sink throws
// ends the decode: the report names it (std::bad_alloc sets outOfMemory), the stream is
// still closed, and nothing crosses the filter's frames.
class RowSink {
public:
    virtual ~RowSink() = default;
    // The announcement is complete: report.header, palette, rowBytes and maskRowBytes are set.
    // `masked` says whether the rows come with mask rows (they come so for the whole bitmap
    // or not at all).
    virtual void Begin(const DecodeReport& report, bool masked) = 0;
    // report.rowBytes bytes; nullptr for a row of zero bytes.
    virtual void Row(const uint8_t* row) = 0;
    // A row and its mask row of report.maskRowBytes bytes (nullptr: zero bytes), and the
    // form the filter gave it.
    virtual void MaskedRow(const uint8_t* row, const uint8_t* mask, int32_t form) = 0;
};

// A decode collected whole: the report and every row. Tests and hosts that look at a bitmap
// as a whole use this; a host that writes rows on uses a RowSink of its own.
struct DecodedImage : DecodeReport {
    // Rows as delivered, rowBytes apart, and the mask rows of masked deliveries,
    // maskRowBytes apart.
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> mask;
    std::vector<int32_t> maskForms; // one per masked row

    // Back to a decode not yet begun; the row buffers keep their capacity for the next decode.
    void Clear();

    std::span<const uint8_t> Row(uint32_t r) const;
    std::span<const uint8_t> MaskRow(uint32_t r) const;
    bool hasMask() const { return maskRowCount != 0; }
};

class Filter {
public:
    // Loads the library at path; an empty path means DefaultLibraryPath(). Throws
    // std::runtime_error when it cannot be loaded or has no VwGetRtns.
    explicit Filter(const std::string& path = {});
    // A filter already in the process (linked in, or a stand-in), reached through its table.
    explicit Filter(const NeldEntryTable& entries);
    ~Filter();
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // NELD_LIBRARY from the environment, else the filter (libneld.so.N) installed beside this
    // library, else the filter of this build, else libneld.so.N for the loader's search path.
    static std::string DefaultLibraryPath();

    const NeldEntryTable& entries() const { return entries_; }
    const std::string& path() const { return path_; }

    // Hands every row to `sink` as the filter delivers it.
    DecodeReport Decode(HostIO* stream, RowSink& sink, const DecodeOptions& options = {}) const;

    DecodedImage DecodeImage(HostIO* stream, const DecodeOptions& options = {}) const;
    // The same into `image`, cleared first. A host that decodes image after image into one
    // DecodedImage allocates (and touches) its row storage once instead of per image.
    void DecodeImage(HostIO* stream, DecodedImage& image, const DecodeOptions& options = {}) const;

private:
    void Run(HostIO* stream, DecodeReport& report, RowSink& sink,
             const DecodeOptions& options) const;

    void* handle_ = nullptr;
    std::string path_;
    NeldEntryTable entries_{};
};

} // namespace neld::host
