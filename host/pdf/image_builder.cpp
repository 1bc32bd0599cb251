#include "host/pdf/image_builder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>

#include <qpdf/Buffer.hh>

#include "host/pdf/ccitt_fax.h"
#include "host/pdf/colour_space.h"
#include "host/pdf/jbig2_page.h"
#include "host/pdf/jpx_header.h"
#include "host/pdf/stream_data.h"
#include "host/stream/memory_stream.h"
#include "host/t88/bitmap.h"
#include "host/t88/file_reader.h"
#include "neld/host_services.h"

namespace neld::host::pdf {
namespace {

// Larger images are refused rather than risking the process's memory.
constexpr uint64_t kMaxSamples = uint64_t{1} << 31;

// A block of host memory owned by the prepared image; the descriptor holds its handle.
class HostBlock {
public:
    HostBlock() = default;
    HostBlock(const HostBlock&) = delete;
    HostBlock& operator=(const HostBlock&) = delete;
    ~HostBlock() {
        if (handle_ != 0) {
            SYSNativeFree(handle_);
        }
    }
    NeldHandle Fill(const void* bytes, size_t size) {
        handle_ = SYSNativeAlloc(static_cast<uint32_t>(std::max<size_t>(size, 1)));
        if (handle_ == 0) {
            throw ImageError("no memory for a colour-space record");
        }
        std::memcpy(SYSNativeLock(handle_), bytes, size);
        SYSNativeUnlock(handle_);
        return handle_;
    }

private:
    NeldHandle handle_ = 0;
};

class BuiltImage final : public PreparedImage {
public:
    // Nobody reads the calls back; a log would only grow with every row read.
    BuiltImage() { stream.setKeepLog(false); }

    HostIO* io() override { return stream.io(); }
    const DescriptorA& descriptor() const override { return a; }

    DescriptorA a{};
    MemoryStream stream;
    std::unique_ptr<MemoryStream> jpxImage;
    std::unique_ptr<MemoryStream> jpxMask;
    HostBlock baseSpace;
    HostBlock lookup;

    void Note(const std::string& what) {
        if (!conversions.empty()) {
            conversions += "; ";
        }
        conversions += what;
    }
    void NotePath(const std::string& part, const Jbig2Page& page) {
        jbig2Paths += (jbig2Paths.empty() ? "" : "; ") + part + ": " + page.Describe();
    }
};

int IntKey(QPDFObjectHandle dict, const char* key, int fallback) {
    auto o = dict.getKey(key);
    if (o.isInteger()) {
        long long v = o.getIntValue();
        if (v >= INT32_MIN && v <= INT32_MAX) {
            return static_cast<int>(v);
        }
    }
    if (o.isReal()) {
        return static_cast<int>(o.getNumericValue());
    }
    return fallback;
}

bool BoolKey(QPDFObjectHandle dict, const char* key, bool fallback = false) {
    auto o = dict.getKey(key);
    return o.isBool() ? o.getBoolValue() : fallback;
}

QPDFObjectHandle ColourSpaceOf(QPDFObjectHandle dict) {
    auto cs = dict.getKey("/ColorSpace");
    return cs.isNull() ? dict.getKey("/CS") : cs;
}

uint32_t Sample(const uint8_t* row, size_t i, int bits) {
    switch (bits) {
    case 8:
        return row[i];
    case 16:
        return (uint32_t{row[2 * i]} << 8) | row[2 * i + 1];
    default: {
        size_t bit = i * static_cast<size_t>(bits);
        unsigned shift = 8U - static_cast<unsigned>(bits) - static_cast<unsigned>(bit % 8);
        return (row[bit / 8] >> shift) & ((1U << bits) - 1U);
    }
    }
}

// 16-bit samples keep their high byte, as readers commonly reduce them.
uint32_t Reduced(uint32_t v, int bits) {
    return bits == 16 ? v >> 8 : v;
}
double ReducedMax(int bits) {
    return bits == 16 ? 255.0 : std::ldexp(1.0, bits) - 1;
}

uint8_t Byte(double v) {
    if (!(v > 0)) {
        return 0;
    }
    return v >= 255 ? 255 : static_cast<uint8_t>(std::lround(v));
}

// Samples of one image as the PDF stores them.
struct Samples {
    uint32_t width = 0;
    uint32_t height = 0;
    int bits = 8;
    int components = 1;
    // Handed over to the stream whole (moved, not copied) when the filter reads it as it is.
    std::vector<uint8_t>* data = nullptr;

