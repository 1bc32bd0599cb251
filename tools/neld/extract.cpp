#include "tools/neld/extract.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "host/jasper/limits.h"
#include "host/pdf/document.h"
#include "tools/neld/index_page.h"
#include "tools/neld/processor_share.h"
#include "tools/neld/run_progress.h"
#include "tools/neld/runner.h"
#include "tools/neld/temporary_file.h"

namespace neld::tool {
namespace {

namespace fs = std::filesystem;
using host::PreparedImage;
using host::pdf::Document;
using host::pdf::ImageSummary;

std::string PngName(const ImageSummary& s) {
    char name[64];
    std::snprintf(name, sizeof name, "p%03d-%03d.png", s.page, s.number);
    return name;
}

// A document opened for extraction: its images on the chosen pages, or why it cannot be read.
struct OpenedSource {
    std::unique_ptr<Document> document;
    std::vector<ImageSummary> images;
    std::string failure;
    std::string repairs; // a damaged file read all the same: how
    bool nothingFound = false;
    // Its pages are yet to be scanned, by the pool's threads at once (see ExtractPool).
    bool scanApart = false;
};

// What the images found and qpdf's warnings make of the document.
void Conclude(OpenedSource& opened, const ExtractSettings& settings,
              const std::vector<std::string>& warnings) {
    for (const auto& s : opened.document->images()) {
        if (PageChosen(s.page, settings.firstPage, settings.lastPage)) {
            opened.images.push_back(s);
        }
    }
    if (std::any_of(warnings.begin(), warnings.end(), TellsOfOutOfMemory)) {
        throw std::bad_alloc(); // no damage of the file's: this run's failure
    }
    if (!warnings.empty()) {
        opened.repairs = "damaged, read with " + std::to_string(warnings.size()) + " repair" +
                         (warnings.size() == 1 ? "" : "s") + "; first: " + warnings.front();
    }
    if (std::string problem = opened.document->pageTreeProblem(); !problem.empty()) {
        if (TellsOfOutOfMemory(problem)) {
            throw std::bad_alloc();
        }
        if (opened.document->images().empty()) {
            opened.failure = problem + ", and it holds no image";
            opened.nothingFound = true;
        } else {
            opened.repairs = problem + "; every image of the file is taken, numbered as page 0" +
                             (opened.repairs.empty() ? "" : "; " + opened.repairs);
        }
    }
}

// With `mayScanApart`, a document of several pages read without a warning is left with its
// pages unscanned, for the pool to scan them on several threads.
OpenedSource ReadSource(const Source& source, const ExtractSettings& settings, bool mayScanApart) {
    OpenedSource opened;
    if (!source.clash.empty()) {
        opened.failure = source.clash;
        return opened;
    }
    if (auto failure = FailureOf([&] {
            opened.document = Document::Open(source.file.string(), host::pdf::PageScan::Later);
        })) {
        opened.failure = "cannot read the file: " + *failure;
        return opened;
    }
    // A document done again after its writer died (a lost worker, a killed run) starts by
    // clearing that writer's temporary files.
    RemoveLeftoverTemporaries(settings.outputRoot / source.outputDir);
    std::vector<std::string> warnings = opened.document->warnings();
    if (mayScanApart && warnings.empty() && opened.document->pageTreeProblem().empty() &&
        opened.document->pageCount() > 1) {
        opened.scanApart = true;
        return opened;
    }
    opened.document->ScanPages(1, opened.document->pageCount());
    for (std::string& w : opened.document->warnings()) {
        warnings.push_back(std::move(w));
    }
    Conclude(opened, settings, warnings);
    return opened;
}

// Never throws: whatever fails while the document is read (memory running out included) is the
// document's failure.
OpenedSource OpenSource(const Source& source, const ExtractSettings& settings,
                        bool mayScanApart = false) {
    OpenedSource opened;
    if (auto failure = FailureOf([&] { opened = ReadSource(source, settings, mayScanApart); })) {
        opened = OpenedSource{};
        opened.failure = std::move(*failure);
    }
    return opened;
}

ImageRecord Describe(const Source& source, const ImageSummary& s) {
    ImageRecord r;
    r.document = source.name;
    r.page = s.page;
    r.number = s.number;
    r.object = s.object;
    r.type = s.type;
    r.width = s.width;
    r.height = s.height;
    r.colour = s.colour;
    r.components = s.components;
    r.bits = s.bits;
    r.encoding = s.encoding;
    r.mask = s.mask;
    return r;
}

void Fail(ImageRecord& record, std::string reason) {
    record.status = "failed";
    record.reason = std::move(reason);
    record.output.clear();
}

std::string PathTaken(const ImageOutcome& r) {
    std::string path = r.announced;
    if (!r.conversions.empty()) {
        path += "; host: " + r.conversions;
    }
    if (!r.jbig2Paths.empty()) {
        path += "; JBIG2 " + r.jbig2Paths;
    }
    return path;
}

using Memory = std::optional<MemoryBudget::Reservation>;

// `png` says how it is compressed; `reserveFrom`, when given, is the budget its memory is waited
// for from (otherwise the caller holds what it needs).
void WriteImage(std::unique_ptr<PreparedImage> prepared, const PngSettings& png,
                MemoryBudget* reserveFrom, const host::Filter& filter, const Source& source,
                const ExtractSettings& settings, ImageRecord& record) {
    ImageSummary named;
    named.page = record.page;
    named.number = record.number;
    const fs::path relative = source.outputDir / PngName(named);
    const fs::path target = settings.outputRoot / relative;
    fs::create_directories(target.parent_path());
    const PngOutput output{target, png, settings.replace, reserveFrom};
    ImageOutcome r = RunToPng(std::move(prepared), filter, output);
    record.path = PathTaken(r);
    if (!r.ok) {
        Fail(record, r.reason);
        return;
    }
    record.output = relative.generic_string();
    record.status = r.warning.empty() ? "ok" : "warning";
    record.reason = r.warning;
}

// Never throws: a failure, of whatever kind, is the image's. See WriteImage.
void DecodeAndWrite(std::unique_ptr<PreparedImage> prepared, const PngSettings& png,
                    MemoryBudget* reserveFrom, const host::Filter& filter, const Source& source,
                    const ExtractSettings& settings, ImageRecord& record) {
    if (auto failure = FailureOf([&] {
            WriteImage(std::move(prepared), png, reserveFrom, filter, source, settings, record);
        })) {
        Fail(record, std::move(*failure));
    }
}

// What an image may hold, judged from its dictionary before it is read: its samples at their
// depth, and a soft mask or image mask taken to be of the image's size at 8 bits.
DecodeNeed EstimateOf(const ImageSummary& s, unsigned pngThreads) {
    DescriptorA d{};
    d.width = s.width;
    d.height = s.height;
    d.bitsPerComponent = static_cast<uint16_t>(std::clamp(s.bits, 1, 16));
    d.componentCount = static_cast<uint16_t>(std::clamp(s.components, 1, 32));
    d.imageEncoding = s.encoding == "jpx"     ? EncodingJpx
                      : s.encoding == "jbig2" ? EncodingJbig2
                                              : EncodingRaw3;
    if (s.mask == "smask" || s.mask == "mask") {
        d.maskWidth = s.width;
        d.maskHeight = s.height;
        d.maskBitsPerComponent = 8;
        d.maskComponentCount = 1;
        d.maskEncoding = EncodingRaw3;
    }
    return NeedOf(HoldingOf(d), pngThreads);
}

// Prepares one image, by its number or its objects; a failure, of whatever kind, is the image's.
template <typename Found>
std::unique_ptr<PreparedImage> Prepare(Document& document, const Found& found,
                                       ImageRecord& record) {
    std::unique_ptr<PreparedImage> prepared;
    if (auto failure = FailureOf([&] { prepared = PrepareImage(document, found); })) {
        Fail(record, *failure);
    }
    return prepared;
}

DocumentLines Close(const Source& source, const ExtractSettings& settings,
                    const OpenedSource& opened, std::vector<ImageRecord> records) {
    DocumentLines lines;
    lines.document.document = source.name;
    lines.document.pages = settings.Pages();
    lines.document.images = static_cast<int>(records.size());
    for (const auto& r : records) {
        lines.document.failed += r.status == "failed" ? 1 : 0;
    }
    if (!opened.failure.empty()) {
        lines.document.status = "failed";
        lines.document.reason = opened.failure;
        lines.nothingFound = opened.nothingFound;
    } else if (lines.document.failed != 0 && lines.document.failed == lines.document.images) {
        lines.document.status = "failed";
        lines.document.reason = "none of its " + std::to_string(lines.document.images) +
                                " images could be decoded; the first: " + records.front().reason;
    } else {
        lines.document.status = lines.document.failed == 0 ? "ok" : "partial";
        lines.document.reason = opened.repairs;
    }
    lines.images = std::move(records);
    return lines;
}

// The command's pool: every thread decodes prepared images when there are any, and otherwise
// scans pages of a document, prepares the next images of a document's reading no other thread
// is using (qpdf's objects are used by one thread at a time), or opens the next document.
// Documents in flight and prepared images waiting are both bounded by the number of jobs.
//
// A document of several pages opened without a warning is read by several threads at once,
// each on a reading of its own (one qpdf object over the file): they take its pages in turn,
// one at a time, and each image is prepared by the reading that found it. The images are
// numbered in page order once every page is scanned, so names and bytes are those of one
// thread. Should a page's scan warn of anything, the document is read again as one thread
// reads it, and that is what counts: the repairs told are those of one reading.
//
// Memory: an image reserves an estimate from its dictionary before it is prepared, without
// waiting (a thread that cannot have it does other work or waits for an image to finish);
// once prepared, the reservation becomes what the image needs, and goes with it through the
// queue into its decode. An image whose need does not fit then gives its reservation back
// and waits in the queue, nothing new being prepared meanwhile, until it fits. So no thread
// ever waits for memory that waiting images hold, and they all count. An image is reserved for
// one PNG thread; the threads it is written on are its share of the processors among the
// threads at work, as far as its reservation can grow to hold them. Each image's work has
// its own handler; what fails outside one (the pool's own bookkeeping, a document's closing lines,
// when memory runs out) ends the run: the other threads stop after the image in their hands,
// and Run throws it once they have. When the process ends with the run, the documents done with
// after the last one was opened (at most those in flight) are left to its end.
class ExtractPool {
public:
    using DocumentDone = std::function<void(const Source&, DocumentLines)>;

