#include "host/t88/page_composer.h"

#include <map>

#include "host/t88/segments.h"

namespace neld::host::t88::testing {
namespace {

uint32_t U32At(const std::vector<uint8_t>& d, std::size_t at) {
    ByteReader r(std::span<const uint8_t>(d).subspan(at));
    return r.U32();
}

std::vector<BitmapView> Gather(const std::map<uint32_t, std::vector<Bitmap>>& dictionaries,
                               const Segment& s) {
    std::vector<BitmapView> views;
    for (uint32_t n : s.referred) {
        auto it = dictionaries.find(n);
        if (it != dictionaries.end()) {
            for (const Bitmap& b : it->second) {
                views.push_back(b.view());
            }
        }
    }
    return views;
}

} // namespace

Bitmap ComposePage(const Jbig2File& file, uint32_t page) {
    std::map<uint32_t, std::vector<Bitmap>> dictionaries;
    Bitmap bitmap;
    bool unknownHeight = false;
    bool defaultPixel = false;
    auto grow = [&](uint32_t height) {
        if (height > bitmap.height()) {
            Bitmap larger(bitmap.width(), height, defaultPixel);
            larger.Compose(bitmap.view(), 0, 0, ComposeOp::Replace);
            bitmap = std::move(larger);
        }
    };
    for (const Segment& s : file.segments) {
        if (s.page != 0 && s.page != page) {
            continue;
        }
        switch (s.type) {
        case PageInformation: {
            const uint32_t width = U32At(s.data, 0);
            uint32_t height = U32At(s.data, 4);
            defaultPixel = (s.data.at(16) & 4) != 0;
            unknownHeight = height == 0xFFFFFFFF;
            bitmap = Bitmap(width, unknownHeight ? 0 : height, defaultPixel);
            break;
        }
        case SymbolDictionary: {
            const std::vector<BitmapView> inputs = Gather(dictionaries, s);
            SymbolDictionaryResult r = DecodeSymbolDictionarySegment(s.data, inputs);
            std::vector<Bitmap> exported;
            for (uint32_t i : r.exported) {
                if (i < inputs.size()) {
                    Bitmap copy(inputs[i].width, inputs[i].height);
                    copy.Compose(inputs[i], 0, 0, ComposeOp::Replace);
                    exported.push_back(std::move(copy));
                } else {
                    exported.push_back(r.newSymbols[i - inputs.size()]);
                }
            }
            dictionaries[s.number] = std::move(exported);
            break;
        }
        case ImmediateTextRegion:
        case ImmediateLosslessTextRegion: {
            const std::vector<BitmapView> symbols = Gather(dictionaries, s);
            TextRegionSegment t = DecodeTextRegionSegment(s.data, symbols, true);
            if (unknownHeight) {
                grow(static_cast<uint32_t>(t.info.y) + t.info.height);
            }
            bitmap.Compose(t.result.region.view(), t.info.x, t.info.y, t.info.combination());
            break;
        }
        case ImmediateGenericRegion:
        case ImmediateLosslessGenericRegion: {
            GenericRegionSegment g = DecodeGenericRegionSegment(s.data);
            if (unknownHeight) {
                grow(static_cast<uint32_t>(g.info.y) + g.bitmap.height());
            }
            bitmap.Compose(g.bitmap.view(), g.info.x, g.info.y, g.info.combination());
            break;
        }
        case EndOfStripe:
            if (unknownHeight) {
                grow(U32At(s.data, 0) + 1);
            }
            break;
        default:
            break;
        }
    }
    return bitmap;
}

} // namespace neld::host::t88::testing
