#include "host/pdf/colour_space.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/pdf/stream_data.h"

namespace neld::host::pdf {
namespace {

constexpr int kMaxDepth = 6;

double Number(QPDFObjectHandle o, double fallback) {
    double v = fallback;
    if (o.getValueAsNumber(v) && std::isfinite(v)) {
        return v;
    }
    return fallback;
}

void ReadNumbers(QPDFObjectHandle array, std::span<double> out) {
    if (!array.isArray()) {
        return;
    }
    for (int i = 0; i < array.getArrayNItems() && static_cast<size_t>(i) < out.size(); ++i) {
        out[static_cast<size_t>(i)] = Number(array.getArrayItem(i), out[static_cast<size_t>(i)]);
    }
}

uint8_t ToByte(double v) {
    if (!(v > 0)) {
        return 0;
    }
    if (v >= 1) {
        return 255;
    }
    return static_cast<uint8_t>(std::lround(v * 255));
}

double SrgbCompand(double v) {
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

// CIE XYZ relative to the space's white to sRGB bytes: the white is scaled onto D65 first.
void XyzToSrgb(double x, double y, double z, const ColourParams& p, uint8_t rgb[3]) {
    double xw = p.whitePoint[0] > 0 ? p.whitePoint[0] : 0.9505;
    double zw = p.whitePoint[2] > 0 ? p.whitePoint[2] : 1.089;
    x = x / xw * 0.9505;
    z = z / zw * 1.089;
    double r = 3.2406 * x - 1.5372 * y - 0.4986 * z;
    double g = -0.9689 * x + 1.8758 * y + 0.0415 * z;
    double b = 0.0557 * x - 0.2040 * y + 1.0570 * z;
    rgb[0] = ToByte(SrgbCompand(r));
    rgb[1] = ToByte(SrgbCompand(g));
    rgb[2] = ToByte(SrgbCompand(b));
}

ColourSpace Device(SpaceKind kind) {
    ColourSpace cs;
    cs.kind = kind;
    cs.components = kind == SpaceKind::Rgb ? 3 : kind == SpaceKind::Cmyk ? 4 : 1;
    return cs;
}

// `defaults` is the ColorSpace dictionary of the resources an image is drawn with, whose
// /DefaultGray, /DefaultRGB and /DefaultCMYK stand in for the device spaces; null elsewhere.
ColourSpace ParseAt(QPDFObjectHandle object, QPDFObjectHandle resources, int depth,
                    QPDFObjectHandle defaults);

// The device space of `kind`, or the default space of `defaults` that replaces it. A default
// that cannot be read, or has another number of components, is passed over, as renderers do.
ColourSpace DeviceOrDefault(SpaceKind kind, QPDFObjectHandle defaults, int depth) {
    ColourSpace device = Device(kind);
    const char* key = kind == SpaceKind::Gray  ? "/DefaultGray"
                      : kind == SpaceKind::Rgb ? "/DefaultRGB"
                                               : "/DefaultCMYK";
    if (!defaults.isDictionary() || !defaults.hasKey(key)) {
        return device;
    }
    try {
        ColourSpace replacement = ParseAt(defaults.getKey(key), QPDFObjectHandle::newNull(),
                                          depth + 1, QPDFObjectHandle::newNull());
        if (replacement.components == device.components && replacement.kind != SpaceKind::Indexed &&
            replacement.kind != SpaceKind::Separation && replacement.kind != SpaceKind::DeviceN) {
            replacement.replacedDevice = key + 1;
            return replacement;
        }
    } catch (std::exception&) {
    }
    return device;
}

ColourSpace ParseName(const std::string& name, QPDFObjectHandle resources, int depth,
                      QPDFObjectHandle defaults) {
    if (name == "/DeviceGray" || name == "/G" || name == "/CalGray") {
        return DeviceOrDefault(SpaceKind::Gray, defaults, depth);
    }
    if (name == "/DeviceRGB" || name == "/RGB" || name == "/CalRGB") {
        return DeviceOrDefault(SpaceKind::Rgb, defaults, depth);
    }
    if (name == "/DeviceCMYK" || name == "/CMYK") {
        return DeviceOrDefault(SpaceKind::Cmyk, defaults, depth);
    }
    if (resources.isDictionary()) {
        auto named = resources.getKey("/ColorSpace");
        if (named.isDictionary() && named.hasKey(name)) {
            return ParseAt(named.getKey(name), QPDFObjectHandle::newNull(), depth + 1, defaults);
        }
    }
    throw ColourSpaceError("the colour space " + name + " is unknown");
}

ColourSpace ParseCalibrated(SpaceKind kind, QPDFObjectHandle dict) {
    ColourSpace cs;
    cs.kind = kind;
    cs.components = kind == SpaceKind::CalGray ? 1 : 3;
    // The parameters are packed to the interface's layout, so their doubles may be misaligned:
    // the numbers are read into arrays of their own and copied in as bytes.
    ColourParams& p = cs.params;
    double white[3] = {0.9505, 1.0, 1.089};
    double black[3] = {0, 0, 0};
    if (dict.isDictionary()) {
        ReadNumbers(dict.getKey("/WhitePoint"), white);
        ReadNumbers(dict.getKey("/BlackPoint"), black);
    }
    std::memcpy(p.whitePoint, white, sizeof white);
    std::memcpy(p.blackPoint, black, sizeof black);
    if (kind == SpaceKind::Lab) {
        double range[4] = {-100, 100, -100, 100};
        if (dict.isDictionary()) {
            ReadNumbers(dict.getKey("/Range"), range);
        }
        std::memcpy(p.u.lab.range, range, sizeof range);
        return cs;
    }
    double gamma[3] = {1, 1, 1};
    double matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (dict.isDictionary()) {
        auto g = dict.getKey("/Gamma");
        if (kind == SpaceKind::CalGray) {
            gamma[0] = Number(g, 1);
        } else {
            ReadNumbers(g, gamma);
            ReadNumbers(dict.getKey("/Matrix"), matrix);
        }
    }
    std::memcpy(p.u.cal.gamma, gamma, sizeof gamma);
    std::memcpy(p.u.cal.matrix, matrix, sizeof matrix);
    return cs;
}

// A lookup table of which `size` bytes are read: a stream is decoded no further.
std::vector<uint8_t> StringOrStreamBytes(QPDFObjectHandle o, size_t size) {
    if (o.isString()) {
        std::string s = o.getStringValue();
        return {s.begin(), s.end()};
    }
    if (o.isStream()) {
        return ReadGeneralData(o, size);
    }
    throw ColourSpaceError("an Indexed lookup table is neither a string nor a stream");
}

ColourSpace ParseAt(QPDFObjectHandle object, QPDFObjectHandle resources, int depth,
                    QPDFObjectHandle defaults) {
    if (depth > kMaxDepth) {
        throw ColourSpaceError("colour spaces nest too deeply");
    }
    if (object.isName()) {
        return ParseName(object.getName(), resources, depth, defaults);
    }
    if (!object.isArray() || object.getArrayNItems() == 0 || !object.getArrayItem(0).isName()) {
        throw ColourSpaceError("a colour space is neither a name nor an array");
    }
    std::string family = object.getArrayItem(0).getName();
    auto arg = [&](int i) { return object.getArrayItem(i); };
    int n = object.getArrayNItems();
    if (n == 1) {
        return ParseName(family, resources, depth, defaults);
    }
    if (family == "/CalGray") {
        return ParseCalibrated(SpaceKind::CalGray, arg(1));
    }
    if (family == "/CalRGB") {
        return ParseCalibrated(SpaceKind::CalRgb, arg(1));
    }
    if (family == "/Lab") {
        return ParseCalibrated(SpaceKind::Lab, arg(1));
    }
    if (family == "/ICCBased") {
        auto stream = arg(1);
        if (!stream.isStream()) {
            throw ColourSpaceError("an ICCBased colour space has no profile stream");
        }
        auto dict = stream.getDict();
        int count = dict.getKey("/N").isInteger() ? dict.getKey("/N").getIntValueAsInt() : 0;
        ColourSpace cs;
        cs.kind = SpaceKind::IccBased;
        auto alternate = dict.getKey("/Alternate");
        if (!alternate.isNull()) {
            cs.base = std::make_shared<ColourSpace>(
                ParseAt(alternate, resources, depth + 1, QPDFObjectHandle::newNull()));
        }
        if (count != 1 && count != 3 && count != 4) {
            if (cs.base == nullptr) {
                throw ColourSpaceError("an ICCBased colour space has N " + std::to_string(count));
            }
            count = cs.base->components;
        }
        if (cs.base == nullptr || cs.base->components != count) {
            cs.base = std::make_shared<ColourSpace>(Device(count == 1   ? SpaceKind::Gray
                                                           : count == 3 ? SpaceKind::Rgb
                                                                        : SpaceKind::Cmyk));
        }
        cs.components = count;
        return cs;
    }
    if (family == "/Indexed" || family == "/I") {
        if (n < 4) {
            throw ColourSpaceError("an Indexed colour space is incomplete");
        }
        ColourSpace cs;
        cs.kind = SpaceKind::Indexed;
        cs.components = 1;
        // The palette's colours are drawn in its base, so a default space replaces that too.
        auto base = ParseAt(arg(1), resources, depth + 1, defaults);
        if (base.kind == SpaceKind::Indexed) {
            throw ColourSpaceError("an Indexed colour space has an Indexed base");
        }
        cs.base = std::make_shared<ColourSpace>(std::move(base));
        cs.hival = std::clamp(static_cast<int>(Number(arg(2), 0)), 0, 255);
        const size_t tableBytes =
            static_cast<size_t>(cs.hival + 1) * static_cast<size_t>(cs.base->components);
        cs.lookup = StringOrStreamBytes(arg(3), tableBytes);
        // A short table is padded with zeros, as readers commonly do.
        cs.lookup.resize(tableBytes);
        return cs;
    }
    if (family == "/Separation" || family == "/DeviceN") {
        if (n < 4) {
            throw ColourSpaceError("a " + family.substr(1) + " colour space is incomplete");
        }
        ColourSpace cs;
        cs.kind = family == "/Separation" ? SpaceKind::Separation : SpaceKind::DeviceN;
        if (cs.kind == SpaceKind::Separation) {
            cs.components = 1;
            cs.separationNone = arg(1).isName() && arg(1).getName() == "/None";
        } else {
            if (!arg(1).isArray() || arg(1).getArrayNItems() == 0 || arg(1).getArrayNItems() > 32) {
                throw ColourSpaceError("a DeviceN colour space has no usable colorants");
            }
            cs.components = arg(1).getArrayNItems();
        }
        cs.base = std::make_shared<ColourSpace>(
            ParseAt(arg(2), resources, depth + 1, QPDFObjectHandle::newNull()));
        try {
            cs.tint = PdfFunction::Parse(arg(3));
        } catch (FunctionError& e) {
            throw ColourSpaceError(std::string("its tint transform: ") + e.what());
        }
        if (cs.tint->inputs() != cs.components) {
            throw ColourSpaceError("its tint transform takes " + std::to_string(cs.tint->inputs()) +
                                   " inputs, not " + std::to_string(cs.components));
        }
        return cs;
    }
    if (family == "/Pattern") {
        throw ColourSpaceError("a Pattern colour space is not an image colour space");
    }
    return ParseName(family, resources, depth, defaults);
}

} // namespace

std::string ColourSpace::Name() const {
    switch (kind) {
    case SpaceKind::Gray:
        return "gray";
    case SpaceKind::Rgb:
        return "rgb";
    case SpaceKind::Cmyk:
        return "cmyk";
    case SpaceKind::CalGray:
        return "calgray";
    case SpaceKind::CalRgb:
        return "calrgb";
    case SpaceKind::Lab:
        return "lab";
    case SpaceKind::IccBased:
        return "icc";
    case SpaceKind::Indexed:
        return "index";
    case SpaceKind::Separation:
        return "sep";
    case SpaceKind::DeviceN:
        return "devn";
    }
    return "?";
}

std::pair<double, double> ColourSpace::DefaultDecode(int i, int bitsPerComponent) const {
    if (kind == SpaceKind::Indexed) {
        return {0.0, std::ldexp(1.0, bitsPerComponent) - 1};
    }
    if (kind == SpaceKind::Lab) {
        if (i == 0) {
            return {0.0, 100.0};
        }
        const double low = params.u.lab.range[i == 1 ? 0 : 2];
        const double high = params.u.lab.range[i == 1 ? 1 : 3];
        return {low, high};
    }
    return {0.0, 1.0};
}

std::string ColourSpace::DefaultSpaceNote() const {
    const ColourSpace* replaced = this;
    if (kind == SpaceKind::Indexed && base != nullptr) {
        replaced = base.get();
    }
    if (replaced->replacedDevice.empty()) {
        return {};
    }
    return "Device" + replaced->replacedDevice.substr(7) + " drawn in " + replaced->replacedDevice +
           " (" + replaced->Name() + ")";
}

bool ColourSpace::IsDeviceLike() const {
    return kind == SpaceKind::Gray || kind == SpaceKind::Rgb || kind == SpaceKind::Cmyk ||
           kind == SpaceKind::IccBased;
}

void ColourSpace::ToRgb(std::span<const double> v, uint8_t rgb[3]) const {
    auto at = [&](size_t i) { return i < v.size() ? v[i] : 0.0; };
    switch (kind) {
    case SpaceKind::Gray:
    case SpaceKind::CalGray:
        rgb[0] = rgb[1] = rgb[2] = ToByte(at(0));
        return;
    case SpaceKind::Rgb:
    case SpaceKind::CalRgb:
        for (size_t i = 0; i < 3; ++i) {
            rgb[i] = ToByte(at(i));
        }
        return;
    case SpaceKind::Cmyk: {
        double k = std::clamp(at(3), 0.0, 1.0);
        for (size_t i = 0; i < 3; ++i) {
            rgb[i] = ToByte((1 - std::clamp(at(i), 0.0, 1.0)) * (1 - k));
        }
        return;
    }
    case SpaceKind::Lab: {
        double l = at(0);
        double fy = (l + 16) / 116;
        double fx = fy + at(1) / 500;
        double fz = fy - at(2) / 200;
        auto g = [](double t) {
            return t >= 6.0 / 29 ? t * t * t : (t - 4.0 / 29) * 3 * (6.0 / 29) * (6.0 / 29);
        };
        XyzToSrgb(params.whitePoint[0] * g(fx), g(fy), params.whitePoint[2] * g(fz), params, rgb);
        return;
    }
    case SpaceKind::IccBased:
        if (base != nullptr) {
            base->ToRgb(v, rgb);
        } else {
            rgb[0] = rgb[1] = rgb[2] = 0;
        }
        return;
    case SpaceKind::Indexed: {
        int index = std::clamp(static_cast<int>(std::lround(at(0))), 0, hival);
        auto c = static_cast<size_t>(base->components);
        double entry[4] = {};
        for (size_t i = 0; i < c && i < 4; ++i) {
            auto [lo, hi] = base->DefaultDecode(static_cast<int>(i), 8);
            entry[i] = lo + lookup[static_cast<size_t>(index) * c + i] * (hi - lo) / 255.0;
        }
        base->ToRgb(std::span(entry, c), rgb);
        return;
    }
    case SpaceKind::Separation:
    case SpaceKind::DeviceN: {
        if (separationNone) {
            rgb[0] = rgb[1] = rgb[2] = 255;
            return;
        }
        double out[32] = {};
        auto count = static_cast<size_t>(std::min(tint->outputs(), 32));
        tint->Evaluate(v, std::span(out, count));
        base->ToRgb(std::span(out, count), rgb);
        return;
    }
    }
}

ColourSpace ParseColourSpace(QPDFObjectHandle object, QPDFObjectHandle resources,
                             bool withDefaults) {
    try {
        QPDFObjectHandle defaults = QPDFObjectHandle::newNull();
        if (withDefaults && resources.isDictionary()) {
            defaults = resources.getKey("/ColorSpace");
        }
        return ParseAt(object, resources, 0, defaults);
    } catch (ColourSpaceError&) {
        throw;
    } catch (std::exception& e) {
        throw ColourSpaceError(std::string("the colour space cannot be read: ") + e.what());
    }
}

} // namespace neld::host::pdf