    ExtractPool(std::vector<const Source*> sources, const ExtractSettings& settings,
                const host::Filter& filter, unsigned jobs, bool processEnds, RunProgress& progress,
                DocumentDone done)
        : sources_(std::move(sources)), settings_(settings), filter_(filter), jobs_(jobs),
          processEnds_(processEnds), progress_(progress), done_(std::move(done)),
          budget_(settings.budget != nullptr ? *settings.budget : unbounded_),
          readingsBudget_(settings.readings != nullptr ? *settings.readings : unbounded_),
          processors_(host::AvailableProcessors()) {}

    void Run() {
        std::vector<std::thread> threads;
        threads.reserve(jobs_ - 1);
        for (unsigned j = 1; j < jobs_; ++j) {
            // A thread that cannot be started leaves its share to the others.
            try {
                threads.emplace_back([this] { Work(); });
            } catch (const std::exception&) {
                break;
            }
        }
        Work();
        for (auto& t : threads) {
            t.join();
        }
        if (abandoned_) {
            std::rethrow_exception(abandoned_);
        }
    }

private:
    // One reading of a document's file, used by one thread at a time (`busy`).
    struct Reading {
        std::unique_ptr<Document> document; // the first reading's from the open; others' from
                                            // their first scan, null when that failed
        Memory memory;                      // what it may hold, from the readings' share
        bool busy = false;
        bool scanned = false;          // it takes no more pages
        std::vector<size_t> toPrepare; // its images, as indices into the document's
        size_t nextToPrepare = 0;      // into toPrepare
    };
    // What the scan of one page found: images [first, first + count) of `reading`.
    struct PageFound {
        size_t reading = 0;
        size_t first = 0;
        size_t count = 0;
    };
    struct InFlight {
        const Source* source = nullptr;
        OpenedSource opened;
        std::vector<ImageRecord> records;
        std::vector<Reading> readings;
        // Each image's reading that found it, its number there, and its objects when another
        // reading may prepare it.
        std::vector<size_t> finders;
        std::vector<int> numbers;
        std::vector<std::optional<host::pdf::ImageObjects>> objects;
        // While its pages are scanned apart: the next page to hand out, each page's images,
        // whether a scan warned of anything, and the readings counted beyond the first.
        bool scanning = false;
        int nextPage = 1;
        std::vector<PageFound> pages;
        bool scanWarned = false;
        size_t extraReadings = 0;
        uint64_t readingBytes = 0; // what one reading of its file may hold
        size_t finished = 0;
    };
    struct Job {
        InFlight* document;
        size_t index;
        std::unique_ptr<PreparedImage> prepared;
        MemoryBudget::Reservation memory;
        uint64_t need; // what it may hold on one PNG thread; while `memory` holds less, it waits
    };

