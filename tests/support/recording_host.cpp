/*
 * Drives a filter instance as a host would and logs what comes back. The constructor registers a
 * routine for each output id; Open, Read and the other stream calls go through Run, and the
 * routines the filter calls meanwhile find their host, pack their arguments into a Call and pass
 * it to Record. Record also keeps the latest bitmap header and the count of section ends.
 * Scan-line routines need that header to know how many bytes to copy, and ReadToEnd needs the
 * count to know when to stop. The CallLog methods then sort the recorded calls for the tests.
 */
#include "support/recording_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

namespace neld::test {
namespace {

// The hosts alive now, so that a routine can tell whether its first user value names one.
struct LiveHosts {
    // Guards hosts, since hosts may be made, destroyed and looked up on different threads.
    std::mutex mutex;
    std::set<const RecordingHost*> hosts;
};

LiveHosts& TheLiveHosts() {
    static LiveHosts live;
    return live;
}

// The host whose guarded call runs on this thread; used when a test stored other user values.
thread_local RecordingHost* activeHost = nullptr;

// user1 may be any number a test has stored, so it is only compared with the live addresses and
// not followed until it is found among them. Otherwise the call goes to the host active on this
// thread. The lock ends with the lookup, so a host must not be destroyed while one of its routines
// runs.
RecordingHost* HostFor(uint64_t user1) {
    auto* candidate = reinterpret_cast<RecordingHost*>(user1);
    {
        LiveHosts& live = TheLiveHosts();
        std::lock_guard lock(live.mutex);
        if (live.hosts.contains(candidate)) {
            return candidate;
        }
    }
    if (activeHost == nullptr) {
        // Nothing may unwind through the filter's frames.
        std::fprintf(stderr, "recording host: output routine called with no host to receive it\n");
        std::abort();
    }
    return activeHost;
}

// The log keeps bytes, not just the pointer, so that they can be compared after the routine has
// returned. bytes must hold at least size bytes; null or size 0 gives an empty vector.
std::vector<uint8_t> Copy(const uint8_t* bytes, uint32_t size) {
    if (bytes == nullptr) {
        return {};
    }
    return std::vector<uint8_t>(bytes, bytes + size);
}

Call Make(CallKind kind, uint32_t id, uint64_t user1, uint64_t user2) {
    // The braces give fields a kind does not use a defined value, so callers fill in only their
    // own.
    Call call{};
    call.kind = kind;
    call.routineId = id;
    call.user1 = user1;
    call.user2 = user2;
    return call;
}

int32_t OnBreak(int32_t kind, int32_t zero, uint64_t user1, uint64_t user2) {
    RecordingHost* host = HostFor(user1);
    Call call = Make(CallKind::Break, RoutineOutBreak, user1, user2);
    call.args = {kind, zero, 0};
    // Asked once per break, because each question uses up a scripted answer.
    call.result = host->NextBreakAnswer(kind);
    // Taken out before call is moved into the log.
    const int32_t result = call.result;
    host->Record(std::move(call));
    return result;
}

void OnSectionType(int32_t kind, int32_t zero1, int32_t zero2, uint64_t user1, uint64_t user2) {
    Call call = Make(CallKind::SectionType, RoutineOutSectionType, user1, user2);
    call.args = {kind, zero1, zero2};
    HostFor(user1)->Record(std::move(call));
}

void OnReportError(int32_t status, uint64_t user1, uint64_t user2) {
    Call call = Make(CallKind::ReportError, RoutineOutReportError, user1, user2);
    call.args = {status, 0, 0};
    HostFor(user1)->Record(std::move(call));
}

void OnBitmapHeader(const BitmapHeader* header, uint64_t user1, uint64_t user2) {
    Call call = Make(CallKind::BitmapHeader, RoutineOutBitmapHeader, user1, user2);
    // A null header is still recorded, with the field left as Make set it.
    if (header != nullptr) {
        call.header = *header;
    }
    HostFor(user1)->Record(std::move(call));
}

void OnPaletteBegin(uint64_t user1, uint64_t user2) {
    HostFor(user1)->Record(Make(CallKind::PaletteBegin, RoutineOutPaletteBegin, user1, user2));
}

void OnPaletteEntry(int32_t red, int32_t green, int32_t blue, uint64_t user1, uint64_t user2) {
    Call call = Make(CallKind::PaletteEntry, RoutineOutPaletteEntry, user1, user2);
    call.args = {red, green, blue};
    HostFor(user1)->Record(std::move(call));
}

void OnPaletteEnd(uint64_t user1, uint64_t user2) {
    HostFor(user1)->Record(Make(CallKind::PaletteEnd, RoutineOutPaletteEnd, user1, user2));
}

void OnScanLine(const uint8_t* row, uint64_t user1, uint64_t user2) {
    RecordingHost* host = HostFor(user1);
    Call call = Make(CallKind::ScanLine, RoutineOutScanLine, user1, user2);
    call.rowAddress = row;
    // The routine is given no length, so it comes from the host: a size the test set, or the
    // stride from the last header. With neither, nothing is copied and only the address is kept.
    call.row = Copy(row, host->RowBytes());
    host->Record(std::move(call));
}

void OnScanLineMasked(const uint8_t* row, const uint8_t* mask, int32_t form, uint64_t user1,
                      uint64_t user2) {
    RecordingHost* host = HostFor(user1);
    Call call = Make(CallKind::ScanLineMasked, RoutineOutScanLineMasked, user1, user2);
    call.args = {form, 0, 0};
    call.rowAddress = row;
    call.maskAddress = mask;
    call.row = Copy(row, host->RowBytes());
    call.mask = Copy(mask, host->MaskRowBytes());
    host->Record(std::move(call));
}

// Routines the filter is not meant to call: their arguments are unknown, so only the id and
// the active host are recorded.
template <uint32_t Id>
void OnOther() {
    // With no active host the call is dropped, not fatal as in HostFor, since there is no result
    // to give.
    if (activeHost != nullptr) {
        activeHost->Record(Make(CallKind::Other, Id, 0, 0));
    }
}

// Makes one OnOther per index, so that entry n of the table records id n. The id has to be part of
// the function, as the arguments cannot be read.
template <std::size_t... Ids>
constexpr std::array<NeldRoutine, sizeof...(Ids)> OtherRoutines(std::index_sequence<Ids...>) {
    return {&OnOther<static_cast<uint32_t>(Ids)>...};
}

constexpr uint32_t kLastRoutineId = 148;
// The + 1 makes the last id a valid index; entry 0 is there only to keep index and id equal.
constexpr auto kOtherRoutines = OtherRoutines(std::make_index_sequence<kLastRoutineId + 1>());

template <typename Fn>
NeldRoutine AsRoutine(Fn fn) {
    // Setting routines takes one pointer type for all signatures. The caller must turn it back
    // into the routine's real type before calling it.
    return reinterpret_cast<NeldRoutine>(fn);
}

NeldRoutine RoutineFor(uint32_t id) {
    switch (id) {
    case RoutineOutBreak:
        return AsRoutine(&OnBreak);
    case RoutineOutSectionType:
        return AsRoutine(&OnSectionType);
    case RoutineOutReportError:
        return AsRoutine(&OnReportError);
    case RoutineOutBitmapHeader:
        return AsRoutine(&OnBitmapHeader);
    case RoutineOutPaletteBegin:
        return AsRoutine(&OnPaletteBegin);
    case RoutineOutPaletteEntry:
        return AsRoutine(&OnPaletteEntry);
    case RoutineOutPaletteEnd:
        return AsRoutine(&OnPaletteEnd);
    case RoutineOutScanLine:
        return AsRoutine(&OnScanLine);
    case RoutineOutScanLineMasked:
        return AsRoutine(&OnScanLineMasked);
    default:
        // Not range-checked: id must be at most kLastRoutineId.
        return kOtherRoutines[id];
    }
}

uint32_t Stride(uint32_t bitsPerPixel, uint32_t width) {
    // Bits are rounded up to whole bytes, then to a multiple of 4. Three pixels of 24 bits are 72
    // bits, 9 bytes, stride 12; 33 pixels of 1 bit take 5 bytes, stride 8. The bit count plus 7
    // must fit 32 bits.
    return ((bitsPerPixel * width + 7) / 8 + 3) & ~3u;
}

} // namespace

std::vector<CallKind> CallLog::Kinds() const {
    std::vector<CallKind> kinds;
    for (const Call& c : calls_) {
        kinds.push_back(c.kind);
    }
    return kinds;
}

// The pointers lead into the log itself, so they hold only until another call is recorded or the
// log goes away.
std::vector<const Call*> CallLog::OfKind(CallKind kind) const {
    std::vector<const Call*> found;
    for (const Call& c : calls_) {
        if (c.kind == kind) {
            found.push_back(&c);
        }
    }
    return found;
}

std::size_t CallLog::Count(CallKind kind) const {
    return static_cast<std::size_t>(std::ranges::count(calls_, kind, &Call::kind));
}

namespace {

// The first argument is the break kind, the error status, the section type or the mask form,
// depending on the call, which lets four accessors share this.
std::vector<int32_t> FirstArgs(const std::vector<Call>& calls, CallKind kind) {
    std::vector<int32_t> values;
    for (const Call& c : calls) {
        if (c.kind == kind) {
            values.push_back(c.args[0]);
        }
    }
    return values;
}

} // namespace

std::vector<int32_t> CallLog::Breaks() const {
    return FirstArgs(calls_, CallKind::Break);
}
std::vector<int32_t> CallLog::Errors() const {
    return FirstArgs(calls_, CallKind::ReportError);
}
std::vector<int32_t> CallLog::SectionTypes() const {
    return FirstArgs(calls_, CallKind::SectionType);
}
std::vector<int32_t> CallLog::MaskForms() const {
    return FirstArgs(calls_, CallKind::ScanLineMasked);
}

// The last header wins if several were sent; there is no value if none was.
std::optional<BitmapHeader> CallLog::Header() const {
    std::optional<BitmapHeader> header;
    for (const Call& c : calls_) {
        if (c.kind == CallKind::BitmapHeader) {
            header = c.header;
        }
    }
    return header;
}

std::vector<std::array<int32_t, 3>> CallLog::Palette() const {
    std::vector<std::array<int32_t, 3>> entries;
    for (const Call& c : calls_) {
        if (c.kind == CallKind::PaletteEntry) {
            entries.push_back(c.args);
        }
    }
    return entries;
}

std::vector<std::vector<uint8_t>> CallLog::Rows() const {
    std::vector<std::vector<uint8_t>> rows;
    for (const Call& c : calls_) {
        if (c.kind == CallKind::ScanLine || c.kind == CallKind::ScanLineMasked) {
            rows.push_back(c.row);
        }
    }
    return rows;
}

// Leaves out unmasked rows, so its indices match those of Rows only when every row came with a
// mask.
std::vector<std::vector<uint8_t>> CallLog::MaskRows() const {
    std::vector<std::vector<uint8_t>> rows;
    for (const Call& c : calls_) {
        if (c.kind == CallKind::ScanLineMasked) {
            rows.push_back(c.mask);
        }
    }
    return rows;
}

RecordingHost::RecordingHost(const NeldEntryTable& filter) : filter_(filter) {
    proc_ = filter_.allocProc();
    if (proc_ == nullptr) {
        throw std::runtime_error("the filter could not allocate an instance");
    }
    NeldHandle unused = 0;
    filter_.localUp(0, &unused, proc_);
    // Ids without a routine of their own are set too, so a call to one is logged.
    for (uint32_t id = 1; id <= kLastRoutineId; ++id) {
        filter_.setSoRtn(id, RoutineFor(id), proc_);
    }
    // The address goes to the filter and into the live set, so the host must stay where it is for
    // its whole life.
    user1_ = reinterpret_cast<uint64_t>(this);
    user2_ = 0x5EC0'11D0'0000'0002u;
    filter_.setUser(user1_, user2_, proc_);
    LiveHosts& live = TheLiveHosts();
    std::lock_guard lock(live.mutex);
    live.hosts.insert(this);
}

RecordingHost::~RecordingHost() {
    {
        LiveHosts& live = TheLiveHosts();
        std::lock_guard lock(live.mutex);
        live.hosts.erase(this);
    }
    filter_.freeProc(proc_);
}

void RecordingHost::ScriptBreaks(std::vector<int32_t> answers) {
    breakScript_ = std::move(answers);
    breakNext_ = 0;
}

// Scripted answers are used up in order, whatever the break kind. After {0, 1} has answered the
// first two breaks, the rest get 0, or 1 for row breaks when stopEveryRow_ is set.
int32_t RecordingHost::NextBreakAnswer(int32_t kind) {
    if (breakNext_ < breakScript_.size()) {
        return breakScript_[breakNext_++];
    }
    return stopEveryRow_ && kind == BreakRow ? 1 : 0;
}

void RecordingHost::Record(Call&& call) {
    // The state is updated first, because the last line moves call away.
    if (call.kind == CallKind::Break && call.args[0] == BreakSectionEnd) {
        ++sectionEnds_;
    }
    if (call.kind == CallKind::BitmapHeader) {
        header_ = call.header;
    }
    log_.calls_.push_back(std::move(call));
}

uint32_t RecordingHost::RowBytes() const {
    if (rowBytes_) {
        return *rowBytes_;
    }
    return header_ ? Stride(header_->bitsPerPixel, header_->bitmapWidth) : 0;
}

uint32_t RecordingHost::MaskRowBytes() const {
    if (maskRowBytes_) {
        return *maskRowBytes_;
    }
    // One byte per pixel with no padding, unlike the image row.
    return header_ ? header_->bitmapWidth : 0;
}

RecordingHost::ActiveScope::ActiveScope(RecordingHost* host)
    : outer_(std::exchange(activeHost, host)) {}

RecordingHost::ActiveScope::~ActiveScope() {
    activeHost = outer_;
}

NeldStatus RecordingHost::Open(HostIO* stream, uint32_t fileKind) {
    return Run([&] { return filter_.streamOpen(stream, fileKind, 0, &fileInfo_, proc_); });
}

NeldStatus RecordingHost::Section(HostIO* stream) {
    return Run([&] { return filter_.streamSection(stream, proc_); });
}

NeldStatus RecordingHost::Read(HostIO* stream) {
    return Run([&] { return filter_.streamRead(stream, proc_); });
}

// Repeats Read until it fails, a section ends or bailOut_ is set. A result of 0 can also mean that
// maxCalls ran out, or that it was 0 and nothing was read.
NeldStatus RecordingHost::ReadToEnd(HostIO* stream, int maxCalls) {
    NeldStatus status = 0;
    for (int i = 0; i < maxCalls; ++i) {
        // The end of a section is seen only in the break routine during the call, not in the
        // status, so the count is compared before and after.
        const uint64_t endsBefore = sectionEnds_;
        status = Read(stream);
        const bool ended = sectionEnds_ > endsBefore;
        if (status != 0 || ended || bailOut_) {
            break;
        }
    }
    return status;
}

NeldStatus RecordingHost::Tell(HostIO* stream) {
    return Run([&] { return filter_.streamTell(stream, proc_); });
}

NeldStatus RecordingHost::Seek(HostIO* stream) {
    return Run([&] { return filter_.streamSeek(stream, proc_); });
}

NeldStatus RecordingHost::Close(HostIO* stream) {
    return Run([&] { return filter_.streamClose(stream, proc_); });
}

} // namespace neld::test
