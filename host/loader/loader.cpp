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
    DecodedImage* image;
    const DecodeOptions* options;
    uint64_t rowBreaks = 0;
    uint64_t callsThisRead = 0;

    static Collector& From(uint64_t user1) { return *reinterpret_cast<Collector*>(user1); }

    void AddRow(const uint8_t* row) {
        if (!image->header) {
            ++image->rowsBeforeHeader;
            return;
        }
        if (row != nullptr) {
            image->pixels.insert(image->pixels.end(), row, row + image->rowBytes);
        } else {
            image->pixels.resize(image->pixels.size() + image->rowBytes);
        }
        ++image->rowCount;
    }
};

// Runs what a routine records. The routines are called from the filter's frames, which an
// exception must not cross: memory that runs out for the rows ends the decode instead.
template <typename Fn>
void Recording(Collector& c, Fn&& record) {
    if (c.image->outOfMemory) {
        return;
    }
    try {
        record();
    } catch (const std::bad_alloc&) {
        c.image->outOfMemory = true;
    }
}

int32_t OnBreak(int32_t kind, int32_t, uint64_t user1, uint64_t) {
    Collector& c = Collector::From(user1);
    ++c.callsThisRead;
    if (c.image->outOfMemory) {
        return 1;
    }
    if (kind == BreakSectionEnd) {
        c.image->complete = true;
        return 0;
    }
    if (kind == BreakRow && c.options->rowsPerRead != 0) {
        ++c.rowBreaks;
        return c.rowBreaks % c.options->rowsPerRead == 0 ? 1 : 0;
    }
    return 0;
}

void OnSectionType(int32_t kind, int32_t, int32_t, uint64_t user1, uint64_t) {
    Collector::From(user1).image->sectionTypes.push_back(kind);
}

void OnReportError(int32_t status, uint64_t user1, uint64_t) {
    Collector::From(user1).image->errors.push_back(status);
}

void OnBitmapHeader(const BitmapHeader* header, uint64_t user1, uint64_t) {
    Collector& c = Collector::From(user1);
    if (header == nullptr) {
        return;
    }
    Recording(c, [&] {
        c.image->header = *header;
        c.image->rowBytes = Stride(header->bitsPerPixel, header->bitmapWidth);
        c.image->maskRowBytes = c.options->maskRowBytes.value_or(header->bitmapWidth);
        const uint64_t expected = uint64_t{c.image->rowBytes} * header->bitmapHeight;
        // Reserve for the announced size, within reason: the header is the filter's word.
        if (expected <= (uint64_t{1} << 30)) {
            c.image->pixels.reserve(static_cast<std::size_t>(expected));
        }
    });
}

void OnPaletteBegin(uint64_t user1, uint64_t) {
    Collector::From(user1).image->palette.clear();
}

void OnPaletteEntry(int32_t red, int32_t green, int32_t blue, uint64_t user1, uint64_t) {
    Collector& c = Collector::From(user1);
    // Components arrive sign-extended; their low bytes are the values.
    Recording(c, [&] {
        c.image->palette.push_back(
            {static_cast<uint8_t>(red), static_cast<uint8_t>(green), static_cast<uint8_t>(blue)});
    });
}

void OnPaletteEnd(uint64_t, uint64_t) {}

void OnScanLine(const uint8_t* row, uint64_t user1, uint64_t) {
    Collector& c = Collector::From(user1);
    ++c.callsThisRead;
    Recording(c, [&] { c.AddRow(row); });
}

void OnScanLineMasked(const uint8_t* row, const uint8_t* mask, int32_t form, uint64_t user1,
                      uint64_t) {
    Collector& c = Collector::From(user1);
    ++c.callsThisRead;
    Recording(c, [&] {
        c.AddRow(row);
        if (!c.image->header) {
            return;
        }
        DecodedImage& image = *c.image;
        if (image.maskRowCount == 0 && image.header->bitmapHeight != 0) {
            // Masked rows come for the whole bitmap or not at all: room for all of them at once.
            const uint64_t expected = uint64_t{image.maskRowBytes} * image.header->bitmapHeight;
            if (expected <= (uint64_t{1} << 30)) {
                image.mask.reserve(static_cast<std::size_t>(expected));
                image.maskForms.reserve(image.header->bitmapHeight);
            }
        }
        if (mask != nullptr) {
            image.mask.insert(image.mask.end(), mask, mask + image.maskRowBytes);
        } else {
            image.mask.resize(image.mask.size() + image.maskRowBytes);
        }
        ++image.maskRowCount;
        image.maskForms.push_back(form);
    });
}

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
NeldStatus Guarded(DecodedImage& image, Fn&& fn) {
    NeldStatus status = 0;
    std::optional<int32_t> code = CallWithBailOut([&] { status = fn(); });
    if (code && !image.bailOut) {
        image.bailOut = code;
    }
    return status;
}

} // namespace