    size_t rowBytes() const {
        return (static_cast<size_t>(width) * static_cast<size_t>(components) *
                    static_cast<size_t>(bits) +
                7) /
               8;
    }
    // Whole rows present; a truncated stream has fewer than `height`.
    uint32_t rows() const {
        size_t rb = rowBytes();
        return rb == 0 ? 0 : static_cast<uint32_t>(std::min<size_t>(height, data->size() / rb));
    }
    double max() const { return std::ldexp(1.0, bits) - 1; }
    const uint8_t* row(uint32_t y) const { return data->data() + y * rowBytes(); }
};

// Why an image of samples of this geometry cannot be decoded, after its name; empty if it can.
std::string GeometryFault(uint32_t width, uint32_t height, int bits, int components) {
    if (width == 0 || height == 0) {
        return " has no Width or Height";
    }
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
        return " has " + std::to_string(bits) + " bits per component";
    }
    if (uint64_t{width} * height * static_cast<uint64_t>(components) > kMaxSamples) {
        return " is too large";
    }
    return {};
}

void CheckGeometry(uint32_t width, uint32_t height, int bits, int components, const char* what) {
    std::string fault = GeometryFault(width, height, bits, components);
    if (!fault.empty()) {
        throw ImageError(what + fault);
    }
}

// What an image of samples reads of its data: its rows at its depth. One whose geometry is
// unusable reads none; it fails on that once its filters have been checked.
size_t SamplesBytes(uint32_t width, uint32_t height, int bits, int components) {
    if (!GeometryFault(width, height, bits, components).empty()) {
        return 0;
    }
    return Samples{width, height, bits, components}.rowBytes() * height;
}

using DecodePairs = std::vector<std::pair<double, double>>;

DecodePairs ReadDecode(QPDFObjectHandle dict, const ColourSpace* cs, int components, int bits,
                       bool& isDefault) {
    DecodePairs pairs;
    for (int i = 0; i < components; ++i) {
        pairs.push_back(cs != nullptr ? cs->DefaultDecode(i, bits) : std::pair{0.0, 1.0});
    }
    isDefault = true;
    auto decode = dict.getKey("/Decode");
    if (!decode.isArray()) {
        decode = dict.getKey("/D");
    }
    if (decode.isArray() && decode.getArrayNItems() >= 2 * components) {
        for (int i = 0; i < components; ++i) {
            double lo = 0, hi = 0;
            if (decode.getArrayItem(2 * i).getValueAsNumber(lo) &&
                decode.getArrayItem(2 * i + 1).getValueAsNumber(hi) && std::isfinite(lo) &&
                std::isfinite(hi)) {
                auto k = static_cast<size_t>(i);
                if (lo != pairs[k].first || hi != pairs[k].second) {
                    isDefault = false;
                }
                pairs[k] = {lo, hi};
            }
        }
    }
    return pairs;
}

// Every sample to one byte through `map(component, sample)`.
template <typename Map>
std::vector<uint8_t> ToBytes(const Samples& s, Map map) {
    std::vector<uint8_t> out;
    auto n = static_cast<size_t>(s.components);
    out.resize(static_cast<size_t>(s.rows()) * s.width * n);
    uint8_t* o = out.data();
    for (uint32_t y = 0; y < s.rows(); ++y) {
        const uint8_t* r = s.row(y);
        for (size_t i = 0; i < size_t{s.width} * n; ++i) {
            *o++ = map(i % n, Sample(r, i, s.bits));
        }
    }
    return out;
}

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

// Spaces whose pixels the filter converts itself from 8-bit samples.
bool FilterConverts(const ColourSpace& cs) {
    return cs.IsDeviceLike() || cs.kind == SpaceKind::CalGray || cs.kind == SpaceKind::CalRgb;
}

// L*, a*, b* to the filter's bytes: L* x 2.55, a* + 128, b* + 128.
std::array<uint8_t, 3> LabBytes(double l, double a, double b) {
    return {Byte(l * 2.55), Byte(a + 128), Byte(b + 128)};
}

// The pixel values an image would show, one RGB triple each; used where the host converts.
std::vector<uint8_t> ToRgbBytes(const Samples& s, const ColourSpace& cs, const DecodePairs& d) {
    auto n = static_cast<size_t>(s.components);
    std::vector<uint8_t> out(static_cast<size_t>(s.rows()) * s.width * 3);
    std::unordered_map<uint64_t, std::array<uint8_t, 3>> cache;
    bool cacheable = n * static_cast<size_t>(s.bits) <= 64;
    std::vector<double> values(n);
    uint8_t* o = out.data();
    for (uint32_t y = 0; y < s.rows(); ++y) {
        const uint8_t* r = s.row(y);
        for (uint32_t x = 0; x < s.width; ++x) {
            uint64_t key = 0;
            for (size_t c = 0; c < n; ++c) {
                uint32_t v = Sample(r, x * n + c, s.bits);
                key = (key << s.bits) | v;
                values[c] = d[c].first + v * (d[c].second - d[c].first) / s.max();
            }
            std::array<uint8_t, 3> rgb{};
            auto hit = cacheable ? cache.find(key) : cache.end();
            if (hit != cache.end()) {
                rgb = hit->second;
            } else {
                cs.ToRgb(values, rgb.data());
                if (cacheable && cache.size() < (1U << 20)) {
                    cache.emplace(key, rgb);
                }
            }
            std::copy(rgb.begin(), rgb.end(), o);
            o += 3;
        }
    }
    return out;
}

// Colour-key mask: an opacity byte per pixel, 0 where every component lies in its range.
std::vector<uint8_t> ColourKeyMask(const Samples& s, QPDFObjectHandle ranges) {
    auto n = static_cast<size_t>(s.components);
    if (ranges.getArrayNItems() < 2 * s.components) {
        throw ImageError("its colour-key /Mask has fewer than two numbers per component");
    }
    std::vector<std::pair<uint32_t, uint32_t>> key;
    for (int i = 0; i < s.components; ++i) {
        double lo = 0, hi = 0;
        ranges.getArrayItem(2 * i).getValueAsNumber(lo);
        ranges.getArrayItem(2 * i + 1).getValueAsNumber(hi);
        key.emplace_back(static_cast<uint32_t>(std::max(0.0, lo)),
                         static_cast<uint32_t>(std::max(0.0, hi)));
    }
    std::vector<uint8_t> mask(size_t{s.width} * s.height, 255);
    for (uint32_t y = 0; y < s.rows(); ++y) {
        const uint8_t* r = s.row(y);
        for (uint32_t x = 0; x < s.width; ++x) {
            bool inside = true;
            for (size_t c = 0; c < n && inside; ++c) {
                uint32_t v = Sample(r, x * n + c, s.bits);
                inside = v >= key[c].first && v <= key[c].second;
            }
            if (inside) {
                mask[size_t{y} * s.width + x] = 0;
            }
        }
    }
    return mask;
}

// The JBIG2 data of the image of `dict`, its globals first.
std::vector<uint8_t> Jbig2Data(const StreamData& data, QPDFObjectHandle dict) {
    std::vector<uint8_t> bytes;
    QPDFObjectHandle parms = data.codecParms;
    if (parms.isDictionary()) {
        auto globals = parms.getKey("/JBIG2Globals");
        if (globals.isStream()) {
            try {
                bytes = ReadGeneralData(globals, CodedDataLimit(dict));
            } catch (std::exception& e) {
                throw ImageError(std::string("its JBIG2Globals cannot be read: ") + e.what());
            }
        }
    }
    bytes.insert(bytes.end(), data.bytes.begin(), data.bytes.end());
    return bytes;
}

// CCITT data decoded to 1-bit samples; fax rows of another width and damaged rows are noted
// for `neld list`.
void DecodeCcitt(BuiltImage& img, StreamData& data, uint32_t width, uint32_t height,
                 const char* what) {
    // One bit of data can code a row of any width, so the size is checked before the rows are
    // decoded rather than after, when they would all be held.
    CheckGeometry(width, height, 1, 1, what);
    QPDFObjectHandle parms =
        data.codecParms.isDictionary() ? data.codecParms : QPDFObjectHandle::newDictionary();
    CcittParams p;
    p.k = IntKey(parms, "/K", 0);
    p.columns = static_cast<uint32_t>(std::max(0, IntKey(parms, "/Columns", 1728)));
    p.rows = static_cast<uint32_t>(std::max(0, IntKey(parms, "/Rows", 0)));
    p.encodedByteAlign = BoolKey(parms, "/EncodedByteAlign");
    p.endOfLine = BoolKey(parms, "/EndOfLine");
    p.endOfBlock = BoolKey(parms, "/EndOfBlock", true);
    p.blackIs1 = BoolKey(parms, "/BlackIs1");
    p.damagedRowsBeforeError = std::max(0, IntKey(parms, "/DamagedRowsBeforeError", 0));
    // Rows only stops the decoding, as the image's Height does too; Columns sizes the rows.
    if (p.columns == 0) {
        throw ImageError(std::string(what) + " has CCITT Columns of 0");
    }
    // The fax rows are a stream of samples like any filter's output: the image takes its rows
    // of Width from it, however wide the fax rows are. Enough of them to fill the image.
    const uint64_t imageRowBytes = (uint64_t{width} + 7) / 8;
    const uint64_t faxRowBytes = (uint64_t{p.columns} + 7) / 8;
    const uint64_t faxRows = (imageRowBytes * height + faxRowBytes - 1) / faxRowBytes;
    CcittRows rows = DecodeCcittFax(data.bytes, p,
                                    static_cast<uint32_t>(std::min<uint64_t>(faxRows, UINT32_MAX)));
    data.bytes = std::move(rows.bytes);
    data.codec = Codec::Samples;
    if (p.columns != width) {
        img.Note(std::string(what) + " has CCITT rows of " + std::to_string(p.columns) +
                 " columns, read on into rows of its Width");
    }
    if (rows.replacedRows > 0) {
        img.Note(std::string(what) + " has " + std::to_string(rows.replacedRows) +
                 (rows.replacedRows == 1 ? " damaged CCITT row" : " damaged CCITT rows") +
                 ", replaced by the row above");
    }
    if (rows.damaged) {
        img.Note(std::string(what) + " is damaged in CCITT row " + std::to_string(rows.rows + 1) +
                 "; the rows before it are used");
    }
}

// Colours blended with a Matte colour by their SMask's opacity (c' = m + a (c - m)) are taken
// back to c. Only for 8-bit device samples whose mask has the image's size; false otherwise.
bool Unpremultiply(BuiltImage& img, QPDFObjectHandle matte) {
    const DescriptorA& a = img.a;
    uint32_t family = a.colorSpaceInfo.family;
    bool device = family == FamilyGray || family == FamilyRgb || family == FamilyCmyk ||
                  family == FamilyIccBased || family == FamilyCalGray || family == FamilyCalRgb;
    size_t n = a.componentCount;
    if (!device || a.bitsPerComponent != 8 || a.hasDecode != 0 || a.maskWidth != a.width ||
        a.maskHeight != a.height || !matte.isArray() ||
        matte.getArrayNItems() < static_cast<int>(n)) {
        return false;
    }
    std::vector<double> m(n);
    for (size_t c = 0; c < n; ++c) {
        double v = 0;
        matte.getArrayItem(static_cast<int>(c)).getValueAsNumber(v);
        m[c] = std::clamp(v, 0.0, 1.0) * 255;
    }
    std::vector<uint8_t> pixels = img.stream.Part(SelectImage);
    const std::vector<uint8_t>& alpha = img.stream.Part(SelectMask);
    size_t count = std::min(pixels.size() / n, alpha.size());
    for (size_t i = 0; i < count; ++i) {
        if (alpha[i] == 0) {
            continue;
        }
        double share = alpha[i] / 255.0;
        for (size_t c = 0; c < n; ++c) {
            uint8_t& v = pixels[i * n + c];
            v = Byte(m[c] + (v - m[c]) / share);
        }
    }
    img.stream.SetPart(SelectImage, std::move(pixels));
    return true;
}

// A mask image that travels with the image: an SMask (opacity) or a /Mask stencil.
void AddMaskImage(BuiltImage& img, QPDFObjectHandle mask, bool soft) {
    const char* what = soft ? "its SMask" : "its /Mask image";
    if (!mask.isStream()) {
        throw ImageError(std::string(what) + " is not a stream");
    }
    auto dict = mask.getDict();
    auto width = static_cast<uint32_t>(std::max(0, IntKey(dict, "/Width", 0)));
    auto height = static_cast<uint32_t>(std::max(0, IntKey(dict, "/Height", 0)));
    int bits = soft ? IntKey(dict, "/BitsPerComponent", 8) : 1;
    StreamData data;
    try {
        data = ReadStreamData(mask, SamplesBytes(width, height, bits, 1));
    } catch (ImageError& e) {
        throw ImageError(std::string(what) + ": " + e.what());
    }
    DescriptorA& a = img.a;
    a.maskKind = soft ? MaskKindSoft : MaskKindImage;
    a.maskComponentCount = 1;
    bool defaultDecode = true;
    DecodePairs decode = ReadDecode(dict, nullptr, 1, bits, defaultDecode);
    bool inverted = decode[0].first > decode[0].second;
    auto matte = soft ? dict.getKey("/Matte") : QPDFObjectHandle::newNull();
    if (!matte.isNull() && data.codec != Codec::Samples && data.codec != Codec::Ccitt) {
        img.Note("the SMask's Matte is not applied");
    }
    if (data.codec == Codec::Ccitt) {
        DecodeCcitt(img, data, width, height, what);
    }
    switch (data.codec) {
    case Codec::Ccitt:
        break;
    case Codec::Jpx: {
        auto header = ReadJpxHeader(data.bytes);
        if (!header) {
            throw ImageError(std::string(what) + " is not JPEG 2000 data");
        }
        a.maskEncoding = EncodingJpx;
        a.maskBitsPerComponent = 8;
        a.maskWidth = header->width;
        a.maskHeight = header->height;
        img.jpxMask = MemoryStream::Single(data.bytes);
        img.jpxMask->setKeepLog(false);
        img.stream.SetInfoValue<HostIO*>(InfoJpxMaskStream, img.jpxMask->io());
        img.maskSense = inverted ? MaskSense::Transparency : MaskSense::Opacity;
        if (!soft) {
            img.maskSense = inverted ? MaskSense::Opacity : MaskSense::Transparency;
        }
        return;
    }
    case Codec::Jbig2: {
        Jbig2Page page = RouteJbig2(Jbig2Data(data, dict), width, height, what);
        img.NotePath("mask", page);
        // A set JBIG2 pixel is a PDF sample of 0: transparent in an SMask, painted through a
        // /Mask stencil; a Decode of [1 0] turns either round.
        bool transparent = soft != inverted;
        if (page.path == t88::Jbig2Path::Host) {
            // The page's rows, a set pixel being a 1.
            a.maskEncoding = 0;
            a.maskWidth = page.width;
            a.maskHeight = page.height;
            img.maskSense = transparent ? MaskSense::Transparency : MaskSense::Opacity;
            if (soft) {
                // 255 for a set pixel, as the filter widens the mask bits of its own path.
                a.maskBitsPerComponent = 8;
                Samples rows{page.width, page.height, 1, 1, &page.bytes};
                img.stream.SetPart(SelectMask, ToBytes(rows, [](size_t, uint32_t v) {
                                       return static_cast<uint8_t>(v != 0 ? 255 : 0);
                                   }));
            } else {
                a.maskBitsPerComponent = 1;
                a.maskOption = transparent ? 1 : 0;
                img.stream.SetPart(SelectMask, std::move(page.bytes));
            }
            return;
        }
        a.maskEncoding = EncodingJbig2;
        a.maskBitsPerComponent = 1;
        a.maskWidth = width;
        a.maskHeight = height;
        img.stream.SetPart(SelectJbig2Mask, std::move(page.bytes));
        img.stream.SetInfoValue<uint32_t>(InfoJbig2MaskBegin, 0);
        img.stream.SetInfoValue<uint32_t>(InfoJbig2MaskEnd, 0);
        img.maskSense = transparent ? MaskSense::Transparency : MaskSense::Opacity;
        return;
    }
    case Codec::Samples:
        break;
    }
    CheckGeometry(width, height, bits, 1, what);
    Samples s{width, height, bits, 1, &data.bytes};
    a.maskWidth = width;
    a.maskHeight = height;
    a.maskEncoding = 0;
    if (!soft) {
        // The 1-bit samples go as they are: 1 marks a pixel left unpainted unless Decode says
        // otherwise, and maskOption tells the filter the same.
        a.maskBitsPerComponent = 1;
        a.maskOption = inverted ? 0 : 1;
        img.maskSense = inverted ? MaskSense::Opacity : MaskSense::Transparency;
        img.stream.SetPart(SelectMask, std::move(data.bytes));
        return;
    }
    // Opacity at 8 bits, with the SMask's Decode applied.
    a.maskBitsPerComponent = 8;
    double max = ReducedMax(bits);
    img.stream.SetPart(SelectMask, ToBytes(s, [&](size_t, uint32_t v) {
                           double d = decode[0].second - decode[0].first;
                           return Byte((decode[0].first + Reduced(v, bits) * d / max) * 255);
                       }));
    img.maskSense = MaskSense::Opacity;
    if (bits != 8) {
        img.Note("SMask samples widened to 8 bits");
    }
    if (!matte.isNull() && !Unpremultiply(img, matte)) {
        img.Note("the SMask's Matte is not applied");
    }
}

// The palette of an Indexed space: its base record and lookup table, in host memory or inline.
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

void PrepareIndexed(BuiltImage& img, const ColourSpace& cs, const Samples& s,
                    const DecodePairs& decode, bool defaultDecode) {
    DescriptorA& a = img.a;
    if (s.bits == 16) {
        throw ImageError("an Indexed image has 16 bits per component");
    }
    SetIndexedPalette(img, cs);
    if (defaultDecode) {
        a.bitsPerComponent = static_cast<uint16_t>(s.bits);
        img.stream.SetPart(SelectImage, std::move(*s.data));
        return;
    }
    // Decode maps samples onto other indices: the host rewrites them as 8-bit indices.
    a.bitsPerComponent = 8;
    double max = s.max();
    img.stream.SetPart(
        SelectImage, ToBytes(s, [&](size_t, uint32_t v) {
            double index = decode[0].first + v * (decode[0].second - decode[0].first) / max;
            return static_cast<uint8_t>(std::clamp<long>(std::lround(index), 0, cs.hival));
        }));
    img.Note("indices remapped by Decode");
}

void PrepareSamples(BuiltImage& img, const ColourSpace& cs, const Samples& s,
                    const DecodePairs& decode, bool defaultDecode) {
    DescriptorA& a = img.a;
    double max = ReducedMax(s.bits);
    auto decoded = [&](size_t c, uint32_t v) {
        return decode[c].first + Reduced(v, s.bits) * (decode[c].second - decode[c].first) / max;
    };
    if (cs.kind == SpaceKind::Indexed) {
        PrepareIndexed(img, cs, s, decode, defaultDecode);
        return;
    }
    if (cs.kind == SpaceKind::Lab) {
        SetFamily(a.colorSpaceInfo, cs);
        a.bitsPerComponent = 8;
        a.componentCount = 3;
        img.stream.SetPart(SelectImage, ToBytes(s, [&](size_t c, uint32_t v) {
                               double value = decoded(c, v);
                               return c == 0 ? Byte(value * 2.55) : Byte(value + 128);
                           }));
        return;
    }
    if ((cs.kind == SpaceKind::Separation || cs.kind == SpaceKind::DeviceN) && cs.components == 1) {
        // One colorant: the filter asks the host for each pixel; the host evaluates the tint
        // transform once per 8-bit sample value, with Decode applied.
        a.colorSpaceInfo.family =
            cs.kind == SpaceKind::Separation ? FamilyHostConverted : FamilyHostConvertedAlt;
        a.bitsPerComponent = 8;
        a.componentCount = 1;
        auto table = std::make_shared<std::array<std::array<uint8_t, 3>, 256>>();
        for (uint32_t v = 0; v < 256; ++v) {
            double t = decode[0].first + v * (decode[0].second - decode[0].first) / 255.0;
            cs.ToRgb(std::span(&t, 1), (*table)[v].data());
        }
        img.stream.SetInfoHandler(InfoConvertColor, [table](void* out) {
            auto* request = static_cast<ColorRequest*>(out);
            const auto& rgb = (*table)[request->sample & 0xFF];
            std::copy(rgb.begin(), rgb.end(), request->rgb);
            return 0;
        });
        img.stream.SetPart(SelectImage,
                           s.bits == 8 ? std::move(*s.data) : ToBytes(s, [&](size_t, uint32_t v) {
                               return Byte(Reduced(v, s.bits) * 255.0 / max);
                           }));
        return;
    }
    if (!FilterConverts(cs)) {
        // Several colorants, or a space the filter has no family for: RGB from the host.
        a.colorSpaceInfo.family = FamilyRgb;
        a.bitsPerComponent = 8;
        a.componentCount = 3;
        img.stream.SetPart(SelectImage, ToRgbBytes(s, cs, decode));
        img.Note(cs.Name() + " with " + std::to_string(cs.components) +
                 " components converted to RGB");
        return;
    }
    SetFamily(a.colorSpaceInfo, cs);
    a.componentCount = static_cast<uint16_t>(cs.components);
    bool passes = s.bits == 8 || (s.bits == 1 && cs.components == 1);
    if (passes) {
        // The filter applies an 8-bit Decode itself, and at 1 bit the inversion [1 0].
        bool expressible = s.bits == 8 || decode[0] == std::pair{1.0, 0.0};
        if (defaultDecode || expressible) {
            a.bitsPerComponent = static_cast<uint16_t>(s.bits);
            if (!defaultDecode) {
                a.hasDecode = 1;
                for (size_t c = 0; c < decode.size() && c < 4; ++c) {
                    a.decode[2 * c] = decode[c].first;
                    a.decode[2 * c + 1] = decode[c].second;
                }
            }
            img.stream.SetPart(SelectImage, std::move(*s.data));
            return;
        }
    }
    // Other depths reach the filter as 8-bit samples, with Decode applied here.
    a.bitsPerComponent = 8;
    img.stream.SetPart(SelectImage,
                       ToBytes(s, [&](size_t c, uint32_t v) { return Byte(decoded(c, v) * 255); }));
    if (s.bits != 8) {
        img.Note(std::to_string(s.bits) + "-bit samples brought to 8 bits");
    }
}

void PrepareJpx(BuiltImage& img, QPDFObjectHandle dict, const StreamData& data,
                QPDFObjectHandle resources) {
    DescriptorA& a = img.a;
    auto header = ReadJpxHeader(data.bytes);
    if (!header) {
        throw ImageError("its JPXDecode data is not JPEG 2000");
    }
    a.imageEncoding = EncodingJpx;
    a.width = header->width;
    a.height = header->height;
    if (const auto& stated = header->overruledHeader) {
        img.Note("the JPEG 2000 codestream is " + std::to_string(header->width) + "x" +
                 std::to_string(header->height) + ", its JP2 header says " +
                 std::to_string(stated->width) + "x" + std::to_string(stated->height));
    }
    int channels = header->colourChannels();
    int alphaChannels = header->alphaChannels;
    auto csObject = ColourSpaceOf(dict);
    std::optional<ColourSpace> indexed;
    if (!csObject.isNull()) {
        ColourSpace cs = ParseColourSpace(csObject, resources);
        if (cs.kind == SpaceKind::Indexed && channels == 1) {
            indexed = cs;
        } else if (cs.kind == SpaceKind::Indexed && header->palette) {
            // The decoder applies the file's palette, so the data are colours, not indices.
            img.Note(
                "the JPEG 2000 data applies its own palette; its Indexed ColorSpace gives way");
        } else if (!FilterConverts(cs)) {
            throw ImageError("a JPEG 2000 image in a " + cs.Name() +
                             " colour space is not supported");
        } else if (header->codestreamOnly && cs.components == header->components) {
            // A raw codestream names no colour: a space that takes all of its components reads
            // them (four as CMYK), leaving none for opacity.
            channels = cs.components;
            alphaChannels = 0;
        } else if (cs.components != channels && channels > 0) {
            // The data decides what the decoder delivers; the dictionary's space gives way.
            img.Note("the JPEG 2000 data has " + std::to_string(channels) +
                     " colour channels, its ColorSpace " + std::to_string(cs.components));
        } else {
            channels = cs.components;
        }
    }
    // The filter delivers what the decoder makes of the data: gray, RGB or CMYK.
    if (channels == 1) {
        a.colorSpaceInfo.family = FamilyGray;
    } else if (channels == 4) {
        a.colorSpaceInfo.family = FamilyCmyk;
    } else {
        a.colorSpaceInfo.family = FamilyRgb;
        channels = 3;
    }
    a.componentCount = static_cast<uint16_t>(channels);
    a.bitsPerComponent = channels == 1 && header->bits > 8 ? 16 : 8;
    if (indexed) {
        // One channel of palette indices, delivered by the decoder as 8-bit gray.
        SetIndexedPalette(img, *indexed);
        a.bitsPerComponent = 8;
    }
    img.jpxImage = MemoryStream::Single(data.bytes);
    img.jpxImage->setKeepLog(false);
    img.stream.SetInfoValue<HostIO*>(InfoJpxImageStream, img.jpxImage->io());
    img.stream.SetPart(SelectImage, std::vector<uint8_t>{});
    int smaskInData = IntKey(dict, "/SMaskInData", 0);
    img.useJpxAlpha = smaskInData != 0;
    if (alphaChannels > 0 && smaskInData == 0) {
        img.Note("the JPEG 2000 alpha channel is not used (SMaskInData 0)");
    }
}

void PrepareJbig2(BuiltImage& img, QPDFObjectHandle dict, const StreamData& data, bool stencil) {
    DescriptorA& a = img.a;
    a.colorSpaceInfo.family = FamilyGray;
    a.bitsPerComponent = 1;
    a.componentCount = 1;
    bool defaultDecode = true;
    DecodePairs decode = ReadDecode(dict, nullptr, 1, 1, defaultDecode);
    bool inverted = decode[0].first > decode[0].second;
    Jbig2Page page = RouteJbig2(Jbig2Data(data, dict), a.width, a.height, "its data");
    img.NotePath("image", page);
    if (page.path == t88::Jbig2Path::Host) {
        // The page's rows as samples, a set pixel being a 1: Decode [1 0] makes it black (or,
        // in a stencil, painted), and an inverting Decode of the image's turns that round.
        a.imageEncoding = 0;
        a.width = page.width;
        a.height = page.height;
        a.hasDecode = inverted ? 0 : 1;
        a.decode[0] = 1.0;
        a.decode[1] = 0.0;
        img.stream.SetPart(SelectImage, std::move(page.bytes));
        return;
    }
    a.imageEncoding = EncodingJbig2;
    a.width = page.width; // a standalone file's page gives its size
    a.height = page.height;
    // The page's size stands in for a Width or Height of 0, and the filter delivers every row
    // of it: it is held to what any image may be.
    CheckGeometry(a.width, a.height, 1, 1, "the image");
    uint16_t invert = 0;
    if (stencil) {
        // A set JBIG2 pixel is sample 0, which a stencil paints: the filter inverts the bits so
        // that painted pixels arrive as index 0, and the palette's index 0 is black.
        invert = inverted ? 0 : 1;
        a.jbig2Color = inverted ? 0xFFFFFF : 0;
    } else if (inverted) {
        a.hasDecode = 1;
        a.decode[0] = 1.0;
        a.decode[1] = 0.0;
    }
    img.stream.SetInfoValue<uint16_t>(InfoJbig2Invert, invert);
    img.stream.SetPart(SelectImage, std::move(page.bytes));
}

// The colour space of an image of samples; throws when it has none or it cannot be read.
ColourSpace SamplesColourSpace(QPDFObjectHandle dict, QPDFObjectHandle resources) {
    auto csObject = ColourSpaceOf(dict);
    if (csObject.isNull()) {
        throw ImageError("it has no ColorSpace");
    }
    return ParseColourSpace(csObject, resources);
}

} // namespace

