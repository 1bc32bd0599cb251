#include "host/pdf/image_builder.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <qpdf/Buffer.hh>

#include "host/image/built_image.h"
#include "host/image/file_range_source.h"
#include "host/image/jpx_header.h"
#include "host/pdf/ccitt_image.h"
#include "host/pdf/colour_space.h"
#include "host/pdf/common_size.h"
#include "host/pdf/dictionary_keys.h"
#include "host/pdf/inline_image_keys.h"
#include "host/pdf/jbig2_image.h"
#include "host/pdf/jpx_image.h"
#include "host/pdf/mask_image.h"
#include "host/pdf/sampled_image.h"
#include "host/pdf/samples.h"
#include "host/pdf/stream_data.h"

namespace neld::host::pdf {
namespace {

// The colour space of an image of samples; throws when it has none or it cannot be read.
ColourSpace SamplesColourSpace(QPDFObjectHandle dict, QPDFObjectHandle resources) {
    auto csObject = ColourSpaceOf(dict);
    if (csObject.isNull()) {
        throw ImageError("it has no ColorSpace");
    }
    return ParseColourSpace(csObject, resources, true);
}

} // namespace

ImageSummary SummarizeImage(QPDFObjectHandle image, QPDFObjectHandle resources,
                            const std::string* inlineData, const DocumentFile* file) {
    ImageSummary s;
    try {
        auto dict = inlineData != nullptr ? image : image.getDict();
        s.object =
            inlineData == nullptr && image.isIndirect()
                ? std::to_string(image.getObjectID()) + " " + std::to_string(image.getGeneration())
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
            std::vector<uint8_t> bytes;
            std::optional<DocumentFile::Range> range;
            if (inlineData != nullptr) {
                bytes.assign(inlineData->begin(), inlineData->end());
            } else if (file && s.filters == "jpx" && (range = file->DataOf(image))) {
                FileRangeSource data(file->file(), *range);
                bytes = ReadJpxHeaderBytes(data);
            } else {
                auto raw = image.getRawStreamData();
                bytes.assign(raw->getBuffer(), raw->getBuffer() + raw->getSize());
            }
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

std::unique_ptr<PreparedImage> PrepareImage(QPDFObjectHandle image, QPDFObjectHandle resources,
                                            const std::shared_ptr<const DocumentFile>& file) {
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
            if (std::string note = samplesSpace->DefaultSpaceNote(); !note.empty()) {
                img->Note(note);
            }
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
        StreamData data = ReadStreamData(image, samplesBytes, true, file);
        SampleData samplesData(data.bytes, std::move(data.source));
        img->dataReport = data.report;
        if (!data.note.empty()) {
            img->Note(data.note);
        }
        if (std::string conflict = InlineKeyConflict(dict); !conflict.empty()) {
            img->Note(conflict);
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
                samplesData.HandTo(img->stream, SelectImage);
            }
        } else if (data.codec == Codec::Jbig2) {
            PrepareJbig2(*img, dict, data, false);
        } else {
            ColourSpace cs = samplesSpace ? *samplesSpace : SamplesColourSpace(dict, resources);
            int bits = IntKey(dict, "/BitsPerComponent", 0);
            CheckGeometry(a.width, a.height, bits, cs.components, "the image");
            Samples samples{a.width, a.height, bits, cs.components, &samplesData};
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
            AddMaskImage(*img, smask, MaskRole::Soft, file);
        } else if (mask.isStream()) {
            AddMaskImage(*img, mask,
                         BoolKey(mask.getDict(), "/ImageMask") ? MaskRole::Stencil
                                                               : MaskRole::Samples,
                         file);
        } else if (mask.isArray() && a.maskKind == 0) {
            img->Note("colour-key mask not applied to " +
                      std::string(stencil ? "a stencil" : "coded data"));
        }
        BringToOneSize(*img);
        if (!img->jbig2ToHost.empty()) {
            // Pages the host decodes after all may change the image's size or its mask's.
            img->jbig2ToHost.push_back(
                [](BuiltImage& again, const std::string&) { BringToOneSize(again); });
        }
        img->SealDescriptor();
    } catch (ImageError&) {
        throw;
    } catch (std::exception& e) {
        throw ImageError(e.what());
    }
    return img;
}

} // namespace neld::host::pdf