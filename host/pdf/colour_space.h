// A PDF colour space as the image host needs it: its family, its components and their
// default decode ranges, the parameters of the CIE-based families, and a conversion of one
// decoded pixel to RGB for the spaces that the host converts itself.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "host/pdf/pdf_function.h"
#include "neld/descriptor.h"

namespace neld::host::pdf {

class ColourSpaceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class SpaceKind {
    Gray,
    Rgb,
    Cmyk,
    CalGray,
    CalRgb,
    Lab,
    IccBased,
    Indexed,
    Separation,
    DeviceN,
};

struct ColourSpace {
    SpaceKind kind = SpaceKind::Gray;
    int components = 1;
    ColourParams params{}; // CalGray, CalRGB, Lab
    // ICCBased: its alternate; Indexed: its base; Separation and DeviceN: the alternate.
    std::shared_ptr<const ColourSpace> base;
    // Indexed: hival and the lookup table, components of the base per entry.
    int hival = 0;
    std::vector<uint8_t> lookup;
    // Separation and DeviceN.
    std::shared_ptr<const PdfFunction> tint;
    bool separationNone = false; // the colorant None: never paints
    // "DefaultRGB" (or Gray, CMYK) where the resources' default space stands in for the
    // device space the dictionary names; empty otherwise.
    std::string replacedDevice;

    // The short name `neld list` shows: gray, rgb, cmyk, calgray, calrgb, lab, icc, index, sep,
    // devn.
    std::string Name() const;
    // Decode range of component i when the image has no Decode array.
    std::pair<double, double> DefaultDecode(int i, int bitsPerComponent) const;
    // One pixel of decoded component values (in their own ranges) to RGB bytes.
    void ToRgb(std::span<const double> values, uint8_t rgb[3]) const;
    // "DeviceRGB drawn in DefaultRGB (calrgb)" where a default space replaced the device
    // space of this one or of its Indexed base, for `neld list`; empty otherwise.
    std::string DefaultSpaceNote() const;
    // The device space that an ICCBased space with this many components stands for, if any.
    bool IsDeviceLike() const;
};

// Reads a colour space object: a name, an array, or a name of the resources' ColorSpace
// dictionary. `withDefaults` reads it as the space an image is drawn in: the /DefaultGray,
// /DefaultRGB and /DefaultCMYK of the resources replace the device spaces (also as the base
// of an Indexed space). Throws ColourSpaceError.
ColourSpace ParseColourSpace(QPDFObjectHandle object, QPDFObjectHandle resources,
                             bool withDefaults = false);

} // namespace neld::host::pdf
