#include "host/loader/loader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "host/platform/bail_out.h"

namespace neld::host {
namespace {

uint32_t Stride(uint32_t bitsPerPixel, uint32_t width) {
    const uint64_t bytes = (uint64_t{bitsPerPixel} * width + 7) / 8;
    return static_cast<uint32_t>((bytes + 3) & ~uint64_t{3});
}

// Receives the output routines of one decode; the first user value points at it.
struct Collector {
    DecodeReport* report;
    RowSink* sink;
    const DecodeOptions* options;
    bool begun = false;
    uint64_t rowBreaks = 0;
    uint64_t callsThisRead = 0;

    static Collector& From(uint64_t user1) { return *reinterpret_cast<Collector*>(user1); }

    bool stopped() const { return report->outOfMemory || !report->sinkFailure.empty(); }

    // False for a row that comes before any header, which has nowhere to go.
    bool Starting(bool masked) {
        if (!report->header) {
            ++report->rowsBeforeHeader;
            return false;
        }
        if (!begun) {
            begun = true;
            sink->Begin(*report, masked);
        }
        return true;
    }
};

// Runs what a routine hands on. The routines are called from the filter's frames, which an
// exception must not cross: a sink that fails ends the decode instead.
template <typename Fn>
void Recording(Collector& c, Fn&& record) {
    if (c.stopped()) {
        return;
    }
    try {
        record();
    } catch (const std::bad_alloc&) {
        c.report->outOfMemory = true;
    } catch (const std::exception& e) {
        c.report->sinkFailure = e.what();
    } catch (...) {
        c.report->sinkFailure = "the row sink failed";
    }
}

int32_t OnBreak(int32_t kind, int32_t, uint64_t user1, uint64_t) {
    Collector& c = Collector::From(user1);
    ++c.callsThisRead;
    if (c.stopped()) {
        return 1;
    }
    if (kind == BreakSectionEnd) {
        c.report->complete = true;
        return 0;
    }
    if (kind == BreakRow && c.options->rowsPerRead != 0) {
        ++c.rowBreaks;
        return c.rowBreaks % c.options->rowsPerRead == 0 ? 1 : 0;
    }
    return 0;
}

void OnSectionType(int32_t kind, int32_t, int32_t, uint64_t user1, uint64_t) {
    Collector& c = Collector::From(user1);
    Recording(c, [&] { c.report->sectionTypes.push_back(kind); });
}

void OnReportError(int32_t status, uint64_t user1, uint64_t) {
    Collector& c = Collector::From(user1);
    Recording(c, [&] { c.report->errors.push_back(status); });
}

void OnBitmapHeader(const BitmapHeader* header, uint64_t user1, uint64_t) {
    Collector& c = Collector::From(user1);
    if (header == nullptr) {
        return;
    }
    c.report->header = *header;
    c.report->rowBytes = Stride(header->bitsPerPixel, header->bitmapWidth);
    c.report->maskRowBytes = c.options->maskRowBytes.value_or(header->bitmapWidth);
}

void OnPaletteBegin(uint64_t user1, uint64_t) {
    Collector::From(user1).report->palette.clear();
}

void OnPaletteEntry(int32_t red, int32_t green, int32_t blue, uint64_t user1, uint64_t) {
    Collector& c = Collector::From(user1);
    // Components arrive sign-extended; their low bytes are the values.
    Recording(c, [&] {
        c.report->palette.push_back(
            {static_cast<uint8_t>(red), static_cast<uint8_t>(green), static_cast<uint8_t>(blue)});
    });
}

void OnPaletteEnd(uint64_t, uint64_t) {}

void OnScanLine(const uint8_t* row, uint64_t user1, uint64_t) {
    Collector& c = Collector::From(user1);
    ++c.callsThisRead;
    Recording(c, [&] {
        if (c.Starting(false)) {
            c.sink->Row(row);
            ++c.report->rowCount;
        }
    });
}

void OnScanLineMasked(const uint8_t* row, const uint8_t* mask, int32_t form, uint64_t user1,
                      uint64_t) {
    Collector& c = Collector::From(user1);
    ++c.callsThisRead;
    Recording(c, [&] {
        if (c.Starting(true)) {
            c.sink->MaskedRow(row, mask, form);
            ++c.report->rowCount;
            ++c.report->maskRowCount;
        }
    });
}

// Collects every row into a DecodedImage.
class CollectingSink : public RowSink {
public:
    explicit CollectingSink(DecodedImage& image) : image_(image) {}

