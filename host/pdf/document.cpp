#include "host/pdf/document.h"

#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "host/pdf/image_builder.h"

namespace neld::host::pdf {
namespace {

class QpdfDocument final : public Document {
public:
    explicit QpdfDocument(const std::string& path) {
        pdf_.setSuppressWarnings(true);
        try {
            pdf_.processFile(path.c_str());
            pages_ = QPDFPageDocumentHelper(pdf_).getAllPages();
        } catch (std::exception& e) {
            throw DocumentError(e.what());
        }
        for (size_t p = 0; p < pages_.size(); ++p) {
            Collect(static_cast<int>(p) + 1, pages_[p]);
        }
    }

    int pageCount() const override { return static_cast<int>(pages_.size()); }
    const std::vector<ImageSummary>& images() const override { return summaries_; }

    std::unique_ptr<PreparedImage> Prepare(int number) override {
        if (number < 0 || static_cast<size_t>(number) >= entries_.size()) {
            throw ImageError("there is no image " + std::to_string(number));
        }
        const Entry& e = entries_[static_cast<size_t>(number)];
        return PrepareImage(e.image, e.resources);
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
        QPDFObjectHandle image;
        QPDFObjectHandle resources;
    };

    // Images of one page in the order its content draws them, one entry per drawing,
    // through nested form XObjects. A page whose content cannot be parsed lists the images
    // of its resources instead.
    void Collect(int page, QPDFPageObjectHelper& helper) {
        bool mayHold = true;
        try {
            mayHold = MayHoldInlineImages(helper);
        } catch (std::exception&) {
            // Let the conversion itself meet the damage, as it did before this check.
        }
        try {
            if (mayHold) {
                helper.externalizeInlineImages(0);
            }
        } catch (std::exception&) {
            // Damaged content: its inline images stay unseen, the XObjects still count.
        }
        QPDFObjectHandle resources = helper.getAttribute("/Resources", false);
        if (!HasXObjects(resources)) {
            // Nothing a Do could draw (inline images are XObjects by now): the content, often
            // the most of a text page's bytes, need not be parsed.
            return;
        }
        std::vector<Drawn> drawn;
        bool parsed = false;
        try {
            DrawWalker walker(drawn, resources, 0);
            helper.parseContents(&walker);
            parsed = !walker.failed;
        } catch (std::exception&) {
            parsed = false;
        }
        if (!parsed) {
            drawn.clear();
            try {
                // Stencils (ImageMask) count as images here.
                auto isImage = [](QPDFObjectHandle o) { return o.isImage(false); };
                helper.forEachXObject(
                    true,
                    [&](QPDFObjectHandle& image, QPDFObjectHandle&, std::string const& key) {
                        drawn.push_back(Drawn{image, resources, key});
                    },
                    isImage);
            } catch (std::exception&) {
                // A broken resource tree ends this page's walk.
            }
        }
        for (auto& d : drawn) {
            ImageSummary s = SummarizeImage(d.image, d.resources);
            s.page = page;
            s.number = static_cast<int>(summaries_.size());
            if (d.key.rfind("/IIm", 0) == 0) {
                s.object = "inline";
            }
            summaries_.push_back(std::move(s));
            entries_.push_back(Entry{d.image, d.resources});
        }
    }

    // Whether turning inline images into XObjects could find any: a form may hold some, and
    // the page's own content can only if the letters BI appear in it. Reading the bytes
    // costs far less than tokenizing them, which text pages would otherwise pay for.
    static bool MayHoldInlineImages(QPDFPageObjectHelper& helper) {
        QPDFObjectHandle resources = helper.getAttribute("/Resources", false);
        if (resources.isDictionary()) {
            auto xobjects = resources.getKey("/XObject");
            if (xobjects.isDictionary()) {
                for (const auto& key : xobjects.getKeys()) {
                    auto x = xobjects.getKey(key);
                    if (x.isStream() && x.getDict().getKey("/Subtype").isNameAndEquals("/Form")) {
                        return true;
                    }
                }
            }
        }
        std::string content;
        Pl_String sink("neld-content", nullptr, content);
        helper.pipeContents(&sink);
        return content.find("BI") != std::string::npos;
    }

    static bool HasXObjects(QPDFObjectHandle resources) {
        try {
            if (!resources.isDictionary()) {
                return false;
            }
            auto xobjects = resources.getKey("/XObject");
            return xobjects.isDictionary() && !xobjects.getKeys().empty();
        } catch (std::exception&) {
            return true; // let the walk below meet whatever is wrong
        }
    }

    struct Drawn {
        QPDFObjectHandle image;
        QPDFObjectHandle resources;
        std::string key;
    };

    // Follows the Do operators of a content stream; forms are walked with their own
    // resources (their parent's when they have none), to a bounded depth.
    class DrawWalker : public QPDFObjectHandle::ParserCallbacks {
    public:
        DrawWalker(std::vector<Drawn>& out, QPDFObjectHandle resources, int depth)
            : out_(out), resources_(resources), depth_(depth) {}

        void handleObject(QPDFObjectHandle object) override {
            if (object.isOperator() && object.getOperatorValue() == "Do" && last_.isName()) {
                Draw(last_.getName());
            }
            last_ = object;
        }
        void handleEOF() override {}

        bool failed = false;

    private:
        static constexpr int kMaxDepth = 12;
        static constexpr size_t kMaxDraws = 100000;

        void Draw(const std::string& name) {
            if (!resources_.isDictionary() || out_.size() >= kMaxDraws) {
                return;
            }
            auto xobjects = resources_.getKey("/XObject");
            if (!xobjects.isDictionary() || !xobjects.hasKey(name)) {
                return;
            }
            auto xobject = xobjects.getKey(name);
            if (!xobject.isStream()) {
                return;
            }
            if (xobject.isImage(false)) {
                out_.push_back(Drawn{xobject, resources_, name});
                return;
            }
            if (!xobject.isFormXObject() || depth_ >= kMaxDepth) {
                return;
            }
            auto inner = xobject.getDict().getKey("/Resources");
            DrawWalker walker(out_, inner.isDictionary() ? inner : resources_, depth_ + 1);
            try {
                QPDFPageObjectHelper(xobject).parseContents(&walker);
            } catch (std::exception&) {
                failed = true;
            }
            failed = failed || walker.failed;
        }

        std::vector<Drawn>& out_;
        QPDFObjectHandle resources_;
        int depth_;
        QPDFObjectHandle last_;
    };

    QPDF pdf_;
    std::vector<QPDFPageObjectHelper> pages_;
    std::vector<Entry> entries_;
    std::vector<ImageSummary> summaries_;
};

} // namespace

std::unique_ptr<Document> Document::Open(const std::string& path) {
    return std::make_unique<QpdfDocument>(path);
}

} // namespace neld::host::pdf
