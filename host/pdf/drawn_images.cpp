#include "host/pdf/drawn_images.h"

#include <map>
#include <set>
#include <string>
#include <utility>

#include <qpdf/Constants.h>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>

#include "host/pdf/content_scan.h"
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

    // Walks `content` (a content stream, or the page) with `resources`. Content that could only
    // paint inline images, because its resources name nothing that paints, is read only when
    // it holds the letters BI.
    void Walk(QPDFObjectHandle content, QPDFObjectHandle resources, int depth, bool isPage,
              bool onlyInline = false) {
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
        try {
            const std::string bytes = ContentBytes(content, isPage);
            if (onlyInline && bytes.find("BI") == std::string::npos) {
                return;
            }
            if (auto operations = ScanContent(bytes)) {
                Draw(*operations, content.getObjGen(), resources, depth);
                return;
            }
            // What the scan leaves, qpdf's parse reads as it always has, repairs included.
            Callbacks callbacks(*this, content.getObjGen(), resources, depth);
            if (isPage) {
                QPDFPageObjectHelper(content).parseContents(&callbacks);
            } else {
                content.parseAsContents(&callbacks);
            }
        } catch (std::exception&) {
            failed = true;
        }
    }

    void Add(QPDFObjectHandle image, QPDFObjectHandle resources) {
        if (images.size() >= kMaxImages || !seen_.insert(image.getObjGen()).second) {
            return;
        }
        images.push_back(DrawnImage{image, resources, false, {}, HolderOf(resources)});
    }

    // Resources written inside `holder`, as its /Resources entry: told so that an image named
    // in them can be found again by its objects.
    void Held(QPDFObjectHandle resources, QPDFObjGen holder) {
        if (!resources.isIndirect() && holder.getObj() != 0) {
            holders_.emplace_back(resources, holder);
        }
    }

    // The `ordinal`th inline image of `content`, its dictionary and its data: listed the first
    // time the walk meets it, and not again when a form is walked again with other resources.
    // The dictionary is made only for an image that is listed.
    template <typename MakeDictionary>
    void AddInline(QPDFObjGen content, int ordinal, MakeDictionary&& dictionary, std::string data,
                   QPDFObjectHandle resources) {
        if (images.size() >= kMaxImages || !inlineImages_.insert({content, ordinal}).second) {
            return;
        }
        images.push_back(DrawnImage{dictionary(), resources, true, std::move(data), {}});
    }

    // The dictionary of an inline image whose entries read `text`. Images whose entries read
    // alike share one, made once: pages of many small images repeat them.
    QPDFObjectHandle InlineDictionary(const std::string& text) {
        auto found = inlineDictionaries_.find(text);
        if (found == inlineDictionaries_.end()) {
            found = inlineDictionaries_.emplace(text, InlineImageDictionary(text)).first;
        }
        return found->second;
    }

    // What one operation of `content` paints, read with `resources`. A resource of the wrong
    // type paints nothing.
    void Draw(ContentOperation::Kind kind, const std::string& name, QPDFObjectHandle resources,
              int depth) {
        try {
            DrawResource(kind, name, resources, depth);
        } catch (std::exception&) {
        }
    }

    // The operations a scan of `content` found, in turn.
    void Draw(std::vector<ContentOperation>& operations, QPDFObjGen content,
              QPDFObjectHandle resources, int depth) {
        int inlineImages = 0;
        for (auto& operation : operations) {
            if (operation.kind == ContentOperation::Kind::InlineImage) {
                AddInline(
                    content, inlineImages++, [&] { return InlineDictionary(operation.dictionary); },
                    std::move(operation.data), resources);
            } else {
                Draw(operation.kind, operation.name, resources, depth);
            }
        }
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
                walker_.AddInline(
                    content_, inlineCount_++,
                    [&] { return InlineImageDictionary(std::move(inlineEntries_)); },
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
                Operator(op);
            }
            operands_.clear();
        }
        void handleEOF() override {}

    private:
        void Operator(const std::string& op) {
            auto kind = OperationOf(op);
            if (!kind || operands_.empty()) {
                return;
            }
            // The pattern's name is the last operand, every other resource's the first.
            auto& name =
                *kind == ContentOperation::Kind::Pattern ? operands_.back() : operands_.front();
            if (name.isName()) {
                walker_.Draw(*kind, name.getName(), resources_, depth_);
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

    static QPDFObjectHandle Resource(QPDFObjectHandle resources, const char* category,
                                     const std::string& name) {
        if (!resources.isDictionary()) {
            return QPDFObjectHandle::newNull();
        }
        auto dict = resources.getKey(category);
        return dict.isDictionary() ? dict.getKey(name) : QPDFObjectHandle::newNull();
    }

    void DrawResource(ContentOperation::Kind kind, const std::string& name,
                      QPDFObjectHandle resources, int depth) {
        // The resources a form, pattern or glyph reads: its own, else those it is used in.
        auto inner = [&](QPDFObjectHandle holder) {
            auto own = (holder.isStream() ? holder.getDict() : holder).getKey("/Resources");
            if (!own.isDictionary()) {
                return resources;
            }
            Held(own, holder.getObjGen());
            return own;
        };
        using Kind = ContentOperation::Kind;
        if (kind == Kind::XObject) {
            auto xobject = Resource(resources, "/XObject", name);
            if (!xobject.isStream()) {
                return;
            }
            if (xobject.isImage(false)) {
                Add(xobject, resources);
            } else if (xobject.isFormXObject()) {
                Walk(xobject, inner(xobject), depth + 1, false);
            }
        } else if (kind == Kind::GraphicsState) {
            auto state = Resource(resources, "/ExtGState", name);
            auto mask = state.isDictionary() ? state.getKey("/SMask") : state;
            auto group = mask.isDictionary() ? mask.getKey("/G") : mask;
            if (group.isStream()) {
                Walk(group, inner(group), depth + 1, false);
            }
        } else if (kind == Kind::Pattern) {
            auto pattern = Resource(resources, "/Pattern", name);
            if (pattern.isStream()) {
                Walk(pattern, inner(pattern), depth + 1, false);
            }
        } else if (kind == Kind::Font) {
            auto font = Resource(resources, "/Font", name);
            if (!font.isDictionary() || !font.getKey("/Subtype").isNameAndEquals("/Type3")) {
                return;
            }
            auto procs = font.getKey("/CharProcs");
            if (!procs.isDictionary()) {
                return;
            }
            auto glyphResources = inner(font);
            for (auto& [glyphName, glyph] : procs.ditems()) {
                if (glyph.isStream()) {
                    Walk(glyph, glyphResources, depth + 1, false);
                }
            }
        }
    }

    // The decoded bytes of a page's contents (its streams joined as qpdf joins them) or of one
    // stream.
    static std::string ContentBytes(QPDFObjectHandle content, bool isPage) {
        std::string bytes;
        Pl_String sink("neld-content", nullptr, bytes);
        std::string described;
        if (isPage) {
            content.getKey("/Contents")
                .pipeContentStreams(&sink, "page object " + content.getObjGen().unparse(' '),
                                    described);
        } else {
            content.pipeContentStreams(&sink, "content stream " + content.getObjGen().unparse(' '),
                                       described);
        }
        return bytes;
    }

    // The object each set of resources written inside one is the /Resources entry of.
    QPDFObjGen HolderOf(QPDFObjectHandle resources) const {
        for (const auto& [held, holder] : holders_) {
            if (held.isSameObjectAs(resources)) {
                return holder;
            }
        }
        return {};
    }

    std::vector<std::pair<QPDFObjectHandle, QPDFObjGen>> holders_;
    std::set<std::pair<QPDFObjGen, int>> inlineImages_;
    std::map<std::string, QPDFObjectHandle, std::less<>> inlineDictionaries_;
    std::set<QPDFObjGen> seen_;
    std::set<std::pair<QPDFObjGen, QPDFObjGen>> walked_;
    size_t streams_ = 0;
};

// Whether the content could paint an image through its resources: an XObject, a pattern, a
// graphics state with a soft mask or a Type3 font. Where none is there and no inline image can
// be, the content, often the most of a text page's bytes, need not be parsed.
bool MayDrawImages(QPDFObjectHandle resources) {
    try {
        if (!resources.isDictionary()) {
            return false;
        }
        // A key whose value is null names nothing. Values are resolved only until one is
        // there: a large page's images need not all be read to learn that it has one.
        auto nonEmpty = [&](const char* category) {
            auto dict = resources.getKey(category);
            if (!dict.isDictionary()) {
                return false;
            }
            for (auto& [name, value] : dict.getDictAsMap()) {
                if (!value.isNull()) {
                    return true;
                }
            }
            return false;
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

std::vector<DrawnImage> ImagesDrawnBy(QPDFPageObjectHelper& page) {
    PageWalker walker;
    QPDFObjectHandle resources = page.getAttribute("/Resources", false);
    if (resources.isSameObjectAs(page.getObjectHandle().getKey("/Resources"))) {
        walker.Held(resources, page.getObjectHandle().getObjGen());
    }
    walker.Walk(page.getObjectHandle(), resources, 0, true, !MayDrawImages(resources));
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
        if (own.isDictionary()) {
            walker.Held(own, appearance.getObjGen());
        }
        walker.Walk(appearance, own.isDictionary() ? own : resources, 1, false);
    }
    return std::move(walker.images);
}

QPDFObjectHandle InlineImageStream(QPDF& document, QPDFObjectHandle dict, const std::string& data) {
    auto stream = QPDFObjectHandle::newStream(&document, data);
    // A copy: images may share a dictionary, and the stream's is rewritten with its data.
    auto own = dict.shallowCopy();
    stream.replaceDict(own);
    stream.replaceStreamData(data, own.getKey("/Filter"), own.getKey("/DecodeParms"));
    return stream;
}

} // namespace neld::host::pdf