ImageSummary SummarizeImage(QPDFObjectHandle image, QPDFObjectHandle resources) {
    ImageSummary s;
    try {
        auto dict = image.getDict();
        s.object = image.isIndirect() ? std::to_string(image.getObjectID()) + " " +
                                            std::to_string(image.getGeneration())
                                      : "inline";
        bool stencil = BoolKey(dict, "/ImageMask");
        s.type = stencil ? "stencil" : "image";
        s.width = static_cast<uint32_t>(std::max(0, IntKey(dict, "/Width", 0)));
        s.height = static_cast<uint32_t>(std::max(0, IntKey(dict, "/Height", 0)));
        s.bits = stencil ? 1 : IntKey(dict, "/BitsPerComponent", 0);
        s.filters = DescribeFilters(dict);
        Codec codec = CodecOf(dict);
        s.encoding = codec == Codec::Jbig2                         ? "jbig2"
                     : codec == Codec::Jpx                         ? "jpx"
                     : codec == Codec::Ccitt                       ? "ccitt"
                     : s.filters.find("jpeg") != std::string::npos ? "jpeg"
                                                                   : "image";
        s.colour = "-";
        s.components = 1;
        auto cs = ColourSpaceOf(dict);
        if (!stencil && !cs.isNull()) {
            try {
                ColourSpace space = ParseColourSpace(cs, resources);
                s.colour = space.Name();
                s.components = space.components;
            } catch (std::exception&) {
                s.colour = "?";
            }
        }
        if (codec == Codec::Jpx && (s.colour == "-" || s.bits == 0)) {
            auto raw = image.getRawStreamData();
            std::vector<uint8_t> bytes(raw->getBuffer(), raw->getBuffer() + raw->getSize());
            if (auto h = ReadJpxHeader(bytes)) {
                if (s.colour == "-") {
                    s.components = h->colourChannels();
                    s.colour = s.components == 1 ? "gray" : s.components == 4 ? "cmyk" : "rgb";
                }
                s.bits = h->bits;
            }
        }
        auto smask = dict.getKey("/SMask");
        auto mask = dict.getKey("/Mask");
        s.mask = smask.isStream()  ? "smask"
                 : mask.isStream() ? "mask"
                 : mask.isArray()  ? "colorkey"
                                   : "-";
    } catch (std::exception&) {
        if (s.type.empty()) {
            s.type = "?";
        }
    }
    return s;
}