    void Begin(const DecodeReport& report, bool masked) override {
        // Reserve for the announced size, within reason: the header is the filter's word.
        const uint32_t height = report.header->bitmapHeight;
        Reserve(image_.pixels, uint64_t{report.rowBytes} * height);
        if (masked) {
            Reserve(image_.mask, uint64_t{report.maskRowBytes} * height);
            if (height <= kReserveLimit) {
                image_.maskForms.reserve(height);
            }
        }
    }
    void Row(const uint8_t* row) override { Append(image_.pixels, row, image_.rowBytes); }
    void MaskedRow(const uint8_t* row, const uint8_t* mask, int32_t form) override {
        Append(image_.pixels, row, image_.rowBytes);
        Append(image_.mask, mask, image_.maskRowBytes);
        image_.maskForms.push_back(form);
    }

private:
    static constexpr uint64_t kReserveLimit = uint64_t{1} << 30;

    static void Reserve(std::vector<uint8_t>& bytes, uint64_t expected) {
        if (expected <= kReserveLimit) {
            bytes.reserve(static_cast<std::size_t>(expected));
        }
    }
    static void Append(std::vector<uint8_t>& bytes, const uint8_t* row, uint32_t size) {
        if (row != nullptr) {
            bytes.insert(bytes.end(), row, row + size);
        } else {
            bytes.resize(bytes.size() + size);
        }
    }

    DecodedImage& image_;
};

template <typename Fn>
NeldRoutine AsRoutine(Fn fn) {
    return reinterpret_cast<NeldRoutine>(fn);
}

void InstallRoutines(const NeldEntryTable& filter, FilterProc* proc) {
    NeldHandle unused = 0;
    filter.localUp(0, &unused, proc);
    const std::pair<uint32_t, NeldRoutine> routines[] = {
        {RoutineOutBreak, AsRoutine(&OnBreak)},
        {RoutineOutSectionType, AsRoutine(&OnSectionType)},
        {RoutineOutReportError, AsRoutine(&OnReportError)},
        {RoutineOutBitmapHeader, AsRoutine(&OnBitmapHeader)},
        {RoutineOutPaletteBegin, AsRoutine(&OnPaletteBegin)},
        {RoutineOutPaletteEntry, AsRoutine(&OnPaletteEntry)},
        {RoutineOutPaletteEnd, AsRoutine(&OnPaletteEnd)},
        {RoutineOutScanLine, AsRoutine(&OnScanLine)},
        {RoutineOutScanLineMasked, AsRoutine(&OnScanLineMasked)},
    };
    for (const auto& [id, routine] : routines) {
        filter.setSoRtn(id, routine, proc);
    }
}

// Runs one entry point; a bail-out is recorded and ends the decode.
template <typename Fn>
NeldStatus Guarded(DecodeReport& report, Fn&& fn) {
    NeldStatus status = 0;
    std::optional<int32_t> code = CallWithBailOut([&] { status = fn(); });
    if (code && !report.bailOut) {
        report.bailOut = code;
    }
    return status;
}

} // namespace

void DecodedImage::Clear() {
    static_cast<DecodeReport&>(*this) = DecodeReport{};
    pixels.clear();
    mask.clear();
    maskForms.clear();
}

std::span<const uint8_t> DecodedImage::Row(uint32_t r) const {
    return std::span(pixels).subspan(std::size_t{r} * rowBytes, rowBytes);
}

std::span<const uint8_t> DecodedImage::MaskRow(uint32_t r) const {
    return std::span(mask).subspan(std::size_t{r} * maskRowBytes, maskRowBytes);
}

bool DecodeReport::ok() const {
    return !bailOut && !outOfMemory && sinkFailure.empty() && openStatus == 0 &&
           sectionStatus == 0 && readStatus == 0 && complete;
}

std::string DecodeReport::Failure() const {
    if (bailOut) {
        return "the filter bailed out with code " + std::to_string(*bailOut);
    }
    if (outOfMemory) {
        return "the host ran out of memory for the rows after " + std::to_string(rowCount) +
               " rows";
    }
    if (!sinkFailure.empty()) {
        return sinkFailure;
    }
    if (openStatus != 0) {
        return "the filter refused the stream (status " + std::to_string(openStatus) + ")";
    }
    if (sectionStatus != 0) {
        return "the section set-up failed with status " + std::to_string(sectionStatus);
    }
    if (readStatus == NeldEndOfData) {
        return "the image data ended after " + std::to_string(rowCount) + " rows";
    }
    if (readStatus != 0) {
        return "reading rows failed with status " + std::to_string(readStatus) + " after " +
               std::to_string(rowCount) + " rows";
    }
    if (!complete) {
        return "the section did not end after " + std::to_string(readCalls) + " read calls";
    }
    return {};
}

Filter::Filter(const std::string& path) : path_(path.empty() ? DefaultLibraryPath() : path) {
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        throw std::runtime_error("cannot load " + path_ + ": " + dlerror());
    }
    auto getRtns = reinterpret_cast<VwGetRtnsFn>(dlsym(handle_, "VwGetRtns"));
    if (getRtns == nullptr) {
        dlclose(handle_);
        throw std::runtime_error(path_ + " has no VwGetRtns");
    }
    getRtns(&entries_, NeldEntrySlots);
}