    size_t QueueCapacity() const { return 2 * static_cast<size_t>(jobs_); }
    size_t OpenLimit() const { return static_cast<size_t>(jobs_) + 1; }
    // Readings beyond each document's first, over all documents in flight: each holds qpdf's
    // objects of the pages it read and a block cache of the file.
    size_t ExtraReadingLimit() const { return 2 * static_cast<size_t>(jobs_); }

    bool ShortOfMemory() const {
        return std::any_of(queue_.begin(), queue_.end(),
                           [](const Job& j) { return j.memory.bytes() < j.need; });
    }

    // The first waiting job whose memory is reserved, or can be now.
    std::optional<Job> TakeRunnable() {
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (it->memory.bytes() >= it->need || it->memory.Resize(it->need)) {
                Job job = std::move(*it);
                queue_.erase(it);
                return job;
            }
        }
        return std::nullopt;
    }

    // The estimate for the next image `r` of `d` prepares, when there is one and it fits now.
    Memory ReserveNext(const InFlight& d, const Reading& r) {
        if (queue_.size() >= QueueCapacity() || r.nextToPrepare >= r.toPrepare.size() ||
            ShortOfMemory()) {
            return std::nullopt;
        }
        const ImageSummary& next = d.opened.images[r.toPrepare[r.nextToPrepare]];
        return budget_.TryReserve(EstimateOf(next, 1).bytes);
    }

