// A host for filter tests: it owns one instance, installs a routine under every routine id and
// records each call the filter makes, in order, with its arguments and the user values it got.
// OutBreak answers come from a script. The filter is reached through an entry table, by default
// the one of the filter linked into the test program.
//
//   RecordingHost host;
//   neld::host::MemoryStream stream;  ... parts ...
//   ASSERT_EQ(host.Open(stream.io()), 0);
//   host.Section(stream.io());
//   host.Read(stream.io());
//   EXPECT_EQ(host.calls().Rows().size(), 50u);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/platform/bail_out.h"
#include "neld/entry.h"

namespace neld::test {

enum class CallKind {
    Break,
    SectionType,
    ReportError,
    BitmapHeader,
    PaletteBegin,
    PaletteEntry,
    PaletteEnd,
    ScanLine,
    ScanLineMasked,
    Other, // a routine the filter is not meant to call; `routineId` says which
};

struct Call {
    CallKind kind;
    uint32_t routineId;
    std::array<int32_t, 3> args{}; // the routine's integer arguments, in order
    uint64_t user1 = 0;
    uint64_t user2 = 0;
    int32_t result = 0;        // what OutBreak answered
    BitmapHeader header{};     // BitmapHeader
    std::vector<uint8_t> row;  // ScanLine, ScanLineMasked
    std::vector<uint8_t> mask; // ScanLineMasked
    const uint8_t* rowAddress = nullptr;
    const uint8_t* maskAddress = nullptr;
};

// The recorded calls with typed views.
class CallLog {
public:
    const std::vector<Call>& all() const { return calls_; }
    std::size_t size() const { return calls_.size(); }
    const Call& operator[](std::size_t i) const { return calls_[i]; }
    std::vector<CallKind> Kinds() const;
    std::vector<const Call*> OfKind(CallKind kind) const;
    std::size_t Count(CallKind kind) const;

    std::vector<int32_t> Breaks() const; // break kinds in order
    std::vector<int32_t> Errors() const; // statuses reported through OutReportError
    std::vector<int32_t> SectionTypes() const;
    std::optional<BitmapHeader> Header() const;          // the last one delivered
    std::vector<std::array<int32_t, 3>> Palette() const; // entries as the ints received
    std::vector<std::vector<uint8_t>> Rows() const;      // plain and masked rows in order
    std::vector<std::vector<uint8_t>> MaskRows() const;
    std::vector<int32_t> MaskForms() const;

private:
    friend class RecordingHost;
    std::vector<Call> calls_;
};

class RecordingHost {
public:
    // The filter linked into the test program.
    RecordingHost() : RecordingHost(LinkedFilter()) {}
    // A filter found some other way, such as through dlopen.
    explicit RecordingHost(const NeldEntryTable& filter);
    ~RecordingHost();
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    FilterProc* proc() const { return proc_; }
    const NeldEntryTable& filter() const { return filter_; }
    const CallLog& calls() const { return log_; }
    void ClearCalls() { log_.calls_.clear(); } // the last header still sets the row length
    // Section-end breaks received so far, cleared calls included.
    uint64_t sectionEnds() const { return sectionEnds_; }

    // Answers for the coming OutBreak calls, one per call; 0 once the script is used up.
    void ScriptBreaks(std::vector<int32_t> answers);
    // Answer 1 after every row break, so that each read delivers one row.
    void StopAfterEveryRow(bool on) { stopEveryRow_ = on; }

    // How many bytes of each delivered row and mask row to record. By default the row length
    // follows the last bitmap header (its row stride) and a mask row has one byte per pixel;
    // rows before any header are recorded by address only.
    void SetRowBytes(std::optional<uint32_t> bytes) { rowBytes_ = bytes; }
    void SetMaskRowBytes(std::optional<uint32_t> bytes) { maskRowBytes_ = bytes; }

    // The user values passed to VwSetUser: the first finds this host from inside a routine.
    uint64_t user1() const { return user1_; }
    uint64_t user2() const { return user2_; }

    // The stream entry points on this instance, each guarded against a bail-out.
    NeldStatus Open(HostIO* stream, uint32_t fileKind = FileKindNeld);
    NeldStatus Section(HostIO* stream);
    NeldStatus Read(HostIO* stream);
    // Reads until the section-end break, a non-zero status or maxCalls read calls; returns
    // the last status.
    NeldStatus ReadToEnd(HostIO* stream, int maxCalls = 1 << 20);
    NeldStatus Tell(HostIO* stream);
    NeldStatus Seek(HostIO* stream);
    NeldStatus Close(HostIO* stream);
    const FileInfo& fileInfo() const { return fileInfo_; }
    // The code of the last bail-out, if the last guarded call ended in one.
    std::optional<int32_t> bailOut() const { return bailOut_; }

    // For the routines.
    void Record(Call&& call);
    int32_t NextBreakAnswer(int32_t kind);
    uint32_t RowBytes() const;
    uint32_t MaskRowBytes() const;

    static NeldEntryTable LinkedFilter() {
        NeldEntryTable table{};
        VwGetRtns(&table, NeldEntrySlots);
        return table;
    }

    // Runs fn (returning a status) as a call into the filter: with this host receiving the
    // output routines whatever the user values say, and a bail-out caught.
    template <typename Fn>
    NeldStatus Run(Fn&& fn) {
        ActiveScope scope(this);
        NeldStatus status = 0;
        bailOut_ = neld::host::CallWithBailOut([&] { status = static_cast<NeldStatus>(fn()); });
        return status;
    }

private:
    // Makes a host the receiver of routine calls on this thread while it lives.
    class ActiveScope {
    public:
        explicit ActiveScope(RecordingHost* host);
        ~ActiveScope();
        ActiveScope(const ActiveScope&) = delete;
        ActiveScope& operator=(const ActiveScope&) = delete;

    private:
        RecordingHost* outer_;
    };

    NeldEntryTable filter_;
    FilterProc* proc_ = nullptr;
    CallLog log_;
    std::vector<int32_t> breakScript_;
    std::size_t breakNext_ = 0;
    bool stopEveryRow_ = false;
    std::optional<uint32_t> rowBytes_;
    std::optional<uint32_t> maskRowBytes_;
    uint64_t user1_ = 0;
    uint64_t user2_ = 0;
    FileInfo fileInfo_{};
    std::optional<int32_t> bailOut_;
    uint64_t sectionEnds_ = 0;
    std::optional<BitmapHeader> header_; // the last one received, which sets the row length
};

} // namespace neld::test
