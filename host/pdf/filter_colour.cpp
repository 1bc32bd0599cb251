#include "host/pdf/filter_colour.h"

#include <span>
#include <vector>

#include "host/pdf/samples.h"

namespace neld::host::pdf {

void SetFamily(ColorSpaceInfo& info, const ColourSpace& cs) {
    switch (cs.kind) {
    case SpaceKind::Gray:
        info.family = FamilyGray;
        break;
    case SpaceKind::Rgb:
        info.family = FamilyRgb;
        break;
    case SpaceKind::Cmyk:
        info.family = FamilyCmyk;
        break;
    case SpaceKind::CalGray:
        info.family = FamilyCalGray;
        info.params.colour = cs.params;
        break;
    case SpaceKind::CalRgb:
        info.family = FamilyCalRgb;
        info.params.colour = cs.params;
        break;
    case SpaceKind::Lab:
        info.family = FamilyLab;
        info.params.colour = cs.params;
        break;
    case SpaceKind::IccBased:
        info.family = FamilyIccBased;
        info.params.iccComponentCount = static_cast<uint16_t>(cs.components);
        break;
    default:
        info.family = 0;
        break;
    }
}

bool FilterConverts(const ColourSpace& cs) {
    return cs.IsDeviceLike() || cs.kind == SpaceKind::CalGray || cs.kind == SpaceKind::CalRgb;
}

void SetIndexedPalette(BuiltImage& img, const ColourSpace& cs) {
    DescriptorA& a = img.a;
    a.colorSpaceInfo.family = FamilyIndexed;
    a.componentCount = 1;
    const ColourSpace& base = *cs.base;
    ColorSpaceInfo baseInfo{};
    std::vector<uint8_t> table = cs.lookup;
    auto entries = static_cast<size_t>(cs.hival + 1);
    if (FilterConverts(base)) {
        SetFamily(baseInfo, base);
    } else if (base.kind == SpaceKind::Lab) {
        // The filter's Lab bytes are L* x 2.55 and a*, b* + 128; the table's span Range.
        SetFamily(baseInfo, base);
        for (size_t e = 0; e < entries; ++e) {
            double v[3];
            for (size_t c = 0; c < 3; ++c) {
                auto [lo, hi] = base.DefaultDecode(static_cast<int>(c), 8);
                v[c] = lo + table[e * 3 + c] * (hi - lo) / 255.0;
            }
            auto bytes = LabBytes(v[0], v[1], v[2]);
            std::copy(bytes.begin(), bytes.end(), table.begin() + static_cast<long>(e * 3));
        }
    } else {
        baseInfo.family = FamilyRgb;
        table.assign(entries * 3, 0);
        ColourSpace single = cs;
        for (size_t e = 0; e < entries; ++e) {
            double index = static_cast<double>(e);
            single.ToRgb(std::span(&index, 1), table.data() + e * 3);
        }
        img.Note("the palette's " + base.Name() + " base converted to RGB");
    }
    IndexedParams& p = a.colorSpaceInfo.params.indexed;
    p.baseColorSpace = img.baseSpace.Fill(&baseInfo, sizeof baseInfo);
    p.entryCount = static_cast<uint16_t>(entries);
    if (table.size() <= sizeof p.lookupInline) {
        p.lookupHandle = 1;
        std::copy(table.begin(), table.end(), p.lookupInline);
    } else {
        p.lookupHandle = img.lookup.Fill(table.data(), table.size());
    }
}

} // namespace neld::host::pdf
