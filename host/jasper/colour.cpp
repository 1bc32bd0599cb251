// Conversion of decoded images to sRGB: YCbCr by formula, CIELab, CIEXYZ and ICC-profiled images
// through Little CMS.
#include "host/jasper/converted_rows.h"
#include "host/jasper/image_data.h"
#include "host/jasper/messages.h"

#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <optional>

using namespace neld::host::jasper_detail;

namespace {

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using ProfilePtr = std::unique_ptr<void, ProfileCloser>;
struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using TransformPtr = std::unique_ptr<void, TransformDeleter>;

// The components that carry colour, in order; opacity components are left out.
std::vector<unsigned> ColourComponents(const jas_image_t* image, unsigned wanted) {
    std::vector<unsigned> chosen;
    for (unsigned c = 0; c < jas_image_numcmpts(image) && chosen.size() < wanted; ++c) {
        if (jas_image_cmpttype(image, c) != JAS_IMAGE_CT_OPACITY) {
            chosen.push_back(c);
        }
    }
    return chosen;
}

// The source's first opacity component, if it has one.
std::optional<unsigned> OpacityComponent(const jas_image_t* image) {
    for (unsigned c = 0; c < jas_image_numcmpts(image); ++c) {
        if (jas_image_cmpttype(image, c) == JAS_IMAGE_CT_OPACITY) {
            return c;
        }
    }
    return std::nullopt;
}

// An 8-bit sRGB image whose rows fill makes from the source's as they are asked for. The
// source's opacity comes along as a fourth component of 8 bits, so that a conversion keeps the
// picture's alpha.
template <typename RowFunction>
jas_image_t* MakeRgb(ImagePtr source, RowFunction fill) {
    const jas_image_coord_t width = jas_image_width(source.get());
    const jas_image_coord_t height = jas_image_height(source.get());
    const std::optional<unsigned> opacity = OpacityComponent(source.get());
    const unsigned count = opacity ? 4 : 3;
    ImagePtr out = NewImage(count);
    if (!out || width <= 0 || height <= 0) {
        return nullptr;
    }
    out->tlx_ = source->tlx_;
    out->tly_ = source->tly_;
    out->brx_ = source->brx_;
    out->bry_ = source->bry_;
    out->clrspc_ = JAS_CLRSPC_SRGB;
    for (unsigned c = 0; c < count; ++c) {
        jas_image_cmpt_t& cmpt = out->data_->cmpts[c];
        cmpt.tlx_ = source->tlx_;
        cmpt.tly_ = source->tly_;
        cmpt.width_ = width;
        cmpt.height_ = height;
        cmpt.prec_ = 8;
        cmpt.cps_ = 1;
        cmpt.type_ = c < 3 ? JAS_IMAGE_CT_COLOR(static_cast<int>(c)) : JAS_IMAGE_CT_OPACITY;
    }
    out->data_->converted = std::make_unique<ConvertedRows>(
        std::move(source), RowFunctionOf(std::move(fill)), opacity, width);
    return out.release();
}

uint8_t ClampToByte(double value, double max) {
    const double v = std::clamp(value, 0.0, max);
    return static_cast<uint8_t>(std::lround(v * 255.0 / max));
}

jas_image_t* FromYcbcr(ImagePtr source) {
    const jas_image_t* image = source.get();
    const auto chosen = ColourComponents(image, 3);
    if (chosen.size() < 3) {
        return nullptr;
    }
    return MakeRgb(std::move(source), [image, chosen](jas_image_coord_t y, uint8_t* rgb) {
        const ComponentRow lum(image, chosen[0], y), cb(image, chosen[1], y),
            cr(image, chosen[2], y);
        const double max = lum.Max();
        const double centreB = (cb.Max() + 1) / 2, centreR = (cr.Max() + 1) / 2;
        for (jas_image_coord_t x = 0; x < jas_image_width(image); ++x, rgb += 3) {
            const double yy = lum.At(x);
            const double b = (cb.At(x) - centreB) * max / cb.Max();
            const double r = (cr.At(x) - centreR) * max / cr.Max();
            rgb[0] = ClampToByte(yy + 1.402 * r, max);
            rgb[1] = ClampToByte(yy - 0.344136 * b - 0.714136 * r, max);
            rgb[2] = ClampToByte(yy + 1.772 * b, max);
        }
    });
}

jas_image_t* FromRgbOrGray(ImagePtr source, unsigned colourCount) {
    const jas_image_t* image = source.get();
    const auto chosen = ColourComponents(image, colourCount);
    if (chosen.size() < colourCount) {
        return nullptr;
    }
    return MakeRgb(
        std::move(source), [image, chosen, colourCount](jas_image_coord_t y, uint8_t* rgb) {
            for (unsigned c = 0; c < 3; ++c) {
                const ComponentRow row(image, chosen[colourCount == 3 ? c : 0], y);
                for (jas_image_coord_t x = 0; x < jas_image_width(image); ++x) {
                    rgb[3 * x + c] = static_cast<uint8_t>(Rescale(row.At(x), row.Precision(), 8));
                }
            }
        });
}

// Samples of a profiled image go to Little CMS as its 16-bit encoding of the profile's data
// space: each component's full range onto 0 to 65535.
jas_image_t* ThroughProfile(ImagePtr source, cmsHPROFILE input, int intent) {
    const jas_image_t* image = source.get();
    const cmsColorSpaceSignature space = cmsGetColorSpace(input);
    const unsigned channels = cmsChannelsOf(space);
    const auto chosen = ColourComponents(image, channels);
    if (chosen.size() < channels || channels > 4) {
        return nullptr;
    }
    const cmsUInt32Number format =
        COLORSPACE_SH(_cmsLCMScolorSpace(space)) | CHANNELS_SH(channels) | BYTES_SH(2);
    ProfilePtr srgb(cmsCreate_sRGBProfile());
    TransformPtr transform(cmsCreateTransform(input, format, srgb.get(), TYPE_RGB_8,
                                              static_cast<cmsUInt32Number>(intent), 0));
    if (!transform) {
        return nullptr;
    }
    const auto width = static_cast<std::size_t>(jas_image_width(image));
    // The transform outlives its profiles, which Little CMS allows.
    auto convert = [image, chosen, channels, width, transform = std::move(transform),
                    samples = std::vector<uint16_t>(width * channels)](jas_image_coord_t y,
                                                                       uint8_t* rgb) mutable {
        for (unsigned c = 0; c < channels; ++c) {
            const ComponentRow row(image, chosen[c], y);
            for (std::size_t x = 0; x < width; ++x) {
                samples[x * channels + c] = static_cast<uint16_t>(
                    Rescale(row.At(static_cast<jas_image_coord_t>(x)), row.Precision(), 16));
            }
        }
        cmsDoTransform(transform.get(), samples.data(), rgb, static_cast<cmsUInt32Number>(width));
    };
    return MakeRgb(std::move(source), std::move(convert));
}

// An enumerated CIELab image: samples to L*, a*, b* through the colour box's ranges and offsets,
// then from Lab (D50) to sRGB.
jas_image_t* FromLab(ImagePtr source, int intent) {
    const jas_image_t* image = source.get();
    const auto chosen = ColourComponents(image, 3);
    if (chosen.size() < 3) {
        return nullptr;
    }
    LabEncoding lab = image->data_->lab;
    if (!image->data_->hasLab) {
        lab.offsetA = (jas_image_cmptprec(image, chosen[1]) > 0)
                          ? double(1u << (jas_image_cmptprec(image, chosen[1]) - 1))
                          : 0;
        lab.offsetB = lab.offsetA * 0.75;
    }
    ProfilePtr labProfile(cmsCreateLab4Profile(nullptr));
    ProfilePtr srgb(cmsCreate_sRGBProfile());
    TransformPtr transform(cmsCreateTransform(labProfile.get(), TYPE_Lab_DBL, srgb.get(),
                                              TYPE_RGB_8, static_cast<cmsUInt32Number>(intent), 0));
    if (!transform) {
        return nullptr;
    }
    const auto width = static_cast<std::size_t>(jas_image_width(image));
    auto convert = [image, chosen, lab, width, transform = std::move(transform),
                    values = std::vector<cmsCIELab>(width)](jas_image_coord_t y,
                                                            uint8_t* rgb) mutable {
        const ComponentRow l(image, chosen[0], y), a(image, chosen[1], y), b(image, chosen[2], y);
        for (std::size_t x = 0; x < width; ++x) {
            const auto xx = static_cast<jas_image_coord_t>(x);
            values[x].L = (l.At(xx) - lab.offsetL) * lab.rangeL / l.Max();
            values[x].a = (a.At(xx) - lab.offsetA) * lab.rangeA / a.Max();
            values[x].b = (b.At(xx) - lab.offsetB) * lab.rangeB / b.Max();
        }
        cmsDoTransform(transform.get(), values.data(), rgb, static_cast<cmsUInt32Number>(width));
    };
    return MakeRgb(std::move(source), std::move(convert));
}

// Gray with the sRGB tone curve and the D65 white: the gray of an sRGB display.
cmsHPROFILE CreateStandardGray() {
    const cmsFloat64Number srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    if (!curve) {
        return nullptr;
    }
    const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    cmsHPROFILE gray = cmsCreateGrayProfile(&d65, curve);
    cmsFreeToneCurve(curve);
    return gray;
}

} // namespace