std::unique_ptr<PreparedImage> PrepareImage(QPDFObjectHandle image, QPDFObjectHandle resources) {
    auto img = std::make_unique<BuiltImage>();
    try {
        if (!image.isStream()) {
            throw ImageError("it is not a stream");
        }
        auto dict = image.getDict();
        DescriptorA& a = img->a;
        bool stencil = BoolKey(dict, "/ImageMask");
        // An image of samples whose colour space cannot be read fails before its data is
        // decoded, which in a damaged file can take seconds (data far longer than the image).
        const Codec codec = CodecOf(dict);
        std::optional<ColourSpace> samplesSpace;
        if (!stencil && (codec == Codec::Samples || codec == Codec::Ccitt)) {
            samplesSpace = SamplesColourSpace(dict, resources);
        }
        a.width = static_cast<uint32_t>(std::max(0, IntKey(dict, "/Width", 0)));
        a.height = static_cast<uint32_t>(std::max(0, IntKey(dict, "/Height", 0)));
        // Samples are decoded as far as the image reads; coded data reads its own size.
        size_t samplesBytes = SIZE_MAX;
        if (codec == Codec::Samples) {
            samplesBytes =
                stencil ? SamplesBytes(a.width, a.height, 1, 1)
                        : SamplesBytes(a.width, a.height, IntKey(dict, "/BitsPerComponent", 0),
                                       samplesSpace->components);
        }
        StreamData data = ReadStreamData(image, samplesBytes);
        if (!data.note.empty()) {
            img->Note(data.note);
        }
        img->stream.SetPart(SelectDescriptorB, std::vector<uint8_t>(DescriptorBSize, 0));
        if (data.codec == Codec::Ccitt) {
            DecodeCcitt(*img, data, a.width, a.height, "its data");
        }
        if (data.codec == Codec::Jpx) {
            PrepareJpx(*img, dict, data, resources);
        } else if (stencil) {
            a.isImageMask = 1;
            a.colorSpaceInfo.family = FamilyGray;
            a.componentCount = 1;
            // Non-zero, with a low byte of 0: index 0 (painted) is black.
            a.stencilGray = 0x100;
            if (data.codec == Codec::Jbig2) {
                PrepareJbig2(*img, dict, data, true);
            } else {
                CheckGeometry(a.width, a.height, 1, 1, "the image");
                a.bitsPerComponent = 1;
                bool defaultDecode = true;
                DecodePairs decode = ReadDecode(dict, nullptr, 1, 1, defaultDecode);
                if (decode[0].first > decode[0].second) {
                    a.hasDecode = 1;
                    a.decode[0] = 1.0;
                    a.decode[1] = 0.0;
                }
                img->stream.SetPart(SelectImage, std::move(data.bytes));
            }
        } else if (data.codec == Codec::Jbig2) {
            PrepareJbig2(*img, dict, data, false);
        } else {
            ColourSpace cs = samplesSpace ? *samplesSpace : SamplesColourSpace(dict, resources);
            int bits = IntKey(dict, "/BitsPerComponent", 0);
            CheckGeometry(a.width, a.height, bits, cs.components, "the image");
            Samples samples{a.width, a.height, bits, cs.components, &data.bytes};
            bool defaultDecode = true;
            DecodePairs decode = ReadDecode(dict, &cs, cs.components, bits, defaultDecode);
            auto mask = dict.getKey("/Mask");
            if (mask.isArray() && dict.getKey("/SMask").isNull()) {
                if (cs.kind == SpaceKind::Indexed && defaultDecode && mask.getArrayNItems() >= 2 &&
                    mask.getArrayItem(0).isInteger() &&
                    mask.getArrayItem(0).getIntValue() == mask.getArrayItem(1).getIntValue()) {
                    a.maskKind = MaskKindColorKey;
                    a.maskColor = static_cast<uint32_t>(mask.getArrayItem(0).getIntValue());
                    img->maskSense = MaskSense::None;
                } else {
                    // Ranges of samples: the host makes the mask image they describe.
                    a.maskKind = MaskKindImage;
                    a.maskBitsPerComponent = 8;
                    a.maskComponentCount = 1;
                    a.maskWidth = a.width;
                    a.maskHeight = a.height;
                    img->stream.SetPart(SelectMask, ColourKeyMask(samples, mask));
                    img->maskSense = MaskSense::Opacity;
                    img->Note("colour-key mask made into a mask image");
                }
            }
            PrepareSamples(*img, cs, samples, decode, defaultDecode);
        }
        auto smask = dict.getKey("/SMask");
        auto mask = dict.getKey("/Mask");
        if (smask.isStream()) {
            AddMaskImage(*img, smask, true);
        } else if (mask.isStream()) {
            AddMaskImage(*img, mask, false);
        } else if (mask.isArray() && a.maskKind == 0) {
            img->Note("colour-key mask not applied to " +
                      std::string(stencil ? "a stencil" : "coded data"));
        }
        std::vector<uint8_t> blockA(DescriptorASize);
        std::memcpy(blockA.data(), &a, DescriptorASize);
        img->stream.SetPart(SelectDescriptorA, std::move(blockA));
    } catch (ImageError&) {
        throw;
    } catch (std::exception& e) {
        throw ImageError(e.what());
    }
    return img;
}

