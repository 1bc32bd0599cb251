#include "host/pdf/drawn_images.h"

#include <set>
#include <string>
#include <utility>

#include <qpdf/Constants.h>
#include <qpdf/Pl_String.hh>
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
        Callbacks callbacks(*this, resources, depth);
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

    void Add(QPDFObjectHandle image, QPDFObjectHandle resources) {
        if (images.size() >= kMaxImages || !seen_.insert(image.getObjGen()).second) {
            return;
        }
        images.push_back(DrawnImage{image, resources, image.getObjectID() > lastStoredObject});
    }

private:
    class Callbacks : public QPDFObjectHandle::ParserCallbacks {
    public:
        Callbacks(PageWalker& walker, QPDFObjectHandle resources, int depth)
            : walker_(walker), resources_(resources), depth_(depth) {}

        void handleObject(QPDFObjectHandle object) override {
            if (!object.isOperator()) {
                operands_.push_back(object);
                return;
            }
            try {
                Operator(object.getOperatorValue());
            } catch (std::exception&) {
                // A resource of the wrong type paints nothing; the walk goes on.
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
        QPDFObjectHandle resources_;
        int depth_;
        std::vector<QPDFObjectHandle> operands_;
    };

    std::set<QPDFObjGen> seen_;
    std::set<std::pair<QPDFObjGen, QPDFObjGen>> walked_;
    size_t streams_ = 0;
};

// Whether turning inline images into XObjects could find any: a form may hold some, and the
// page's own content can only if the letters BI appear in it. Reading the bytes costs far less
// than tokenizing them, which text pages would otherwise pay for.
bool MayHoldInlineImages(QPDFPageObjectHelper& page, QPDFObjectHandle resources) {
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
    page.pipeContents(&sink);
    return content.find("BI") != std::string::npos;
}

// qpdf makes a form's inline images XObjects of the form's own resources, and loses them when
// the form has none; a form of the page that reads the page's resources and holds inline
// images is given a copy of them first.
void LendResourcesToForms(QPDFObjectHandle resources) {
    auto xobjects = resources.isDictionary() ? resources.getKey("/XObject") : resources;
    if (!xobjects.isDictionary()) {
        return;
    }
    for (auto& [name, form] : xobjects.ditems()) {
        if (!form.isFormXObject() || form.getDict().getKey("/Resources").isDictionary()) {
            continue;
        }
        std::string content;
        Pl_String sink("neld-form", nullptr, content);
        if (form.pipeStreamData(&sink, 0, qpdf_dl_generalized) &&
            content.find("BI") != std::string::npos) {
            form.getDict().replaceKey("/Resources", resources.shallowCopy());
        }
    }
}

// Whether the content could paint an image through its resources: an XObject, a pattern, a
// graphics state with a soft mask or a Type3 font. Where none is there (inline images are
// XObjects by now), the content, often the most of a text page's bytes, need not be parsed.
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
    QPDFObjectHandle resources = page.getAttribute("/Resources", false);
    bool mayHold = true;
    try {
        mayHold = MayHoldInlineImages(page, resources);
    } catch (std::exception&) {
        // Let the conversion itself meet the damage.
    }
    try {
        if (mayHold) {
            LendResourcesToForms(resources);
            PreferAbbreviatedInlineKeys(page.getObjectHandle());
            page.externalizeInlineImages(0);
        }
    } catch (std::exception&) {
        // Damaged content: its inline images stay unseen, the XObjects still count.
    }
    resources = page.getAttribute("/Resources", false);
    if (MayDrawImages(resources)) {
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
        try {
            if (appearance.isFormXObject()) {
                PreferAbbreviatedInlineKeys(appearance);
                QPDFPageObjectHelper(appearance).externalizeInlineImages(0);
            }
        } catch (std::exception&) {
            // Its XObjects still count.
        }
        auto own = appearance.getDict().getKey("/Resources");
        walker.Walk(appearance, own.isDictionary() ? own : resources, 1, false);
    }
    return std::move(walker.images);
}

} // namespace neld::host::pdf