    // A reading no thread is using whose next image may be prepared now, with its estimate.
    std::tuple<InFlight*, Reading*, Memory> Preparable() {
        for (auto& d : inFlight_) {
            if (d.scanning) {
                continue;
            }
            for (auto& r : d.readings) {
                if (!r.busy) {
                    if (Memory memory = ReserveNext(d, r)) {
                        return {&d, &r, std::move(memory)};
                    }
                }
            }
        }
        return {nullptr, nullptr, std::nullopt};
    }

    // A reading no thread is using of a document with pages left to scan.
    std::pair<InFlight*, Reading*> Scannable() {
        for (auto& d : inFlight_) {
            if (!d.scanning || d.scanWarned || d.nextPage > static_cast<int>(d.pages.size())) {
                continue;
            }
            for (auto& r : d.readings) {
                if (!r.busy && !r.scanned) {
                    return {&d, &r};
                }
            }
        }
        return {nullptr, nullptr};
    }

    void Work() {
        try {
            Serve();
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!abandoned_) {
                abandoned_ = std::current_exception();
            }
            changed_.notify_all();
        }
    }

    void Serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (abandoned_) {
                return;
            } else if (std::optional<Job> job = TakeRunnable()) {
                lock.unlock();
                changed_.notify_one(); // room in the queue for a preparer
                InFlight* d = job->document;
                const bool failed = Write(*job);
                job.reset(); // its memory goes back before the others hear of it
                progress_.ImageDone(failed);
                lock.lock();
                ImageFinished(d, lock);
            } else if (auto [scanned, reading] = Scannable(); scanned != nullptr) {
                const ProcessorShare::Seat seat = processors_.Take();
                ScanSome(scanned, reading, lock);
            } else if (auto [d, r, memory] = Preparable(); d != nullptr) {
                const ProcessorShare::Seat seat = processors_.Take();
                PrepareSome(d, r, std::move(*memory), lock);
            } else if (Memory firstReading = ReserveOpening(); firstReading) {
                const Source* source = sources_[next_++];
                ++opening_;
                lock.unlock();
                const ProcessorShare::Seat seat = processors_.Take();
                InFlight opened;
                opened.source = source;
                opened.readingBytes = firstReading->bytes();
                opened.opened = OpenSource(*source, settings_, jobs_ > 1);
                lock.lock();
                --opening_;
                inFlight_.push_back(std::move(opened));
                Begin(inFlight_.back(), std::move(*firstReading), lock);
                changed_.notify_all();
            } else if (next_ == sources_.size() && opening_ == 0 && inFlight_.empty()) {
                changed_.notify_all();
                return;
            } else {
                changed_.wait(lock);
            }
        }
    }

    // The reading of the next document to open, when one may be opened now: its estimate, as
    // much of it as the readings' share holds at most, when it fits beside the documents open.
    // A document that does not fit waits for one to close; with none open, it always fits.
    Memory ReserveOpening() {
        if (next_ >= sources_.size() || inFlight_.size() + opening_ >= OpenLimit()) {
            return std::nullopt;
        }
        std::error_code ec;
        const uintmax_t size = std::filesystem::file_size(sources_[next_]->file, ec);
        return readingsBudget_.TryReserve(ReadingHolding(ec ? 0 : size));
    }

    // A document just opened with its first reading's memory: its pages handed out to
    // readings, or its images to its one. It is read on as many more threads as the readings'
    // share holds now.
    void Begin(InFlight& d, MemoryBudget::Reservation firstReading,
               std::unique_lock<std::mutex>& lock) {
        d.readings.emplace_back();
        d.readings.front().document = std::move(d.opened.document);
        d.readings.front().memory = std::move(firstReading);
        if (d.opened.scanApart) {
            const int pages = d.readings.front().document->pageCount();
            const size_t most =
                std::min({static_cast<size_t>(jobs_) - 1, static_cast<size_t>(pages) - 1,
                          ExtraReadingLimit() - extraReadings_});
            std::vector<Memory> extras;
            while (extras.size() < most) {
                Memory memory = readingsBudget_.TryReserve(d.readingBytes);
                if (!memory) {
                    break;
                }
                extras.push_back(std::move(memory));
            }
            const size_t extra = extras.size();
            extraReadings_ += extra;
            d.extraReadings = extra;
            d.readings.resize(1 + extra);
            for (size_t i = 0; i < extra; ++i) {
                d.readings[1 + i].memory = std::move(extras[i]);
            }
            d.pages.resize(static_cast<size_t>(pages));
            d.scanning = true;
            return;
        }
        NumberAsOpened(d);
        MaybeClose(&d, lock);
    }

    // The images of a document read by one reading, as it numbered them.
    void NumberAsOpened(InFlight& d) {
        Number(d, [&](auto&& take) {
            for (const ImageSummary& s : d.opened.images) {
                take(0, s, s.number);
            }
        });
    }

    // Lists the document's images as `each(take)` hands them over: take(reading, summary,
    // its number in the reading's document), in page order and already chosen by page.
    template <typename Each>
    void Number(InFlight& d, Each&& each) {
        std::vector<ImageSummary> images;
        each([&](size_t reading, const ImageSummary& s, int number) {
            d.finders.push_back(reading);
            d.numbers.push_back(number);
            d.objects.push_back(d.readings.size() > 1
                                    ? d.readings[reading].document->ObjectsOf(number)
                                    : std::nullopt);
            images.push_back(s);
        });
        ShareOut(d);
        d.opened.images = std::move(images);
        for (const auto& s : d.opened.images) {
            d.records.push_back(Describe(*d.source, s));
        }
    }

    // Which reading prepares each image: the one that found it, or, for an image any reading can
    // find by its objects, the readings in turn, a run of such images each, so that the images
    // of one page (a page of many, say) are prepared on every reading at once.
    static void ShareOut(InFlight& d) {
        std::vector<size_t> open;
        for (size_t r = 0; r < d.readings.size(); ++r) {
            if (d.readings[r].document) {
                open.push_back(r);
            }
        }
        const size_t portable = static_cast<size_t>(
            std::count_if(d.objects.begin(), d.objects.end(), [](const auto& o) { return o; }));
        const size_t run = open.empty() ? 1 : (portable + open.size() - 1) / open.size();
        size_t shared = 0;
        for (size_t i = 0; i < d.finders.size(); ++i) {
            const size_t reading = d.objects[i] ? open[shared++ / run] : d.finders[i];
            d.readings[reading].toPrepare.push_back(i);
        }
    }

    // Scans pages of `d` with reading `r` as long as there are pages to hand out, its lock
    // released while each is read. The last reading to finish numbers the images.
    void ScanSome(InFlight* d, Reading* r, std::unique_lock<std::mutex>& lock) {
        r->busy = true;
        if (!r->document) {
            const Document& first = *d->readings.front().document;
            lock.unlock();
            std::unique_ptr<Document> document;
            const bool opened = !FailureOf([&] { document = first.Reopen(); });
            // The file read as the first reading read it, or not at all: the others take its
            // pages then.
            const bool usable = opened && document->warnings().empty() &&
                                document->pageCount() == static_cast<int>(d->pages.size());
            lock.lock();
            if (usable) {
                r->document = std::move(document);
            } else {
                r->scanned = true;
                r->memory.reset();
            }
        }
        while (r->document && !d->scanWarned && d->nextPage <= static_cast<int>(d->pages.size())) {
            const int page = d->nextPage++;
            Document& document = *r->document;
            lock.unlock();
            const size_t before = document.images().size();
            const bool clean =
                !FailureOf([&] { document.ScanPages(page, page); }) && document.warnings().empty();
            const size_t after = document.images().size();
            lock.lock();
            if (!clean) {
                d->scanWarned = true;
            }
            const auto reading = static_cast<size_t>(r - d->readings.data());
            d->pages[static_cast<size_t>(page) - 1] = PageFound{reading, before, after - before};
        }
        r->scanned = true;
        r->busy = false;
        if (d->scanWarned || d->nextPage > static_cast<int>(d->pages.size())) {
            // Readings not yet started take no pages now.
            for (auto& other : d->readings) {
                other.scanned = other.scanned || !other.busy;
            }
        }
        if (std::all_of(d->readings.begin(), d->readings.end(),
                        [](const Reading& other) { return other.scanned; })) {
            // No other thread is at this document now (it is still `scanning`): it is ours to
            // finish without the lock.
            const bool lastOnes = processEnds_ && next_ == sources_.size();
            lock.unlock();
            FinishScan(*d, lastOnes);
            lock.lock();
            d->scanning = false;
            MaybeClose(d, lock);
        }
        changed_.notify_all();
    }

    // Numbers the images of a document scanned apart, or, when a scan warned, reads it again
    // as one thread does.
    void FinishScan(InFlight& d, bool lastOnes) {
        if (d.scanWarned) {
            std::vector<Reading> readings = std::move(d.readings);
            d.readings.clear();
            Memory first = std::exchange(readings.front().memory, std::nullopt);
            for (auto& r : readings) {
                Release(r, lastOnes);
            }
            d.opened = OpenSource(*d.source, settings_);
            d.readings.emplace_back();
            d.readings.front().document = std::move(d.opened.document);
            d.readings.front().memory = std::move(first);
            NumberAsOpened(d);
            return;
        }
        Number(d, [&](auto&& take) {
            int number = 0;
            for (const PageFound& page : d.pages) {
                const auto& found = d.readings[page.reading].document->images();
                for (size_t i = page.first; i < page.first + page.count; ++i) {
                    ImageSummary s = found[i];
                    s.number = number++;
                    if (PageChosen(s.page, settings_.firstPage, settings_.lastPage)) {
                        take(page.reading, s, found[i].number);
                    }
                }
            }
        });
        // Readings that found nothing to prepare are done with.
        for (auto& r : d.readings) {
            if (r.toPrepare.empty()) {
                Release(r, lastOnes);
            }
        }
    }

    // A reading done with, its memory back: its document left to the process's end when that
    // is near.
    static void Release(Reading& r, bool lastOnes) {
        if (lastOnes && r.document) {
            KeepUntilExit(std::move(r.document));
        }
        r.document.reset();
        r.memory.reset();
    }

    // The PNG threads an image being written may have: its writer's share of the processors, as
    // far as its reservation can grow to hold them. Asked again as each band is compressed, so
    // that an image's threads grow back as others finish.
    struct PngThreads {
        MemoryBudget::Reservation& memory;
        const ImageHolding holding; // a copy: the image is let go before its last band
        const ProcessorShare::Seat& seat;

        unsigned operator()(unsigned threads) const {
            return GrowPngThreads(memory, holding, threads, seat.Threads());
        }
    };

    // Decodes and writes the job's image; whether it failed. OpenJPEG decodes it on the share
    // of the processors it starts with.
    bool Write(Job& job) {
        const ProcessorShare::Seat seat = processors_.Take();
        const host::JasperThreadsHere jpx(seat.Threads());
        const PngThreads threads{job.memory, HoldingOf(*job.prepared), seat};
        const PngSettings png{settings_.compression, threads(1), std::ref(threads)};
        ImageRecord& record = job.document->records[job.index];
        DecodeAndWrite(std::move(job.prepared), png, nullptr, filter_, *job.document->source,
                       settings_, record);
        return record.status == "failed";
    }

    // Prepares the next images of reading `r` while the queue has room and their estimates fit,
    // the lock released while each is read; `memory` is the first one's estimate.
    void PrepareSome(InFlight* d, Reading* r, MemoryBudget::Reservation memory,
                     std::unique_lock<std::mutex>& lock) {
        r->busy = true;
        for (Memory next = std::move(memory); next; next = ReserveNext(*d, *r)) {
            const size_t index = r->toPrepare[r->nextToPrepare++];
            lock.unlock();
            std::optional<Job> job = PrepareJob(d, *r, index, std::move(*next));
            if (!job) {
                progress_.ImageDone(true);
            }
            lock.lock();
            if (job) {
                queue_.push_back(std::move(*job));
                changed_.notify_one();
            } else {
                ++d->finished;
            }
        }
        r->busy = false;
        MaybeClose(d, lock);
        changed_.notify_one(); // the reading is free, or the document closed
    }

    // The image prepared, its reservation made what it needs (or given back, to wait); nothing
    // when it fails, as the image's failure.
    std::optional<Job> PrepareJob(InFlight* d, Reading& r, size_t index,
                                  MemoryBudget::Reservation memory) {
        ImageRecord& record = d->records[index];
        const ImageSummary& summary = d->opened.images[index];
        // CCITT data is decoded whole as the image is prepared: one whose dictionary already
        // says it cannot fit is refused before that decoding.
        if (summary.encoding == "ccitt") {
            if (auto refusal = budget_.Refusal(EstimateOf(summary, 1))) {
                Fail(record, std::move(*refusal));
                return std::nullopt;
            }
        }
        const bool found = &r == &d->readings[d->finders[index]];
        std::unique_ptr<PreparedImage> prepared =
            found ? Prepare(*r.document, d->numbers[index], record)
                  : Prepare(*r.document, *d->objects[index], record);
        if (!prepared) {
            return std::nullopt;
        }
        const DecodeNeed need = NeedOf(HoldingOf(*prepared), 1);
        if (auto refusal = budget_.Refusal(need)) {
            Fail(record, std::move(*refusal));
            return std::nullopt;
        }
        if (!memory.Resize(need.bytes)) {
            memory.Resize(0);
        }
        return Job{d, index, std::move(prepared), std::move(memory), need.bytes};
    }

    // Its memory back, one waiting thread may start what that lets run; it wakes the next as
    // it takes its work, so no more threads wake than find work.
    void ImageFinished(InFlight* d, std::unique_lock<std::mutex>& lock) {
        ++d->finished;
        MaybeClose(d, lock);
        changed_.notify_one();
    }

    // A document whose every image is done leaves the pool; its lines go out without the lock.
    void MaybeClose(InFlight* d, std::unique_lock<std::mutex>& lock) {
        if (d->scanning || d->finished < d->opened.images.size() ||
            std::any_of(d->readings.begin(), d->readings.end(),
                        [](const Reading& r) { return r.busy; })) {
            return;
        }
        auto it = std::find_if(inFlight_.begin(), inFlight_.end(),
                               [d](const InFlight& f) { return &f == d; });
        InFlight closing = std::move(*it);
        inFlight_.erase(it);
        extraReadings_ -= closing.extraReadings;
        const bool lastOnes = processEnds_ && next_ == sources_.size();
        lock.unlock();
        DocumentLines lines =
            Close(*closing.source, settings_, closing.opened, std::move(closing.records));
        for (auto& r : closing.readings) {
            Release(r, lastOnes);
        }
        done_(*closing.source, std::move(lines));
        progress_.DocumentDone();
        lock.lock();
        changed_.notify_all(); // its readings' share may let the next document open
    }

    std::vector<const Source*> sources_;
    const ExtractSettings& settings_;
    const host::Filter& filter_;
    unsigned jobs_;
    bool processEnds_;
    RunProgress& progress_;
    DocumentDone done_;

    MemoryBudget unbounded_{UINT64_MAX};
    MemoryBudget& budget_;
    MemoryBudget& readingsBudget_;
    ProcessorShare processors_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    std::list<InFlight> inFlight_; // a list, so that jobs may point into it
    size_t next_ = 0;
    size_t opening_ = 0;
    size_t extraReadings_ = 0;
    std::exception_ptr abandoned_; // what ended the run
};

} // namespace