void neld::host::jasper_detail::ApplyEmbeddedProfile(jas_image_t* image) {
    const int family = jas_clrspc_fam(jas_image_clrspc(image));
    const jas_cmprof_t* own = jas_image_cmprof(image);
    if ((family != JAS_CLRSPC_FAM_RGB && family != JAS_CLRSPC_FAM_GRAY) || !own || !own->data_ ||
        own->data_->icc.empty()) {
        return;
    }
    const bool rgb = family == JAS_CLRSPC_FAM_RGB;
    const unsigned channels = rgb ? 3 : 1;
    const auto chosen = ColourComponents(image, channels);
    if (chosen.size() < channels) {
        return;
    }
    const jas_image_cmpt_t& first = *image->cmpts_[chosen[0]];
    for (unsigned c : chosen) {
        const jas_image_cmpt_t& cmpt = *image->cmpts_[c];
        if (cmpt.width_ != first.width_ || cmpt.height_ != first.height_ ||
            cmpt.prec_ != first.prec_ || cmpt.sgnd_ != first.sgnd_ || cmpt.hstep_ != first.hstep_ ||
            cmpt.vstep_ != first.vstep_) {
            return;
        }
    }
    ProfilePtr input(cmsOpenProfileFromMem(own->data_->icc.data(),
                                           static_cast<cmsUInt32Number>(own->data_->icc.size())));
    ProfilePtr output(rgb ? cmsCreate_sRGBProfile() : CreateStandardGray());
    if (!input || !output) {
        return;
    }
    // Eight bits and fewer go through Little CMS at 8 bits, as OpenJPEG's own tool does; more at
    // 16. Samples are scaled to that depth and back.
    const unsigned prec = static_cast<unsigned>(first.prec_);
    const unsigned depth = prec <= 8 ? 8 : 16;
    const cmsUInt32Number format =
        rgb ? (depth == 8 ? TYPE_RGB_8 : TYPE_RGB_16) : (depth == 8 ? TYPE_GRAY_8 : TYPE_GRAY_16);
    TransformPtr transform(cmsCreateTransform(input.get(), format, output.get(), format,
                                              cmsGetHeaderRenderingIntent(input.get()), 0));
    if (!transform) {
        return;
    }
    const auto width = static_cast<std::size_t>(first.width_);
    const int32_t offset = first.sgnd_ ? int32_t{1} << (prec - 1) : 0;
    std::vector<uint16_t> wide(width * channels);
    std::vector<uint8_t> narrow(width * channels);
    for (jas_image_coord_t y = 0; y < first.height_; ++y) {
        for (unsigned c = 0; c < channels; ++c) {
            const int32_t* row = image->cmpts_[chosen[c]]->data_ + y * first.width_;
            for (std::size_t x = 0; x < width; ++x) {
                const uint32_t v = Rescale(row[x] + offset, prec, depth);
                if (depth == 8) {
                    narrow[x * channels + c] = static_cast<uint8_t>(v);
                } else {
                    wide[x * channels + c] = static_cast<uint16_t>(v);
                }
            }
        }
        void* buffer = depth == 8 ? static_cast<void*>(narrow.data()) : wide.data();
        cmsDoTransform(transform.get(), buffer, buffer, static_cast<cmsUInt32Number>(width));
        for (unsigned c = 0; c < channels; ++c) {
            int32_t* row = image->cmpts_[chosen[c]]->data_ + y * first.width_;
            for (std::size_t x = 0; x < width; ++x) {
                const uint32_t v = depth == 8 ? narrow[x * channels + c] : wide[x * channels + c];
                row[x] =
                    static_cast<int32_t>(Rescale(static_cast<int32_t>(v), depth, prec)) - offset;
            }
        }
    }
    image->clrspc_ = rgb ? JAS_CLRSPC_SRGB : JAS_CLRSPC_SGRAY;
    jas_cmprof_destroy(image->cmprof_);
    image->cmprof_ = nullptr;
}