Filter::Filter(const NeldEntryTable& entries) : path_("(in process)"), entries_(entries) {}

Filter::~Filter() {
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
}

std::string Filter::DefaultLibraryPath() {
    if (const char* env = std::getenv("NELD_LIBRARY"); env != nullptr && *env != '\0') {
        return env;
    }
    // Beside this library, where both are installed: found from this library's own file, not
    // through its run path, which a sanitizer's dlopen interceptor does not apply. Tried before
    // the build tree, so that an installed host never reaches into one.
    static const char here = 0;
    if (Dl_info info{}; dladdr(&here, &info) != 0 && info.dli_fname != nullptr) {
        const auto beside = std::filesystem::path(info.dli_fname).parent_path() / NELD_FILTER_NAME;
        if (std::error_code ec; std::filesystem::exists(beside, ec)) {
            return beside.string();
        }
    }
#ifdef NELD_BUILD_LIBRARY
    if (std::error_code ec; std::filesystem::exists(NELD_BUILD_LIBRARY, ec)) {
        return NELD_BUILD_LIBRARY;
    }
#endif
    return NELD_FILTER_NAME; // for the loader's search path
}

DecodedImage Filter::DecodeImage(HostIO* stream, const DecodeOptions& options) const {
    DecodedImage image;
    DecodeImage(stream, image, options);
    return image;
}

void Filter::DecodeImage(HostIO* stream, DecodedImage& image, const DecodeOptions& options) const {
    image.Clear();
    CollectingSink sink(image);
    Run(stream, image, sink, options);
}

DecodeReport Filter::Decode(HostIO* stream, RowSink& sink, const DecodeOptions& options) const {
    DecodeReport report;
    Run(stream, report, sink, options);
    return report;
}

void Filter::Run(HostIO* stream, DecodeReport& report, RowSink& sink,
                 const DecodeOptions& options) const {
    Collector collector{&report, &sink, &options};
    const NeldEntryTable& f = entries_;

    FilterProc* proc = nullptr;
    Guarded(report, [&] {
        proc = f.allocProc();
        return NeldStatus{0};
    });
    if (proc == nullptr) {
        report.openStatus = NeldErrMemory;
        return;
    }
    InstallRoutines(f, proc);
    f.setUser(reinterpret_cast<uint64_t>(&collector), 0, proc);

    FileInfo fileInfo{};
    report.openStatus =
        Guarded(report, [&] { return f.streamOpen(stream, options.fileKind, 0, &fileInfo, proc); });
    if (report.bailOut) {
        // An open abandoned half way holds what it had allocated; the close releases it.
        report.closeStatus = Guarded(report, [&] { return f.streamClose(stream, proc); });
    } else if (report.openStatus == 0) {
        report.sectionStatus = Guarded(report, [&] { return f.streamSection(stream, proc); });
        while (report.sectionStatus == 0 && !report.bailOut && !report.complete &&
               !collector.stopped() && report.readCalls < options.maxReadCalls) {
            collector.callsThisRead = 0;
            report.readStatus = Guarded(report, [&] { return f.streamRead(stream, proc); });
            ++report.readCalls;
            // A read that delivers nothing and ends nothing would be asked again forever.
            if (report.readStatus != 0 || report.bailOut || collector.callsThisRead == 0) {
                break;
            }
            if (options.savePosition && !report.complete) {
                uint8_t save[SaveDataSize];
                Guarded(report, [&] { return f.streamTell(stream, proc); });
                f.getData(save, proc);
                f.setData(save, proc);
                Guarded(report, [&] { return f.streamSeek(stream, proc); });
            }
        }
        // A failed set-up is closed too: the close releases whatever it left.
        report.closeStatus = Guarded(report, [&] { return f.streamClose(stream, proc); });
    }
    Guarded(report, [&] {
        f.freeProc(proc);
        return NeldStatus{0};
    });
}

} // namespace neld::host
