#include "host/t88/jbig2_path.h"

#include <algorithm>

#include "host/t88/bitmap.h"
#include "host/t88/file_reader.h"
#include "host/t88/page_decoder.h"
#include "host/t88/segments.h"

namespace neld::host::t88 {
namespace {

enum : uint8_t { Profiles = 52 };

struct Rect {
    uint64_t x0, y0, x1, y1;
    bool Overlaps(const Rect& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

class PathScan {
public:
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

    // The reason the filter cannot render the page as T.88 does; empty when it can.
    std::string Scan(const std::vector<Segment>& segments) {
        for (const Segment& s : segments) {
            // The filter passes over such a reference; the host's decoder names it if the
            // page cannot do without it.
            for (uint32_t n : s.referred) {
                if (std::find(seen_.begin(), seen_.end(), n) == seen_.end()) {
                    return "segment " + std::to_string(s.number) + " refers to segment " +
                           std::to_string(n) + ", which the data lacks";
                }
            }
            seen_.push_back(s.number);
            std::string reason = One(s);
            if (!reason.empty() || done_) {
                return reason;
            }
        }
        return havePage_ ? std::string() : "it has no page information";
    }

private:
    std::string One(const Segment& s) {
        switch (s.type) {
        case PageInformation:
            return havePage_ ? std::string() : Page(s);
        case EndOfPage:
        case EndOfFile:
            // The filter stops at the first one; the host's decoder only once the page began.
            if (!havePage_) {
                return "an end of page comes before the page information";
            }
            done_ = true;
            return {};
        case EndOfStripe:
        case Profiles:
        case Extension:
            return {};
        case SymbolDictionary:
            return Dictionary(s);
        case ImmediateGenericRegion:
        case ImmediateLosslessGenericRegion:
            return Generic(s);
        case ImmediateTextRegion:
        case ImmediateLosslessTextRegion:
            return Text(s);
        default:
            return "it has segments of type " + std::to_string(s.type);
        }
    }

    std::string Dictionary(const Segment& s) {
        ByteReader reader(s.data);
        const uint16_t flags = reader.U16();
        // Bitmap coding contexts taken from an earlier dictionary.
        if ((flags & 0x0100) != 0) {
            return "a symbol dictionary reuses retained coding contexts";
        }
        const bool huffman = (flags & 1) != 0;
        const bool refAgg = (flags & 2) != 0;
        std::size_t atBytes = huffman ? 0 : ((flags >> 10) & 3) == 0 ? 8 : 2;
        if (refAgg && (flags & 0x1000) == 0) {
            atBytes += 4;
        }
        reader.Skip(atBytes);
        // The filter takes an empty decoded dictionary for a failure (with no symbol made, the
        // decoder delivers nothing).
        if (reader.U32() == 0) {
            return "a symbol dictionary exports no symbols";
        }
        dictionaries_.push_back(s.number);
        return {};
    }

    std::string Page(const Segment& s) {
        ByteReader reader(s.data);
        width_ = reader.U32();
        height_ = reader.U32();
        reader.U32();
        reader.U32();
        const bool defaultPixel = (reader.U8() & 4) != 0;
        havePage_ = true;
        if (height_ == 0xFFFFFFFF) {
            return "its page height is not known in advance";
        }
        if (defaultPixel) {
            return "its page's default pixel is 1";
        }
        if (uint64_t{width_} * height_ > kMaxBitmapPixels) {
            return "its page is too large";
        }
        return {};
    }

    // The region's rectangle on the page; a reason when the filter would place it otherwise.
    std::string Place(const RegionInfo& info, Rect& rect) const {
        const auto x = static_cast<uint32_t>(info.x);
        const auto y = static_cast<uint32_t>(info.y);
        // The filter reads locations as signed: one past 2^31 would land left of or above
        // the page instead of far outside it.
        if (x >= 0x80000000u || y >= 0x80000000u) {
            return "a region lies outside the page";
        }
        // The filter draws rows that lie across the page's right edge not at all.
        if (x < width_ && uint64_t{x} + info.width > width_) {
            return "a region runs past the page's right edge";
        }
        rect = {x, y, std::min<uint64_t>(uint64_t{x} + info.width, width_),
                std::min<uint64_t>(uint64_t{y} + info.height, height_)};
        return {};
    }

    std::string Generic(const Segment& s) {
        if (!havePage_) {
            return "a region comes before the page information";
        }
        if (s.declaredLength == kUnknownLength) {
            return "a generic region's data length is not stated";
        }
        ByteReader reader(s.data);
        const RegionInfo info = ReadRegionInfo(reader);
        if ((reader.U8() & 0x10) != 0) {
            return "a generic region uses the extended template";
        }
        if ((info.flags & 7) > 4) {
            return "a region has an invalid combination operator";
        }
        Rect rect{};
        if (std::string reason = Place(info, rect); !reason.empty()) {
            return reason;
        }
        return Combine(info, rect);
    }

    // The filter ORs every region into a page of zeros, which is what T.88's composition
    // gives for OR, and for XOR and REPLACE onto pixels no region has touched.
    std::string Combine(const RegionInfo& info, const Rect& rect) {
        const auto op = static_cast<ComposeOp>(info.flags & 7);
        if (op != ComposeOp::Or) {
            const bool fresh = (op == ComposeOp::Xor || op == ComposeOp::Replace) &&
                               std::none_of(drawn_.begin(), drawn_.end(),
                                            [&](const Rect& d) { return d.Overlaps(rect); });
            if (!fresh) {
                return "a region's combination operator is not OR";
            }
        }
        drawn_.push_back(rect);
        return {};
    }

    std::string Text(const Segment& s) {
        if (!havePage_) {
            return "a region comes before the page information";
        }
        ByteReader reader(s.data);
        const RegionInfo info = ReadRegionInfo(reader);
        const uint16_t flags = reader.U16();
        if (((flags >> 7) & 3) != 0) {
            return "a text region combines its symbols other than with OR";
        }
        if ((flags & 0x200) != 0) {
            return "a text region's default pixel is 1";
        }
        // The filter reports a region without dictionaries as a fault, though with no
        // instances it is simply its default pixel.
        if (std::none_of(s.referred.begin(), s.referred.end(), [&](uint32_t n) {
                return std::find(dictionaries_.begin(), dictionaries_.end(), n) !=
                       dictionaries_.end();
            })) {
            return "a text region refers to no symbol dictionary";
        }
        Rect rect{};
        if (std::string reason = Place(info, rect); !reason.empty()) {
            return reason;
        }
        // Symbols must stay inside the region for the filter's placement to match; a region
        // reaching past the page's bottom would clip them at the page instead.
        if (uint64_t{static_cast<uint32_t>(info.y)} + info.height > height_) {
            return "a text region runs past the page's bottom";
        }
        return Combine(info, rect);
    }

    bool havePage_ = false;
    bool done_ = false;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    std::vector<Rect> drawn_;
    std::vector<uint32_t> dictionaries_; // segment numbers
    std::vector<uint32_t> seen_;
};

} // namespace

PathChoice ChoosePath(std::span<const uint8_t> stream) {
    PathChoice choice;
    PathScan scan;
    try {
        choice.reason = scan.Scan(ReadEmbeddedSegments(stream));
    } catch (const DecodeError& e) {
        choice.reason = std::string("its segments cannot be read (") + e.what() + ")";
    }
    if (!choice.reason.empty()) {
        choice.path = Jbig2Path::Host;
    }
    choice.width = scan.width();
    choice.height = scan.height();
    return choice;
}

std::vector<uint8_t> StreamForFilter(std::span<const uint8_t> stream) {
    std::vector<uint8_t> out;
    for (const Segment& s : ReadEmbeddedSegments(stream)) {
        if (s.type != EndOfFile && s.type != Profiles && s.type != Extension) {
            out.insert(out.end(), s.header.begin(), s.header.end());
            out.insert(out.end(), s.data.begin(), s.data.end());
        }
    }
    return out;
}

const char* PathName(Jbig2Path path) {
    return path == Jbig2Path::Filter ? "filter" : "host";
}

} // namespace neld::host::t88
