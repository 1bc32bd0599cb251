#include "host/pdf/document.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "host/pdf/cached_file_source.h"
#include "host/pdf/document_file.h"
#include "host/pdf/drawn_images.h"
#include "host/pdf/image_builder.h"

namespace neld::host::pdf {
namespace {

// Where a document's bytes come from; what a reopening reads again.
struct Origin {
    std::string path; // or the name of the bytes, in messages
    // The document held in memory; qpdf reads it in place.
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    // The file opened once; null when qpdf opens it itself.
    std::shared_ptr<const ReadOnlyFile> file;
};

class QpdfDocument final : public Document {
public:
    // Reads the document. With `pages`, its page objects are those, as another reading of the
    // same file found them, and the page tree is not walked again.
    QpdfDocument(Origin origin, PageScan scan, const std::vector<QPDFObjGen>* pages = nullptr)
        : origin_(std::move(origin)) {
        pdf_.setSuppressWarnings(true);
        try {
            if (origin_.bytes) {
                pdf_.processMemoryFile(origin_.path.c_str(),
                                       reinterpret_cast<const char*>(origin_.bytes->data()),
                                       origin_.bytes->size());
            } else if (origin_.file) {
                pdf_.processInputSource(
                    std::make_shared<CachedFileSource>(origin_.path, origin_.file));
                if (!pdf_.isEncrypted()) {
                    file_ = std::make_shared<const DocumentFile>(origin_.file);
                }
            } else {
                pdf_.processFile(origin_.path.c_str());
            }
        } catch (std::exception& e) {
            throw DocumentError(e.what());
        }
        try {
            if (pages != nullptr) {
                for (const QPDFObjGen& page : *pages) {
                    pages_.emplace_back(pdf_.getObject(page));
                }
            } else {
                pages_ = QPDFPageDocumentHelper(pdf_).getAllPages();
            }
            if (pages_.empty()) {
                pageTreeProblem_ = "it has no pages";
            }
            for (auto& page : pages_) {
                pageObjects_.push_back(page.getObjectHandle().getObjGen());
            }
        } catch (std::exception& e) {
            pages_.clear();
            pageObjects_.clear();
            pageTreeProblem_ = std::string("its pages cannot be read: ") + e.what();
        }
        if (!pageTreeProblem_.empty()) {
            CollectEveryImage();
        } else if (scan == PageScan::Whole) {
            ScanPages(1, pageCount());
        }
    }

    std::unique_ptr<Document> Reopen() const override {
        return std::make_unique<QpdfDocument>(origin_, PageScan::Later, &pageObjects_);
    }

    void ScanPages(int first, int last) override {
        if (first <= scanned_) {
            throw std::invalid_argument("page " + std::to_string(first) + " is scanned already");
        }
        last = std::min(last, pageCount());
        for (int page = first; page <= last; ++page) {
            Collect(page, pages_[static_cast<size_t>(page) - 1]);
        }
        scanned_ = std::max(scanned_, last);
    }

    std::string pageTreeProblem() const override { return pageTreeProblem_; }

    int pageCount() const override { return static_cast<int>(pages_.size()); }
    const std::vector<ImageSummary>& images() const override { return summaries_; }

    std::unique_ptr<PreparedImage> Prepare(int number) override {
        if (number < 0 || static_cast<size_t>(number) >= entries_.size()) {
            throw ImageError("there is no image " + std::to_string(number));
        }
        Entry& e = entries_[static_cast<size_t>(number)];
        if (e.inlineImage && !e.image.isStream()) {
            e.image = InlineImageStream(pdf_, e.image, e.inlineData);
        }
        return PrepareImage(e.image, e.resources, file_);
    }

    std::optional<ImageObjects> ObjectsOf(int number) const override {
        if (number < 0 || static_cast<size_t>(number) >= entries_.size()) {
            return std::nullopt;
        }
        const Entry& e = entries_[static_cast<size_t>(number)];
        QPDFObjectHandle resources = e.resources; // a handle: asking whether it is null reads it
        const bool held = !resources.isIndirect() && e.resourcesOf.getObj() != 0;
        if (e.inlineImage || !e.image.isIndirect() ||
            !(resources.isIndirect() || held || resources.isNull())) {
            return std::nullopt;
        }
        const QPDFObjGen image = e.image.getObjGen();
        const QPDFObjGen named = resources.isIndirect() ? resources.getObjGen()
                                 : held                 ? e.resourcesOf
                                                        : QPDFObjGen();
        return ImageObjects{image.getObj(), image.getGen(), named.getObj(), named.getGen(), held};
    }

    std::unique_ptr<PreparedImage> PrepareObjects(const ImageObjects& objects) override {
        const QPDFObjectHandle image = pdf_.getObject(objects.image, objects.imageGeneration);
        QPDFObjectHandle resources =
            objects.resources == 0 ? QPDFObjectHandle::newNull()
                                   : pdf_.getObject(objects.resources, objects.resourcesGeneration);
        if (objects.resourcesEntry) {
            resources =
                (resources.isStream() ? resources.getDict() : resources).getKey("/Resources");
        }
        return PrepareImage(image, resources, file_);
    }