void DecodedImage::Clear() {
    // Every field but the buffers is reset by assignment from a fresh record; the buffers are
    // moved out first and cleared, so that their capacity survives.
    std::vector<int32_t> keptSectionTypes = std::move(sectionTypes);
    std::vector<std::array<uint8_t, 3>> keptPalette = std::move(palette);
    std::vector<int32_t> keptErrors = std::move(errors);
    std::vector<uint8_t> keptPixels = std::move(pixels);
    std::vector<uint8_t> keptMask = std::move(mask);
    std::vector<int32_t> keptMaskForms = std::move(maskForms);
    *this = DecodedImage{};
    auto restore = [](auto& field, auto& kept) {
        kept.clear();
        field = std::move(kept);
    };
    restore(sectionTypes, keptSectionTypes);
    restore(palette, keptPalette);
    restore(errors, keptErrors);
    restore(pixels, keptPixels);
    restore(mask, keptMask);
    restore(maskForms, keptMaskForms);
}

std::span<const uint8_t> DecodedImage::Row(uint32_t r) const {
    return std::span(pixels).subspan(std::size_t{r} * rowBytes, rowBytes);
}

std::span<const uint8_t> DecodedImage::MaskRow(uint32_t r) const {
    return std::span(mask).subspan(std::size_t{r} * maskRowBytes, maskRowBytes);
}

bool DecodedImage::ok() const {
    return !bailOut && !outOfMemory && openStatus == 0 && sectionStatus == 0 && readStatus == 0 &&
           complete;
}

std::string DecodedImage::Failure() const {
    if (bailOut) {
        return "the filter bailed out with code " + std::to_string(*bailOut);
    }
    if (outOfMemory) {
        return "the host ran out of memory for the rows after " + std::to_string(rowCount) +
               " rows";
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
    // By name: the host library's run path holds the filter's folder, in the build tree and
    // where both are installed, so an installed host never reaches into a build tree.
    return NELD_FILTER_NAME;
}

DecodedImage Filter::DecodeImage(HostIO* stream, const DecodeOptions& options) const {
    DecodedImage image;
    DecodeImage(stream, image, options);
    return image;
}

void Filter::DecodeImage(HostIO* stream, DecodedImage& image, const DecodeOptions& options) const {
    image.Clear();
    Collector collector{&image, &options};
    const NeldEntryTable& f = entries_;

    FilterProc* proc = nullptr;
    Guarded(image, [&] {
        proc = f.allocProc();
        return NeldStatus{0};
    });
    if (proc == nullptr) {
        image.openStatus = NeldErrMemory;
        return;
    }
    InstallRoutines(f, proc);
    f.setUser(reinterpret_cast<uint64_t>(&collector), 0, proc);

    FileInfo fileInfo{};
    image.openStatus =
        Guarded(image, [&] { return f.streamOpen(stream, options.fileKind, 0, &fileInfo, proc); });
    if (image.openStatus == 0 && !image.bailOut) {
        image.sectionStatus = Guarded(image, [&] { return f.streamSection(stream, proc); });
        while (image.sectionStatus == 0 && !image.bailOut && !image.complete &&
               !image.outOfMemory && image.readCalls < options.maxReadCalls) {
            collector.callsThisRead = 0;
            image.readStatus = Guarded(image, [&] { return f.streamRead(stream, proc); });
            ++image.readCalls;
            // A read that delivers nothing and ends nothing would be asked again forever.
            if (image.readStatus != 0 || image.bailOut || collector.callsThisRead == 0) {
                break;
            }
            if (options.savePosition && !image.complete) {
                uint8_t save[SaveDataSize];
                Guarded(image, [&] { return f.streamTell(stream, proc); });
                f.getData(save, proc);
                f.setData(save, proc);
                Guarded(image, [&] { return f.streamSeek(stream, proc); });
            }
        }
        // A failed set-up is closed too: the close releases whatever it left.
        image.closeStatus = Guarded(image, [&] { return f.streamClose(stream, proc); });
    }
    Guarded(image, [&] {
        f.freeProc(proc);
        return NeldStatus{0};
    });
}

} // namespace neld::host