std::unique_ptr<PreparedImage> PrepareStandalone(std::vector<uint8_t> bytes) {
    auto img = std::make_unique<BuiltImage>();
    img->stream.SetPart(SelectDescriptorB, std::vector<uint8_t>(DescriptorBSize, 0));
    StreamData data;
    data.bytes = std::move(bytes);
    static constexpr uint8_t kJbig2Magic[] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};
    try {
        if (data.bytes.size() >= 8 &&
            std::equal(kJbig2Magic, kJbig2Magic + 8, data.bytes.begin())) {
            t88::Jbig2File file = t88::ReadJbig2File(data.bytes);
            // The row sizes come from the descriptor: the first page's information segment.
            for (const auto& segment : file.segments) {
                if (segment.type == t88::PageInformation && segment.data.size() >= 8) {
                    auto be32 = [&](size_t at) {
                        return (uint32_t{segment.data[at]} << 24) |
                               (uint32_t{segment.data[at + 1]} << 16) |
                               (uint32_t{segment.data[at + 2]} << 8) | segment.data[at + 3];
                    };
                    img->a.width = be32(0);
                    img->a.height = be32(4);
                    break;
                }
            }
            data.bytes = file.EmbeddedStream(1);
            data.codec = Codec::Jbig2;
            PrepareJbig2(*img, QPDFObjectHandle::newDictionary(), data, false);
        } else if (ReadJpxHeader(data.bytes)) {
            data.codec = Codec::Jpx;
            PrepareJpx(*img, QPDFObjectHandle::newDictionary(), data, QPDFObjectHandle::newNull());
            img->useJpxAlpha = true;
            img->conversions.clear();
        } else {
            throw ImageError("it is neither a JBIG2 file nor JPEG 2000 data");
        }
    } catch (t88::DecodeError& e) {
        throw ImageError(std::string("it is not a readable JBIG2 file: ") + e.what());
    }
    std::vector<uint8_t> blockA(DescriptorASize);
    std::memcpy(blockA.data(), &img->a, DescriptorASize);
    img->stream.SetPart(SelectDescriptorA, std::move(blockA));
    return img;
}

} // namespace neld::host::pdf