    std::vector<std::string> warnings() const override {
        std::vector<std::string> out;
        for (auto& w : const_cast<QPDF&>(pdf_).getWarnings()) {
            out.push_back(w.what());
        }
        return out;
    }

private:
    struct Entry {
        QPDFObjectHandle image; // an inline image's dictionary until it is prepared
        QPDFObjectHandle resources;
        bool inlineImage = false;
        std::string inlineData;
        QPDFObjGen resourcesOf; // see DrawnImage
    };

    // Images of one page in the order it first draws them, each once.
    void Collect(int page, QPDFPageObjectHelper& helper) {
        // Inline images drawn with one dictionary in the same resources read alike, but for
        // JPEG 2000, whose header comes from the data. The last few dictionaries are looked at.
        constexpr size_t kRecent = 16;
        std::vector<std::pair<const DrawnImage*, size_t>> summarized;
        auto alike = [&](const DrawnImage& d) -> const ImageSummary* {
            const size_t from = summarized.size() > kRecent ? summarized.size() - kRecent : 0;
            for (size_t i = summarized.size(); i-- > from;) {
                const auto& [earlier, at] = summarized[i];
                if (earlier->image.isSameObjectAs(d.image) &&
                    earlier->resources.isSameObjectAs(d.resources)) {
                    return summaries_[at].encoding == "jpx" ? nullptr : &summaries_[at];
                }
            }
            return nullptr;
        };
        std::vector<DrawnImage> drawn = ImagesDrawnBy(helper);
        for (auto& d : drawn) {
            ImageSummary s;
            if (const ImageSummary* same = d.inlineImage ? alike(d) : nullptr) {
                s = *same;
            } else {
                s = SummarizeImage(d.image, d.resources, d.inlineImage ? &d.inlineData : nullptr,
                                   file_.get());
                if (d.inlineImage) {
                    summarized.emplace_back(&d, summaries_.size());
                }
            }
            s.page = page;
            s.number = static_cast<int>(summaries_.size());
            summaries_.push_back(std::move(s));
            entries_.push_back(
                Entry{d.image, d.resources, d.inlineImage, std::move(d.inlineData), d.resourcesOf});
        }
    }

    // Without pages, every image XObject of the file stands on page 0, but for those that are
    // the SMask or /Mask of another: they come with that image.
    void CollectEveryImage() {
        std::vector<QPDFObjectHandle> objects;
        try {
            objects = pdf_.getAllObjects();
        } catch (std::exception&) {
            return;
        }
        std::set<QPDFObjGen> masks;
        std::vector<QPDFObjectHandle> images;
        for (auto& o : objects) {
            try {
                if (!o.isStream() || !o.getDict().getKey("/Subtype").isNameAndEquals("/Image")) {
                    continue;
                }
                images.push_back(o);
                for (const char* key : {"/SMask", "/Mask"}) {
                    auto mask = o.getDict().getKey(key);
                    if (mask.isStream()) {
                        masks.insert(mask.getObjGen());
                    }
                }
            } catch (std::exception&) {
                // An object that cannot be read is no image.
            }
        }
        for (auto& image : images) {
            if (masks.count(image.getObjGen()) != 0) {
                continue;
            }
            ImageSummary s =
                SummarizeImage(image, QPDFObjectHandle::newNull(), nullptr, file_.get());
            s.page = 0;
            s.number = static_cast<int>(summaries_.size());
            summaries_.push_back(std::move(s));
            entries_.push_back(Entry{image, QPDFObjectHandle::newNull(), false, {}, {}});
        }
    }

    // Read again by Reopen, from any thread: never changed once the document is read.
    const Origin origin_;
    std::vector<QPDFObjGen> pageObjects_;
    QPDF pdf_; // after origin_, whose bytes it may read in place
    // The file opened again, for the raw data of large images; null for an encrypted one.
    std::shared_ptr<const DocumentFile> file_;
    std::string pageTreeProblem_;
    std::vector<QPDFPageObjectHelper> pages_;
    int scanned_ = 0; // the last page whose images were looked for
    std::vector<Entry> entries_;
    std::vector<ImageSummary> summaries_;
};

} // namespace

std::unique_ptr<Document> Document::Open(const std::string& path, PageScan scan) {
    return std::make_unique<QpdfDocument>(Origin{path, nullptr, ReadOnlyFile::Open(path)}, scan);
}

std::unique_ptr<Document> Document::Read(std::vector<uint8_t> bytes, const std::string& name,
                                         PageScan scan) {
    if (bytes.empty()) {
        throw DocumentError(name + ": the document is empty");
    }
    return std::make_unique<QpdfDocument>(
        Origin{name, std::make_shared<const std::vector<uint8_t>>(std::move(bytes)), nullptr},
        scan);
}

} // namespace neld::host::pdf
