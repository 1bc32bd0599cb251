#include "host/pdf/drawn_images.h"

#include <map>
#include <set>
#include <string>
#include <utility>

#include <qpdf/Constants.h>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>

#include "host/pdf/inline_image_keys.h"

namespace neld::host::pdf {
namespace {

constexpr int kMaxDepth = 12;
// Bounds on the work one page can cause, for files made to blow up.
constexpr size_t kMaxImages = 100000;
constexpr size_t kMaxStreams = 20000;

// Follows one page's drawing through every stream that can paint an image. A stream is walked
// once per set of resources it is read with, so cycles and repeated glyphs cost nothing.
class PageWalker {
public:
    std::vector<DrawnImage> images;
    bool failed = false;

    // Walks `content` (a content stream, or the page) with `resources`.
    void Walk(QPDFObjectHandle content, QPDFObjectHandle resources, int depth, bool isPage) {
        if (depth > kMaxDepth || streams_ >= kMaxStreams) {
            return;
        }
        if (!isPage) {
            auto key = std::make_pair(content.getObjGen(), resources.getObjGen());
            if (content.isIndirect() && !walked_.insert(key).second) {
                return;
            }
        }
        ++streams_;
        Callbacks callbacks(*this, content.getObjGen(), resources, depth);
        try {
            if (isPage) {
                QPDFPageObjectHelper(content).parseContents(&callbacks);
            } else {
                content.parseAsContents(&callbacks);
            }
        } catch (std::exception&) {
            failed = true;
        }
    }

    // Objects numbered above this one are inline images the walk made into streams.
    int lastStoredObject = 0;
    // Where those streams are made.
    QPDF* document = nullptr;

    void Add(QPDFObjectHandle image, QPDFObjectHandle resources) {
        if (images.size() >= kMaxImages || !seen_.insert(image.getObjGen()).second) {
            return;
        }
        images.push_back(DrawnImage{image, resources, image.getObjectID() > lastStoredObject});
    }

    // The `ordinal`th inline image of `content`, its dictionary's entries and its data, as a
    // stream of the document: made the first time the walk meets it, and the same stream when a
    // form is walked again with other resources, so that it is listed once.
    void AddInline(QPDFObjGen content, int ordinal, std::vector<QPDFObjectHandle> entries,
                   const std::string& data, QPDFObjectHandle resources) {
        if (document == nullptr || images.size() >= kMaxImages) {
            return;
        }
        auto [at, made] = inlineImages_.try_emplace(std::make_pair(content, ordinal));
        if (made) {
            auto dict = InlineImageDictionary(std::move(entries));
            at->second = QPDFObjectHandle::newStream(document, data);
            at->second.replaceDict(dict);
            at->second.replaceStreamData(data, dict.getKey("/Filter"), dict.getKey("/DecodeParms"));
        }
        Add(at->second, resources);
    }

private:
    class Callbacks : public QPDFObjectHandle::ParserCallbacks {
    public:
        Callbacks(PageWalker& walker, QPDFObjGen content, QPDFObjectHandle resources, int depth)
            : walker_(walker), content_(content), resources_(resources), depth_(depth) {}

        // Inline images come as BI, the dictionary's entries, ID, the data and EI; the data
        // is where the image is drawn.
        void handleObject(QPDFObjectHandle object) override {
            if (object.isInlineImage()) {
                walker_.AddInline(content_, inlineCount_++, std::move(inlineEntries_),
                                  object.getInlineImageValue(), resources_);
                inlineEntries_.clear();
                return;
            }
            if (!object.isOperator()) {
                operands_.push_back(object);
                return;
            }
            const std::string op = object.getOperatorValue();
            if (op == "ID") {
                inlineEntries_ = std::move(operands_);
            } else {
                try {
                    Operator(op);
                } catch (std::exception&) {
                    // A resource of the wrong type paints nothing; the walk goes on.
                }
            }
            operands_.clear();
        }
        void handleEOF() override {}

    private:
        QPDFObjectHandle Resource(const char* category) {
            if (operands_.empty() || !operands_.front().isName() || !resources_.isDictionary()) {
                return QPDFObjectHandle::newNull();
            }
            auto dict = resources_.getKey(category);
            return dict.isDictionary() ? dict.getKey(operands_.front().getName())
                                       : QPDFObjectHandle::newNull();
        }

        // The resources a form, pattern or glyph reads: its own, else those it is used in.
        QPDFObjectHandle Inner(QPDFObjectHandle own) {
            return own.isDictionary() ? own : resources_;
        }

