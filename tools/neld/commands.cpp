#include "tools/neld/commands.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "tools/neld/png_writer.h"
#include "tools/neld/progress.h"
#include "tools/neld/runner.h"

namespace neld::tool {
namespace {

using host::pdf::Document;
using host::pdf::ImageSummary;

// The images of the chosen pages, or nothing when the document cannot be read (told on err).
struct Opened {
    std::unique_ptr<Document> document;
    std::vector<ImageSummary> images;
};

std::optional<Opened> OpenDocument(const Options& o, std::ostream& err) {
    Opened opened;
    try {
        opened.document = Document::Open(o.input);
    } catch (std::exception& e) {
        err << "neld: " << o.input << ": cannot read the file: " << e.what() << "\n";
        return std::nullopt;
    }
    for (const auto& s : opened.document->images()) {
        if (s.page >= o.firstPage && (!o.lastPage || s.page <= *o.lastPage)) {
            opened.images.push_back(s);
        }
    }
    auto warnings = opened.document->warnings();
    if (!warnings.empty()) {
        err << "neld: " << o.input << ": damaged, read with " << warnings.size() << " repair"
            << (warnings.size() == 1 ? "" : "s") << "; first: " << warnings.front() << "\n";
    }
    return opened;
}

std::unique_ptr<host::Filter> LoadFilter(std::ostream& err) {
    try {
        return std::make_unique<host::Filter>();
    } catch (std::exception& e) {
        err << "neld: " << e.what() << "\n";
        return nullptr;
    }
}

std::string Failure(const Options& o, const ImageSummary& s, const std::string& reason) {
    return "neld: " + o.input + ": page " + std::to_string(s.page) + ", image " +
           std::to_string(s.number) + ": " + reason;
}

std::string PngName(const ImageSummary& s) {
    char name[64];
    std::snprintf(name, sizeof name, "p%03d-%03d.png", s.page, s.number);
    return name;
}

} // namespace

int RunList(const Options& o, std::ostream& out, std::ostream& err) {
    auto opened = OpenDocument(o, err);
    if (!opened) {
        return 2;
    }
    auto filter = LoadFilter(err);
    if (!filter) {
        return 2;
    }
    out << "page   num  type     width height color   comp bpc  enc    mask     object   "
           "announced\n";
    out << "-----------------------------------------------------------------------------"
           "-----------\n";
    int failed = 0;
    for (const auto& s : opened->images) {
        ImageOutcome r = RunImage(*opened->document, *filter, s.number, Depth::Announcement);
        std::ostringstream line;
        line << std::setw(4) << s.page << " " << std::setw(5) << s.number << "  " << std::left
             << std::setw(8) << s.type << std::right << std::setw(6) << s.width << " "
             << std::setw(6) << s.height << " " << std::left << std::setw(7) << s.colour
             << std::right << std::setw(5) << s.components << std::setw(4) << s.bits << "  "
             << std::left << std::setw(6) << s.encoding << " " << std::setw(8) << s.mask << " "
             << std::setw(8) << s.object << " ";
        if (r.ok) {
            line << r.announced;
            if (!r.conversions.empty()) {
                line << "; host: " << r.conversions;
            }
            if (!r.jbig2Paths.empty()) {
                line << "; JBIG2 " << r.jbig2Paths;
            }
        } else {
            line << "failed: " << r.reason;
            ++failed;
        }
        out << line.str() << "\n";
    }
    return failed == 0 ? 0 : 1;
}

int RunExtract(const Options& o, std::ostream& out, std::ostream& err, bool terminal) {
    auto opened = OpenDocument(o, err);
    if (!opened) {
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(o.output, ec);
    if (ec || !std::filesystem::is_directory(o.output)) {
        err << "neld: cannot make the folder " << o.output << ": " << ec.message() << "\n";
        return 2;
    }
    auto filter = LoadFilter(err);
    if (!filter) {
        return 2;
    }
    const auto& images = opened->images;
    std::vector<std::string> reasons(images.size());
    std::vector<std::string> warnings(images.size());
    std::vector<char> written(images.size(), 0);
    Progress progress(err, images.size(), o.progress.value_or(terminal));

    // The document is read on this thread only (qpdf objects are not shared between threads):
    // it prepares each image, the workers decode prepared images, each with a filter instance
    // of its own, and write them. The queue between them holds a few images at most.
    auto decode = [&](size_t i, std::unique_ptr<host::pdf::PreparedImage> prepared) {
        ImageOutcome r = RunPrepared(std::move(prepared), *filter, Depth::Picture);
        if (r.ok) {
            try {
                WritePng((std::filesystem::path(o.output) / PngName(images[i])).string(), r.picture,
                         PngSettings{o.compression});
                written[i] = 1;
                warnings[i] = r.warning;
            } catch (std::exception& e) {
                reasons[i] = e.what();
            }
        } else {
            reasons[i] = r.reason;
        }
        progress.Step();
    };
    auto prepare = [&](size_t i) -> std::unique_ptr<host::pdf::PreparedImage> {
        try {
            return opened->document->Prepare(images[i].number);
        } catch (std::exception& e) {
            reasons[i] = e.what();
            progress.Step();
            return nullptr;
        }
    };
    unsigned jobs = std::max(1U, std::min<unsigned>(o.jobs, static_cast<unsigned>(images.size())));
    if (jobs == 1) {
        for (size_t i = 0; i < images.size(); ++i) {
            if (auto prepared = prepare(i)) {
                decode(i, std::move(prepared));
            }
        }
    } else {
        struct Job {
            size_t index;
            std::unique_ptr<host::pdf::PreparedImage> prepared;
        };
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Job> queue;
        bool finished = false;
        const size_t capacity = 2 * static_cast<size_t>(jobs);
        auto work = [&] {
            for (;;) {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return finished || !queue.empty(); });
                if (queue.empty()) {
                    return;
                }
                Job job = std::move(queue.front());
                queue.pop_front();
                lock.unlock();
                changed.notify_all();
                decode(job.index, std::move(job.prepared));
            }
        };
        std::vector<std::thread> workers;
        for (unsigned j = 0; j < jobs; ++j) {
            workers.emplace_back(work);
        }
        for (size_t i = 0; i < images.size(); ++i) {
            auto prepared = prepare(i);
            if (!prepared) {
                continue;
            }
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return queue.size() < capacity; });
            queue.push_back(Job{i, std::move(prepared)});
            lock.unlock();
            changed.notify_all();
        }
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        changed.notify_all();
        for (auto& w : workers) {
            w.join();
        }
    }
    progress.Finish();

    size_t failed = 0;
    for (size_t i = 0; i < images.size(); ++i) {
        if (!written[i]) {
            ++failed;
            err << Failure(o, images[i], reasons[i]) << "\n";
        } else if (!warnings[i].empty()) {
            err << Failure(o, images[i], "warning: " + warnings[i]) << "\n";
        }
    }
    out << "neld: " << o.input << ": " << images.size() - failed << " of " << images.size()
        << " images written to " << o.output;
    if (failed != 0) {
        out << ", " << failed << " failed";
    }
    out << "\n";
    return failed == 0 ? 0 : 1;
}

