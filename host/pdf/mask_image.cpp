/*
 * Turns a PDF image's masks into the mask bytes, descriptor fields and sense that travel in a
 * BuiltImage. AddMaskImage reads the mask stream and splits by codec: JPEG 2000 data is attached
 * still coded, JBIG2 goes through UseMaskPage, and CCITT or plain samples end as a 1-bit stencil
 * or as 8-bit opacity. A Matte is undone last, because Unpremultiply needs the finished mask and
 * its size as well as the image's own samples. ColourKeyMask stands apart and derives its mask
 * from the image's own pixels.
 */
#include "host/pdf/mask_image.h"

#include <algorithm>

#include "host/image/jpx_header.h"
#include "host/pdf/ccitt_image.h"
#include "host/pdf/dictionary_keys.h"
#include "host/pdf/jbig2_image.h"
#include "host/pdf/stream_data.h"

namespace neld::host::pdf {

// Compares raw sample values, before any Decode. With 8-bit RGB and ranges [250 255 250 255 250
// 255], the pixel (252, 255, 250) gets 0, while (252, 255, 249) keeps 255 because one component
// falls outside.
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
        // Samples are unsigned, so a negative bound is raised to 0 before the cast, which is
        // undefined for a negative double. A fraction is cut off.
        key.emplace_back(static_cast<uint32_t>(std::max(0.0, lo)),
                         static_cast<uint32_t>(std::max(0.0, hi)));
    }
    // The product is taken in size_t so that a large image does not wrap in 32 bits. Starting from
    // 255 leaves any pixel the loops do not reach opaque.
    std::vector<uint8_t> mask(size_t{s.width} * s.height, 255);
    for (uint32_t y = 0; y < s.rows(); ++y) {
        const uint8_t* r = s.row(y);
        for (uint32_t x = 0; x < s.width; ++x) {
            bool inside = true;
            // Stops at the first component outside its range, since one miss is enough to keep the
            // pixel.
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

namespace {

// Colours blended with a Matte colour by their SMask's opacity (c' = m + a (c - m)) are taken
// back to c. Only for 8-bit device samples whose mask has the image's size; false otherwise.
bool Unpremultiply(BuiltImage& img, QPDFObjectHandle matte) {
    const DescriptorA& a = img.a;
    uint32_t family = a.colorSpaceInfo.family;
    bool device = family == FamilyGray || family == FamilyRgb || family == FamilyCmyk ||
                  family == FamilyIccBased || family == FamilyCalGray || family == FamilyCalRgb;
    size_t n = a.componentCount;
    // With a Decode the stored bytes are not the colours themselves, and with a mask of another
    // size alpha[i] would not belong to pixel i, so both cases are refused before anything is
    // changed.
    if (!device || a.bitsPerComponent != 8 || a.hasDecode != 0 || a.maskWidth != a.width ||
        a.maskHeight != a.height || !matte.isArray() ||
        matte.getArrayNItems() < static_cast<int>(n)) {
        return false;
    }
    std::vector<double> m(n);
    for (size_t c = 0; c < n; ++c) {
        double v = 0;
        matte.getArrayItem(static_cast<int>(c)).getValueAsNumber(v);
        // Brings the Matte from 0..1 to the 0..255 scale of the samples, so the two can be
        // subtracted directly.
        m[c] = std::clamp(v, 0.0, 1.0) * 255;
    }
    // A copy is edited and put back at the end, while the mask is read in place.
    std::vector<uint8_t> pixels = img.stream.Part(SelectImage);
    const std::vector<uint8_t>& alpha = img.stream.Part(SelectMask);
    // If either part is short, the pixels past its end stay as they are.
    size_t count = std::min(pixels.size() / n, alpha.size());
    for (size_t i = 0; i < count; ++i) {
        // Nothing of the original colour is left at opacity 0, and the division below would be by
        // zero.
        if (alpha[i] == 0) {
            continue;
        }
        double share = alpha[i] / 255.0;
        for (size_t c = 0; c < n; ++c) {
            uint8_t& v = pixels[i * n + c];
            // Inverts the blend: with a Matte of 0, opacity 51 and a stored 40, share is 0.2 and
            // the result is 0 + 40 / 0.2 = 200.
            v = Byte(m[c] + (v - m[c]) / share);
        }
    }
    img.stream.SetPart(SelectImage, std::move(pixels));
    return true;
}

// The mask's page, decoded by whichever decoder `page` names. A set JBIG2 pixel is a PDF
// sample of 0: transparent in an SMask, painted through a /Mask stencil; a Decode of [1 0]
// turns either round, and `transparent` is the outcome.
void UseMaskPage(BuiltImage& img, Jbig2Page page, bool soft, bool transparent,
                 const std::string& what) {
    DescriptorA& a = img.a;
    img.NotePath("mask", page);
    img.maskSense = transparent ? MaskSense::Transparency : MaskSense::Opacity;
    if (page.path == t88::Jbig2Path::Host) {
        // The page's rows, a set pixel being a 1.
        a.maskEncoding = 0;
        a.maskWidth = page.width;
        a.maskHeight = page.height;
        if (soft) {
            // 255 for a set pixel, as the filter widens the mask bits of its own path.
            a.maskBitsPerComponent = 8;
            // One bit and one component per pixel. The bytes come out the same whatever
            // `transparent` says, so for a soft mask the meaning rests on maskSense alone.
            SampleData pageData(page.bytes);
            Samples rows{page.width, page.height, 1, 1, &pageData};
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
    // On the other paths the page stays JBIG2 coded and goes into its own part, not into
    // SelectMask.
    a.maskEncoding = EncodingJbig2;
    a.maskBitsPerComponent = 1;
    a.maskWidth = page.width;
    a.maskHeight = page.height;
    img.stream.SetPart(SelectJbig2Mask, std::move(page.bytes));
    img.stream.SetInfoValue<uint32_t>(InfoJbig2MaskBegin, 0);
    img.stream.SetInfoValue<uint32_t>(InfoJbig2MaskEnd, 0);
    // Held for a later switch to host decoding. It captures values and takes the image as a
    // parameter, so it does not depend on this call's locals. It reads the coded bytes and the
    // size back from that image, so the JBIG2 mask part, maskWidth and maskHeight must still be in
    // place when it runs.
    img.jbig2ToHost.push_back([soft, transparent, what](BuiltImage& again, const std::string& why) {
        Jbig2Page host = RouteJbig2(again.stream.Part(SelectJbig2Mask), again.a.maskWidth,
                                    again.a.maskHeight, what, true);
        host.reason = why;
        UseMaskPage(again, std::move(host), soft, transparent, what);
    });
}

} // namespace

// Throws ImageError when the mask cannot be used. For an SMask with a Matte, img must already hold
// its own samples, size, colour space and Decode flag, since these decide whether the Matte can be
// undone.
void AddMaskImage(BuiltImage& img, QPDFObjectHandle mask, MaskRole role,
                  const std::shared_ptr<const DocumentFile>& file) {
    // A /Mask of samples follows the SMask path throughout, apart from its wording in messages and
    // its Matte, which is not read.
    const bool soft = role != MaskRole::Stencil;
    const char* what = role == MaskRole::Soft ? "its SMask" : "its /Mask image";
    if (!mask.isStream()) {
        throw ImageError(std::string(what) + " is not a stream");
    }
    auto dict = mask.getDict();
    // A negative size becomes 0 instead of wrapping to a huge unsigned number.
    auto width = static_cast<uint32_t>(std::max(0, IntKey(dict, "/Width", 0)));
    auto height = static_cast<uint32_t>(std::max(0, IntKey(dict, "/Height", 0)));
    // A stencil is taken as 1 bit whatever its dictionary says.
    int bits = soft ? IntKey(dict, "/BitsPerComponent", 8) : 1;
    StreamData data;
    try {
        data = ReadStreamData(mask, SamplesBytes(width, height, bits, 1), true, file);
    } catch (ImageError& e) {
        // Puts the mask's name in front, so the message is not mistaken for one about the image
        // itself.
        throw ImageError(std::string(what) + ": " + e.what());
    }
    if (data.codedSource) {
        // A mask's coded data goes to its decoder whole.
        data.bytes = host::ReadWhole(*data.codedSource);
        data.codedSource.reset();
    }
    DescriptorA& a = img.a;
    a.maskKind = soft ? MaskKindSoft : MaskKindImage;
    a.maskComponentCount = 1;
    bool defaultDecode = true;
    DecodePairs decode = ReadDecode(dict, nullptr, 1, bits, defaultDecode);
    // The 1-bit and coded paths use just the order of the pair: [1 0] is inverted, [0 1] is not.
    // Soft samples use the actual values further down.
    bool inverted = decode[0].first > decode[0].second;
    if (role == MaskRole::Samples) {
        img.Note("its /Mask is no ImageMask: read as opacity, as an SMask");
    }
    auto matte = role == MaskRole::Soft ? dict.getKey("/Matte") : QPDFObjectHandle::newNull();
    if (!matte.isNull() && data.codec != Codec::Samples && data.codec != Codec::Ccitt) {
        img.Note("the SMask's Matte is not applied");
    }
    // Comes before the switch because its Ccitt case goes on to the shared sample code below, as
    // plain samples do.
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
        // The size comes from the coded data's header, not from the dictionary's Width and Height.
        a.maskWidth = header->width;
        a.maskHeight = header->height;
        img.jpxMaskHeader = header;
        // The byte count has to be taken before the next line moves the bytes away.
        img.jpxMaskHeader->codedBytes = data.bytes.size();
        img.jpxMask = MemoryStream::Single(std::move(data.bytes));
        img.jpxMask->setKeepLog(false);
        // The info value is a bare pointer into img.jpxMask, so that stream must live as long as
        // the pointer is used.
        img.stream.SetInfoValue<HostIO*>(InfoJpxMaskStream, img.jpxMask->io());
        // A plain SMask reads as opacity and an inverted one as transparency; for a stencil the
        // two swap, because there a 1 marks what is not painted.
        img.maskSense = inverted ? MaskSense::Transparency : MaskSense::Opacity;
        if (!soft) {
            img.maskSense = inverted ? MaskSense::Opacity : MaskSense::Transparency;
        }
        return;
    }
    case Codec::Jbig2:
        // An SMask with Decode [0 1] gives true, so its set pixels are transparent; with [1 0] it
        // gives false. A stencil gives the opposite in both cases.
        UseMaskPage(img, RouteJbig2(Jbig2Data(data, dict), width, height, what), soft,
                    soft != inverted, what);
        return;
    case Codec::Samples:
        break;
    }
    CheckGeometry(width, height, bits, 1, what);
    SampleData samplesData(data.bytes, std::move(data.source));
    // `s` holds a pointer to samplesData, so the two must stay together until the samples are
    // handed over.
    Samples s{width, height, bits, 1, &samplesData};
    if (data.report) {
        img.maskReport = data.report;
        img.maskName = what;
    }
    a.maskWidth = width;
    a.maskHeight = height;
    a.maskEncoding = 0;
    if (!soft) {
        // The 1-bit samples go as they are: 1 marks a pixel left unpainted unless Decode says
        // otherwise, and maskOption tells the filter the same.
        a.maskBitsPerComponent = 1;
        a.maskOption = inverted ? 0 : 1;
        img.maskSense = inverted ? MaskSense::Opacity : MaskSense::Transparency;
        samplesData.HandTo(img.stream, SelectMask);
        return;
    }
    // Opacity at 8 bits, with the SMask's Decode applied.
    a.maskBitsPerComponent = 8;
    const double max = ReducedMax(bits);
    const std::pair<double, double> range = decode[0];
    // The lowest sample maps to range.first * 255 and the highest to range.second * 255, so [0 1]
    // gives 0 to 255 and [1 0] gives 255 to 0. Decode is thereby spent, and the sense below is
    // plain opacity in both cases. The lambda captures by value, so it can outlive this call if
    // conversion happens while the filter reads.
    samplesData.HandConverted(img.stream, SelectMask, s, width,
                              ByteMap(s, [range, bits, max](size_t, uint32_t v) {
                                  double d = range.second - range.first;
                                  return Byte((range.first + Reduced(v, bits) * d / max) * 255);
                              }));
    img.maskSense = MaskSense::Opacity;
    if (bits != 8) {
        img.Note("SMask samples widened to 8 bits");
    }
    // Must follow the hand-over above, as it reads the mask part and compares maskWidth and
    // maskHeight with the image.
    if (!matte.isNull() && !Unpremultiply(img, matte)) {
        img.Note("the SMask's Matte is not applied");
    }
}

} // namespace neld::host::pdf