extern "C" jas_cmprof_t* jas_cmprof_createfromclrspc(int clrspc) {
    if (clrspc != JAS_CLRSPC_SRGB && clrspc != JAS_CLRSPC_SGRAY) {
        return nullptr;
    }
    try {
        return NewProfile(clrspc, {});
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

extern "C" void jas_cmprof_destroy(jas_cmprof_t* prof) {
    if (!prof) {
        return;
    }
    delete prof->data_;
    delete prof;
    neld::host::jasper_detail::CountObject(-1);
}

static jas_image_t* ChangeColourSpace(jas_image_t* image, jas_cmprof_t* outprof, int intent) {
    if (!image || !outprof || outprof->clrspc != JAS_CLRSPC_SRGB || intent < 0 || intent > 3) {
        return nullptr;
    }
    // The conversion reads the image's samples as its own rows are asked for, through an image
    // of its own over them: one decoded band by band still comes so, in order.
    ImagePtr source = ShareSamples(*image);
    if (!source) {
        return nullptr;
    }
    const jas_clrspc_t clrspc = jas_image_clrspc(image);
    const jas_cmprof_t* own = jas_image_cmprof(image);
    if (own && own->data_ && !own->data_->icc.empty()) {
        ProfilePtr input(cmsOpenProfileFromMem(
            own->data_->icc.data(), static_cast<cmsUInt32Number>(own->data_->icc.size())));
        return input ? ThroughProfile(std::move(source), input.get(), intent) : nullptr;
    }
    switch (jas_clrspc_fam(clrspc)) {
    case JAS_CLRSPC_FAM_YCBCR:
        return FromYcbcr(std::move(source));
    case JAS_CLRSPC_FAM_LAB:
        return FromLab(std::move(source), intent);
    case JAS_CLRSPC_FAM_XYZ: {
        ProfilePtr xyz(cmsCreateXYZProfile());
        return ThroughProfile(std::move(source), xyz.get(), intent);
    }
    case JAS_CLRSPC_FAM_RGB:
        return FromRgbOrGray(std::move(source), 3);
    case JAS_CLRSPC_FAM_GRAY:
        return FromRgbOrGray(std::move(source), 1);
    default:
        return nullptr;
    }
}

extern "C" jas_image_t* jas_image_chclrspc(jas_image_t* image, jas_cmprof_t* outprof, int intent) {
    try {
        return ChangeColourSpace(image, outprof, intent);
    } catch (const std::exception& e) {
        jas_eprintf("colour conversion: %s\n", e.what());
        return nullptr;
    }
}