int RunDecode(const Options& o, std::ostream& out, std::ostream& err) {
    std::ifstream file(o.input, std::ios::binary);
    if (!file) {
        err << "neld: " << o.input << ": cannot read the file\n";
        return 2;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    std::unique_ptr<host::pdf::PreparedImage> prepared;
    try {
        prepared = host::pdf::PrepareStandalone(std::move(bytes));
    } catch (std::exception& e) {
        err << "neld: " << o.input << ": " << e.what() << "\n";
        return 2;
    }
    auto filter = LoadFilter(err);
    if (!filter) {
        return 2;
    }
    ImageOutcome r = RunPrepared(std::move(prepared), *filter, Depth::Picture);
    if (r.ok) {
        try {
            WritePng(o.output, r.picture, PngSettings{o.compression});
        } catch (std::exception& e) {
            r.ok = false;
            r.reason = e.what();
        }
    }
    if (!r.ok) {
        err << "neld: " << o.input << ": " << r.reason << "\n";
        return 1;
    }
    if (!r.warning.empty()) {
        err << "neld: " << o.input << ": warning: " << r.warning << "\n";
    }
    out << "neld: " << o.input << ": " << r.picture.width << "x" << r.picture.height
        << " written to " << o.output;
    if (!r.jbig2Paths.empty()) {
        out << " (JBIG2 " << r.jbig2Paths << ")";
    }
    out << "\n";
    return 0;
}

} // namespace neld::tool