        void Operator(const std::string& op) {
            if (op == "Do") {
                auto xobject = Resource("/XObject");
                if (!xobject.isStream()) {
                    return;
                }
                if (xobject.isImage(false)) {
                    walker_.Add(xobject, resources_);
                } else if (xobject.isFormXObject()) {
                    walker_.Walk(xobject, Inner(xobject.getDict().getKey("/Resources")), depth_ + 1,
                                 false);
                }
            } else if (op == "gs") {
                auto state = Resource("/ExtGState");
                auto mask = state.isDictionary() ? state.getKey("/SMask") : state;
                auto group = mask.isDictionary() ? mask.getKey("/G") : mask;
                if (group.isStream()) {
                    walker_.Walk(group, Inner(group.getDict().getKey("/Resources")), depth_ + 1,
                                 false);
                }
            } else if (op == "scn" || op == "SCN") {
                // The pattern's name is the last operand.
                if (!operands_.empty() && operands_.back().isName()) {
                    std::swap(operands_.front(), operands_.back());
                    auto pattern = Resource("/Pattern");
                    if (pattern.isStream()) {
                        walker_.Walk(pattern, Inner(pattern.getDict().getKey("/Resources")),
                                     depth_ + 1, false);
                    }
                }
            } else if (op == "Tf") {
                auto font = Resource("/Font");
                if (!font.isDictionary() || !font.getKey("/Subtype").isNameAndEquals("/Type3")) {
                    return;
                }
                auto procs = font.getKey("/CharProcs");
                if (!procs.isDictionary()) {
                    return;
                }
                auto resources = Inner(font.getKey("/Resources"));
                for (auto& [name, glyph] : procs.ditems()) {
                    if (glyph.isStream()) {
                        walker_.Walk(glyph, resources, depth_ + 1, false);
                    }
                }
            }
        }

        PageWalker& walker_;
        QPDFObjGen content_;
        QPDFObjectHandle resources_;
        int depth_;
        std::vector<QPDFObjectHandle> operands_;
        std::vector<QPDFObjectHandle> inlineEntries_;
        int inlineCount_ = 0;
    };

    std::map<std::pair<QPDFObjGen, int>, QPDFObjectHandle> inlineImages_;
    std::set<QPDFObjGen> seen_;
    std::set<std::pair<QPDFObjGen, QPDFObjGen>> walked_;
    size_t streams_ = 0;
};

// Whether the page's own content may hold inline images: only if the letters BI appear in it.
// Reading the bytes costs far less than parsing them, which text pages would otherwise pay for.
bool MentionsInlineImage(QPDFPageObjectHelper& page) {
    std::string content;
    Pl_String sink("neld-content", nullptr, content);
    page.pipeContents(&sink);
    return content.find("BI") != std::string::npos;
}

// Whether the content could paint an image through its resources: an XObject, a pattern, a
// graphics state with a soft mask or a Type3 font. Where none is there and no inline image can
// be, the content, often the most of a text page's bytes, need not be parsed.
bool MayDrawImages(QPDFObjectHandle resources) {
    try {
        if (!resources.isDictionary()) {
            return false;
        }
        auto nonEmpty = [&](const char* category) {
            auto dict = resources.getKey(category);
            return dict.isDictionary() && !dict.getKeys().empty();
        };
        auto anyEntry = [&](const char* category, auto&& predicate) {
            auto dict = resources.getKey(category);
            if (!dict.isDictionary()) {
                return false;
            }
            for (auto& [name, value] : dict.ditems()) {
                if (value.isDictionary() && predicate(value)) {
                    return true;
                }
            }
            return false;
        };
        return nonEmpty("/XObject") || nonEmpty("/Pattern") ||
               anyEntry(
                   "/ExtGState",
                   [](QPDFObjectHandle state) { return state.getKey("/SMask").isDictionary(); }) ||
               anyEntry("/Font", [](QPDFObjectHandle font) {
                   return font.getKey("/Subtype").isNameAndEquals("/Type3");
               });
    } catch (std::exception&) {
        return true; // let the walk meet whatever is wrong
    }
}

// The normal appearance of each annotation that is shown.
std::vector<QPDFObjectHandle> Appearances(QPDFPageObjectHelper& page) {
    std::vector<QPDFObjectHandle> out;
    for (auto& annotation : page.getAnnotations()) {
        if ((annotation.getFlags() & an_hidden) != 0) {
            continue;
        }
        auto appearance = annotation.getAppearanceStream("/N");
        if (appearance.isStream()) {
            out.push_back(appearance);
        }
    }
    return out;
}

} // namespace

std::vector<DrawnImage> ImagesDrawnBy(QPDFPageObjectHelper& page, int lastStoredObject) {
    PageWalker walker;
    walker.lastStoredObject = lastStoredObject;
    walker.document = page.getObjectHandle().getOwningQPDF();
    QPDFObjectHandle resources = page.getAttribute("/Resources", false);
    bool mayDraw = MayDrawImages(resources);
    if (!mayDraw) {
        try {
            mayDraw = MentionsInlineImage(page);
        } catch (std::exception&) {
            mayDraw = true; // let the walk meet the damage
        }
    }
    if (mayDraw) {
        walker.Walk(page.getObjectHandle(), resources, 0, true);
    }
    if (walker.failed) {
        // What the content drew before it broke comes first, then the rest of its resources.
        try {
            page.forEachXObject(
                true,
                [&](QPDFObjectHandle& image, QPDFObjectHandle&, std::string const&) {
                    walker.Add(image, resources);
                },
                [](QPDFObjectHandle o) { return o.isImage(false); });
        } catch (std::exception&) {
            // A broken resource tree ends this page's walk.
        }
    }
    std::vector<QPDFObjectHandle> appearances;
    try {
        appearances = Appearances(page);
    } catch (std::exception&) {
        // An unreadable annotation list paints nothing.
    }
    for (auto& appearance : appearances) {
        auto own = appearance.getDict().getKey("/Resources");
        walker.Walk(appearance, own.isDictionary() ? own : resources, 1, false);
    }
    return std::move(walker.images);
}

} // namespace neld::host::pdf