std::string ExtractSettings::Pages() const {
    if (firstPage == 1 && !lastPage) {
        return "all";
    }
    return std::to_string(firstPage) + "-" + (lastPage ? std::to_string(*lastPage) : "");
}

DocumentLines ExtractDocument(const Source& source, const ExtractSettings& settings,
                              const host::Filter& filter) {
    OpenedSource opened = OpenSource(source, settings);
    std::vector<ImageRecord> records;
    for (const auto& s : opened.images) {
        ImageRecord record = Describe(source, s);
        if (auto prepared = Prepare(*opened.document, s.number, record)) {
            DecodeAndWrite(std::move(prepared),
                           PngSettings{settings.compression, settings.threadsPerImage},
                           settings.budget, filter, source, settings, record);
        }
        records.push_back(std::move(record));
    }
    return Close(source, settings, opened, std::move(records));
}

int RunExtractSources(const Options& o, std::ostream& out, std::ostream& err, bool terminal) {
    const std::vector<Source> sources = FindSources(o.inputs);
    std::error_code ec;
    fs::create_directories(o.output, ec);
    if (ec || !fs::is_directory(o.output)) {
        err << "neld: cannot make the folder " << o.output << ": " << ec.message() << "\n";
        return 2;
    }
    std::unique_ptr<host::Filter> filter;
    try {
        filter = std::make_unique<host::Filter>();
    } catch (std::exception& e) {
        err << "neld: " << WordsOf(e) << "\n";
        return 2;
    }
    const fs::path manifestPath = fs::path(o.output) / kManifestName;
    const ManifestContents earlier = ManifestContents::Load(manifestPath);
    const uint64_t readingsShare = ReadingsShare(o.maxMemory);
    MemoryBudget budget(o.maxMemory - readingsShare, o.maxMemory);
    MemoryBudget readings(readingsShare);
    host::LimitJasperSamples(o.maxMemory / sizeof(int32_t));
    // OpenJPEG's threads for what is decoded outside the pool's images: the jobs' share of the
    // processors. The pool gives each image its own share as it starts.
    const unsigned threadsPerImage =
        std::max(1U, host::AvailableProcessors() / std::max(1U, o.jobs));
    host::SetJasperThreads(threadsPerImage);
    const ExtractSettings settings{o.output, o.firstPage, o.lastPage,      o.compression,
                                   o.force,  &budget,     threadsPerImage, &readings};
    std::vector<const Source*> todo;
    std::vector<std::string> redo;
    for (const auto& s : sources) {
        if (o.force || !earlier.IsDone(s.name, settings.Pages())) {
            todo.push_back(&s);
            redo.push_back(s.name);
        }
    }
    std::unique_ptr<ManifestWriter> manifest;
    try {
        manifest = std::make_unique<ManifestWriter>(manifestPath, earlier.LinesExcept(redo));
    } catch (std::exception& e) {
        err << "neld: " << WordsOf(e) << "\n";
        return 2;
    }

    RunProgress progress(err, todo.size(), o.progress.value_or(terminal));
    std::mutex reportMutex;
    size_t images = 0, imagesFailed = 0, documentsUnreadable = 0, documentsEmpty = 0;
    bool manifestFailed = false;
    auto documentDone = [&](const Source& source, DocumentLines lines) {
        try {
            manifest->Append(lines);
        } catch (std::exception& e) {
            std::lock_guard lock(reportMutex);
            if (!manifestFailed) {
                err << "neld: " << WordsOf(e) << "\n";
            }
            manifestFailed = true;
        }
        std::lock_guard lock(reportMutex);
        const std::string prefix = "neld: " + source.file.string() + ": ";
        if (lines.nothingFound) {
            ++documentsEmpty;
            err << prefix << lines.document.reason << "\n";
        } else if (lines.document.status == "failed" && lines.images.empty()) {
            ++documentsUnreadable;
            err << prefix << lines.document.reason << "\n";
        } else if (lines.document.status != "failed" && !lines.document.reason.empty()) {
            err << prefix << lines.document.reason << "\n";
        }
        for (const auto& r : lines.images) {
            ++images;
            const std::string where = prefix + "page " + std::to_string(r.page) + ", image " +
                                      std::to_string(r.number) + ": ";
            if (r.status == "failed") {
                ++imagesFailed;
                err << where << r.reason << "\n";
            } else if (r.status == "warning") {
                err << where << "warning: " << r.reason << "\n";
            }
        }
    };
    ExtractPool pool(todo, settings, *filter, std::max(1U, o.jobs), o.processEnds, progress,
                     documentDone);
    pool.Run();
    progress.Finish();

    const bool single = sources.size() == 1 && sources.front().outputDir.empty();
    const size_t skipped = sources.size() - todo.size();
    if (single && skipped == 0) {
        if (documentsUnreadable != 0) {
            return 2;
        }
        out << "neld: " << sources.front().file.string() << ": ";
    } else {
        out << "neld: " << sources.size() << " document" << (sources.size() == 1 ? "" : "s");
        if (skipped != 0) {
            out << " (" << skipped << " done in an earlier run, skipped; --force redoes them)";
        }
        if (documentsUnreadable != 0) {
            out << ", " << documentsUnreadable << " unreadable";
        }
        if (documentsEmpty != 0) {
            out << ", " << documentsEmpty << " without pages or images";
        }
        out << ", ";
    }
    out << images - imagesFailed << " of " << images << " images written to " << o.output;
    if (imagesFailed != 0) {
        out << ", " << imagesFailed << " failed";
    }
    out << "\n";
    if (manifestFailed) {
        return 2;
    }
    if (o.index) {
        try {
            WriteIndexPage(o.output);
        } catch (std::exception& e) {
            err << "neld: " << WordsOf(e) << "\n";
            return 2;
        }
    }
    return imagesFailed == 0 && documentsUnreadable == 0 && documentsEmpty == 0 ? 0 : 1;
}

} // namespace neld::tool
