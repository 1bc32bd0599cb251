// Decoding JP2 files and raw codestreams with OpenJPEG into JasPer images.
#include "host/jasper/channel_plan.h"
#include "host/jasper/colour_box.h"
#include "host/jasper/converted_rows.h"
#include "host/jasper/image_data.h"
#include "host/jasper/jp2_boxes.h"
#include "host/jasper/limits.h"
#include "host/jasper/messages.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

jas_zarnex_image_data::jas_zarnex_image_data() = default;
jas_zarnex_image_data::~jas_zarnex_image_data() = default;

namespace neld::host::jasper_detail {

ImagePtr NewImage(unsigned count) {
    auto* image = static_cast<jas_image_t*>(std::calloc(1, sizeof(jas_image_t)));
    if (!image) {
        return nullptr;
    }
    ImagePtr owner(image);
    image->data_ = new jas_zarnex_image_data;
    image->data_->cmpts.resize(count);
    for (auto& cmpt : image->data_->cmpts) {
        cmpt.hstep_ = 1;
        cmpt.vstep_ = 1;
        cmpt.type_ = JAS_IMAGE_CT_UNKNOWN;
    }
    for (auto& cmpt : image->data_->cmpts) {
        image->data_->cmptPointers.push_back(&cmpt);
    }
    image->numcmpts_ = count;
    image->maxcmpts_ = count;
    image->cmpts_ = image->data_->cmptPointers.data();
    CountObject(1);
    return owner;
}

jas_cmprof_t* NewProfile(jas_clrspc_t clrspc, std::vector<uint8_t> icc) {
    // Held until both parts exist, so that a failed allocation of the second leaves nothing.
    auto prof = std::make_unique<jas_cmprof_t>();
    prof->clrspc = clrspc;
    prof->data_ = new jas_zarnex_profile_data{std::move(icc)};
    CountObject(1);
    return prof.release();
}

namespace {

// Samples the header declares, over all components, saturating rather than wrapping.
uint64_t DeclaredSamples(const opj_image_t& image) {
    uint64_t total = 0;
    for (OPJ_UINT32 c = 0; c < image.numcomps; ++c) {
        const opj_image_comp_t& comp = image.comps[c];
        const uint64_t samples = uint64_t{comp.w} * comp.h;
        total = samples > UINT64_MAX - total ? UINT64_MAX : total + samples;
    }
    return total;
}

constexpr unsigned char jp2Signature[12] = {0,   0,   0,    12,   'j',  'P',
                                            ' ', ' ', 0x0d, 0x0a, 0x87, 0x0a};
constexpr unsigned char codestreamStart[4] = {0xff, 0x4f, 0xff, 0x51};

OPJ_SIZE_T ReadFromStream(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* source = static_cast<DecodeSource*>(user);
    if (!source->stream) {
        const std::size_t left =
            source->whole.size() - std::min(source->position, source->whole.size());
        const std::size_t take = std::min(left, count);
        if (take == 0) {
            return static_cast<OPJ_SIZE_T>(-1);
        }
        std::memcpy(buffer, source->whole.data() + source->position, take);
        source->position += take;
        return take;
    }
    const long at = source->base + static_cast<long>(source->position);
    if (jas_stream_tell(source->stream) != at &&
        jas_stream_seek(source->stream, at, SEEK_SET) != at) {
        return static_cast<OPJ_SIZE_T>(-1);
    }
    const int got = jas_stream_read(source->stream, buffer, count);
    if (got <= 0) {
        return static_cast<OPJ_SIZE_T>(-1);
    }
    source->position += static_cast<std::size_t>(got);
    return static_cast<OPJ_SIZE_T>(got);
}

OPJ_BOOL SeekInStream(OPJ_OFF_T position, void* user) {
    auto* source = static_cast<DecodeSource*>(user);
    if (position < 0) {
        return OPJ_FALSE;
    }
    source->position = static_cast<std::size_t>(position);
    if (!source->stream) {
        return OPJ_TRUE;
    }
    return jas_stream_seek(source->stream, source->base + static_cast<long>(position), SEEK_SET) >=
                   0
               ? OPJ_TRUE
               : OPJ_FALSE;
}

OPJ_OFF_T SkipInStream(OPJ_OFF_T count, void* user) {
    auto* source = static_cast<DecodeSource*>(user);
    const OPJ_OFF_T to = static_cast<OPJ_OFF_T>(source->position) + count;
    if (to < 0) {
        return -1;
    }
    source->position = static_cast<std::size_t>(to);
    if (!source->stream) {
        return count;
    }
    return jas_stream_seek(source->stream, source->base + static_cast<long>(to), SEEK_SET) >= 0
               ? count
               : -1;
}

// Sets the source up and returns the length of its data from the current position.
std::size_t PrepareSource(DecodeSource& source, jas_stream_t* in) {
    const long start = jas_stream_tell(in);
    if (start >= 0) {
        const long end = jas_stream_seek(in, 0, SEEK_END);
        if (end >= start && jas_stream_seek(in, start, SEEK_SET) == start) {
            source.stream = in;
            source.base = start;
            return static_cast<std::size_t>(end - start);
        }
        jas_stream_seek(in, start, SEEK_SET);
    }
    unsigned char chunk[8192];
    for (int got; (got = jas_stream_read(in, chunk, sizeof chunk)) > 0;) {
        source.whole.insert(source.whole.end(), chunk, chunk + got);
    }
    return source.whole.size();
}

void ErrorMessage(const char* message, void*) {
    jas_eprintf("jpeg2000: %s", message);
}
void QuietMessage(const char*, void*) {}

// The ranges and offsets of a CIELab colour box that states none.
LabEncoding DefaultLab(const opj_image_t& decoded) {
    const unsigned precA = decoded.numcomps > 1 ? decoded.comps[1].prec : 8;
    const unsigned precB = decoded.numcomps > 2 ? decoded.comps[2].prec : 8;
    LabEncoding lab;
    lab.rangeL = 100;
    lab.offsetL = 0;
    lab.rangeA = 170;
    // 2^(p-1) and 2^(p-2) + 2^(p-3), in floating point so that any precision works.
    lab.offsetA = std::ldexp(1.0, static_cast<int>(precA) - 1);
    lab.rangeB = 200;
    lab.offsetB = 0.75 * std::ldexp(1.0, static_cast<int>(precB) - 1);
    return lab;
}

// The box's own ranges and offsets: RL, OL, RA, OA, RB, OB.
LabEncoding ExplicitLab(const uint32_t* words) {
    LabEncoding lab;
    lab.rangeL = words[0];
    lab.offsetL = words[1];
    lab.rangeA = words[2];
    lab.offsetA = words[3];
    lab.rangeB = words[4];
    lab.offsetB = words[5];
    return lab;
}

// The colour space a decoded image is named by, with the profile or Lab encoding that goes with it.
struct FileColour {
    jas_clrspc_t clrspc = JAS_CLRSPC_UNKNOWN;
    std::vector<uint8_t> icc;
    std::optional<LabEncoding> lab;
};

// Components with no colour box to name them are read by their count: gray for one or two (the
// second then being opacity), three as YCbCr where the second and third are subsampled and the
// first is not (as OpenJPEG's own tool reads them), else as sRGB; every other count is left
// unnamed so that the caller's own knowledge (a CMYK descriptor, say) decides.
jas_clrspc_t ColourByCount(const opj_image_t& decoded) {
    const unsigned count = decoded.numcomps;
    if (count == 1 || count == 2) {
        return JAS_CLRSPC_SGRAY;
    }
    if (count != 3) {
        return JAS_CLRSPC_UNKNOWN;
    }
    auto subsampled = [&](unsigned c) {
        return decoded.comps[c].dx > 1 || decoded.comps[c].dy > 1;
    };
    return !subsampled(0) && subsampled(1) && subsampled(2) ? JAS_CLRSPC_SYCBCR : JAS_CLRSPC_SRGB;
}

// What a JP2 file's colour box names, where the decoded components can be read so; the
// components' count decides where there is no box or one that cannot be used.
FileColour ColourOf(std::span<const uint8_t> body, const opj_image_t& decoded) {
    namespace jp2 = neld::host::jp2;
    const jp2::ColourSpecification box = jp2::ReadColourBox(body, decoded.numcomps);
    FileColour colour;
    switch (box.method) {
    case jp2::ColourMethod::None:
        colour.clrspc = ColourByCount(decoded);
        break;
    case jp2::ColourMethod::Enumerated:
        switch (box.space) {
        case 16:
            colour.clrspc = JAS_CLRSPC_SRGB;
            break;
        case 17:
            colour.clrspc = JAS_CLRSPC_SGRAY;
            break;
        case 18:
            colour.clrspc = JAS_CLRSPC_SYCBCR;
            break;
        case 24:
            colour.clrspc = JAS_CLRSPC_GENYCBCR;
            break;
        case 14: {
            colour.clrspc = JAS_CLRSPC_CIELAB;
            uint32_t words[6] = {};
            for (std::size_t i = 0; i < 6 && 7 + 4 * i + 4 <= body.size(); ++i) {
                words[i] = jp2::Be32(body, 7 + 4 * i);
            }
            colour.lab = words[0] == 0 ? DefaultLab(decoded) : ExplicitLab(words);
            break;
        }
        default: // CMYK has no JasPer name
            colour.clrspc = JAS_CLRSPC_UNKNOWN;
            break;
        }
        break;
    case jp2::ColourMethod::Profile:
        colour.icc.assign(box.profile.begin(), box.profile.end());
        switch (box.family) {
        case jp2::ProfileFamily::Gray:
            colour.clrspc = JAS_CLRSPC_GENGRAY;
            break;
        case jp2::ProfileFamily::Rgb:
            colour.clrspc = JAS_CLRSPC_GENRGB;
            break;
        case jp2::ProfileFamily::YCbCr:
            colour.clrspc = JAS_CLRSPC_GENYCBCR;
            break;
        case jp2::ProfileFamily::Lab:
            colour.clrspc = JAS_CLRSPC_CIELAB;
            break;
        case jp2::ProfileFamily::Xyz:
            colour.clrspc = JAS_CLRSPC_CIEXYZ;
            break;
        case jp2::ProfileFamily::Cmyk:
            colour.clrspc = JAS_CLRSPC_UNKNOWN;
            break;
        }
        break;
    }
    return colour;
}

// The image as JasPer describes it, named by colour. withSamples: the components hold their
// samples (else they come band by band, later).
ImagePtr ToJasperImage(opj_image_t* decoded, const FileColour& colour, bool withSamples = true) {
    const unsigned count = decoded->numcomps;
    if (count == 0) {
        jas_eprintf("jpeg2000: image without components\n");
        return nullptr;
    }
    for (unsigned c = 0; c < count; ++c) {
        const opj_image_comp_t& comp = decoded->comps[c];
        if ((withSamples && !comp.data) || comp.prec < 1 || comp.prec > 16 || comp.dx == 0 ||
            comp.dy == 0 || comp.w == 0 || comp.h == 0) {
            jas_eprintf("jpeg2000: component %u cannot be represented\n", c);
            return nullptr;
        }
    }
    ImagePtr image = NewImage(count);
    if (!image) {
        return nullptr;
    }
    image->tlx_ = decoded->x0;
    image->tly_ = decoded->y0;
    image->brx_ = decoded->x1;
    image->bry_ = decoded->y1;
    bool hasOpacity = false;
    for (unsigned c = 0; c < count; ++c) {
        const opj_image_comp_t& comp = decoded->comps[c];
        jas_image_cmpt_t& cmpt = image->data_->cmpts[c];
        cmpt.tlx_ = comp.x0;
        cmpt.tly_ = comp.y0;
        cmpt.hstep_ = comp.dx;
        cmpt.vstep_ = comp.dy;
        cmpt.width_ = comp.w;
        cmpt.height_ = comp.h;
        cmpt.prec_ = comp.prec;
        cmpt.sgnd_ = comp.sgnd ? 1 : 0;
        cmpt.cps_ = (comp.prec + 7) / 8;
        cmpt.data_ = comp.data;
        if (comp.alpha) {
            cmpt.type_ = JAS_IMAGE_CT_OPACITY;
            hasOpacity = true;
        }
    }

    const jas_clrspc_t clrspc = colour.clrspc;
    if (!colour.icc.empty()) {
        image->cmprof_ = NewProfile(clrspc, colour.icc);
    }
    if (colour.lab) {
        image->data_->hasLab = true;
        image->data_->lab = *colour.lab;
    }
    image->clrspc_ = clrspc;

    // Components without a channel definition of their own: the colour channels in order, the
    // rest unknown.
    const int family = jas_clrspc_fam(clrspc);
    const unsigned colourCount =
        family == JAS_CLRSPC_FAM_GRAY ? 1u : (clrspc == JAS_CLRSPC_UNKNOWN ? 0u : 3u);
    unsigned colourSeen = 0;
    for (unsigned c = 0; c < count; ++c) {
        jas_image_cmpt_t& cmpt = image->data_->cmpts[c];
        if (cmpt.type_ == JAS_IMAGE_CT_OPACITY) {
            continue;
        }
        if (colourSeen < colourCount) {
            cmpt.type_ = JAS_IMAGE_CT_COLOR(static_cast<int>(colourSeen));
            ++colourSeen;
        } else if (!hasOpacity && family == JAS_CLRSPC_FAM_GRAY && count == 2) {
            cmpt.type_ = JAS_IMAGE_CT_OPACITY;
        }
    }
    image->data_->samples->decoded.reset(decoded);
    return image;
}

// Reads the header with a codec of the given kind; none when OpenJPEG fails or the image is
// beyond the limits in force, after a message. The source is the caller's, kept alive by it.
// channelBoxes: OpenJPEG applies the file's palette, component mapping and channel definition
// boxes; otherwise the components come in codestream order.
std::optional<OpenCodestream> OpenDecoder(OPJ_CODEC_FORMAT kind, DecodeSource& source,
                                          std::size_t length, bool channelBoxes) {
    OpenCodestream open;
    open.codec.reset(opj_create_decompress(kind));
    open.stream.reset(opj_stream_create(1 << 16, OPJ_TRUE));
    if (!open.codec || !open.stream) {
        jas_eprintf("jpeg2000: cannot create the decoder\n");
        return std::nullopt;
    }
    opj_codec_t* codec = open.codec.get();
    opj_stream_t* stream = open.stream.get();
    opj_set_error_handler(codec, ErrorMessage, nullptr);
    opj_set_warning_handler(codec, QuietMessage, nullptr);
    opj_set_info_handler(codec, QuietMessage, nullptr);

    opj_stream_set_user_data(stream, &source, nullptr);
    opj_stream_set_user_data_length(stream, length);
    opj_stream_set_read_function(stream, ReadFromStream);
    opj_stream_set_skip_function(stream, SkipInStream);
    opj_stream_set_seek_function(stream, SeekInStream);

    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!channelBoxes) {
        parameters.flags |= OPJ_DPARAMETERS_IGNORE_PCLR_CMAP_CDEF_FLAG;
    }
    if (!opj_setup_decoder(codec, &parameters)) {
        jas_eprintf("jpeg2000: cannot set up the decoder\n");
        return std::nullopt;
    }
    const unsigned threads = neld::host::JasperThreads();
    opj_codec_set_threads(codec, static_cast<int>(threads != 0 ? threads : AvailableProcessors()));

    opj_image_t* raw = nullptr;
    if (!opj_read_header(stream, codec, &raw)) {
        opj_image_destroy(raw);
        jas_eprintf("jpeg2000: cannot read the header\n");
        return std::nullopt;
    }
    open.header.reset(raw);
    if (const auto fault = neld::host::JasperLimitFault(
            uint64_t{raw->x1} - raw->x0, uint64_t{raw->y1} - raw->y0, DeclaredSamples(*raw))) {
        jas_eprintf("jpeg2000: the image is %s\n", fault->c_str());
        return std::nullopt;
    }
    return open;
}

// Decodes the whole image of an open codestream; none after a message when OpenJPEG fails.
OpjImagePtr DecodeAll(OpenCodestream& open) {
    if (!opj_decode(open.codec.get(), open.stream.get(), open.header.get()) ||
        !opj_end_decompress(open.codec.get(), open.stream.get())) {
        jas_eprintf("jpeg2000: cannot decode the image data\n");
        return nullptr;
    }
    return std::move(open.header);
}

// Reads the header and decodes the whole image; see OpenDecoder.
OpjImagePtr Decode(OPJ_CODEC_FORMAT kind, DecodeSource& source, std::size_t length,
                   bool channelBoxes = true) {
    auto open = OpenDecoder(kind, source, length, channelBoxes);
    return open ? DecodeAll(*open) : nullptr;
}

// Marks the components that a channel definition box names as opacity, as OpenJPEG does for the
// files it reads.
void MarkOpacity(opj_image_t& decoded, std::span<const uint8_t> box) {
    for (const auto& d : neld::host::jp2::ReadChannelDefinitions(box)) {
        if (d.IsOpacity() && d.channel < decoded.numcomps) {
            decoded.comps[d.channel].alpha = d.type;
        }
    }
}

// Divides premultiplied colour by its opacity, since a picture's alpha is straight. Components of
// another size or with signed samples are left as they are.
void DivideOutOpacity(opj_image_t& decoded, const neld::host::jp2::ChannelPlan& plan) {
    const opj_image_comp_t& alpha = decoded.comps[*plan.opacity];
    const int64_t alphaMax = (int64_t{1} << alpha.prec) - 1;
    for (unsigned c : plan.colour) {
        opj_image_comp_t& colour = decoded.comps[c];
        if (colour.w != alpha.w || colour.h != alpha.h || colour.sgnd || alpha.sgnd) {
            continue;
        }
        const int64_t colourMax = (int64_t{1} << colour.prec) - 1;
        const std::size_t samples = std::size_t{colour.w} * colour.h;
        for (std::size_t i = 0; i < samples; ++i) {
            const int64_t a = std::clamp<int64_t>(alpha.data[i], 0, alphaMax);
            const int64_t v = std::clamp<int64_t>(colour.data[i], 0, colourMax);
            colour.data[i] =
                a == 0 ? 0
                       : static_cast<OPJ_INT32>(std::min(colourMax, (v * alphaMax + a / 2) / a));
        }
    }
}

// Puts a decoded image's components in the plan's order, colour then opacity, releasing those it
// leaves out.
void ApplyPlan(opj_image_t& decoded, const neld::host::jp2::ChannelPlan& plan) {
    if (plan.opacity && plan.premultiplied) {
        DivideOutOpacity(decoded, plan);
    }
    std::vector<unsigned> order = plan.colour;
    if (plan.opacity) {
        order.push_back(*plan.opacity);
    }
    std::vector<opj_image_comp_t> kept;
    for (unsigned c : order) {
        kept.push_back(decoded.comps[c]);
        kept.back().alpha = 0;
    }
    if (plan.opacity) {
        kept.back().alpha = 1;
    }
    for (unsigned c = 0; c < decoded.numcomps; ++c) {
        if (std::find(order.begin(), order.end(), c) == order.end()) {
            opj_image_data_free(decoded.comps[c].data);
        }
    }
    std::copy(kept.begin(), kept.end(), decoded.comps);
    decoded.numcomps = static_cast<OPJ_UINT32>(kept.size());
}

// The plan of a file's channel definitions for an image of its codestream components; none
// when the box gives none.
std::optional<neld::host::jp2::ChannelPlan> PlanOf(const opj_image_t& image,
                                                   std::span<const uint8_t> colourBox,
                                                   std::span<const uint8_t> channels) {
    namespace jp2 = neld::host::jp2;
    const jp2::ColourSpecification box = jp2::ReadColourBox(colourBox, image.numcomps);
    return jp2::PlanChannels(channels, image.numcomps, static_cast<unsigned>(box.colourChannels));
}

// Applies a file's channel definitions to an image of its codestream components.
void ShapeChannels(opj_image_t& image, std::span<const uint8_t> colourBox,
                   std::span<const uint8_t> channels) {
    if (const auto plan = PlanOf(image, colourBox, channels)) {
        ApplyPlan(image, *plan);
    } else {
        MarkOpacity(image, channels);
    }
}

// The JasPer image that takes over a decoded image's samples, named by the file's colour box (a
// raw codestream has none); none without a decoded image or when it cannot be represented.
// channels: the file's channel definition box, which shapes the image unless OpenJPEG applied it.
ImagePtr Adopt(OpjImagePtr decoded, std::span<const uint8_t> colourBox,
               std::span<const uint8_t> channels = {}, bool appliedChannels = true) {
    if (!decoded) {
        return nullptr;
    }
    if (!appliedChannels) {
        ShapeChannels(*decoded, colourBox, channels);
    }
    ImagePtr image = ToJasperImage(decoded.get(), ColourOf(colourBox, *decoded));
    if (image) {
        decoded.release();
        ApplyEmbeddedProfile(image.get());
    }
    return image;
}

// Runs step with the messages it prints kept back, appended to kept.
template <typename Step>
auto Holding(std::vector<std::string>& kept, Step step) {
    neld::host::JasperMessageCapture held;
    auto result = step();
    kept.insert(kept.end(), held.Messages().begin(), held.Messages().end());
    return result;
}

// Up to count bytes of the source's data from offset; fewer at its end.
std::vector<unsigned char> ReadAt(DecodeSource& source, uint64_t offset, std::size_t count) {
    std::vector<unsigned char> bytes;
    if (!source.stream) {
        if (offset < source.whole.size()) {
            const auto from = source.whole.begin() + static_cast<std::ptrdiff_t>(offset);
            bytes.assign(from, from + static_cast<std::ptrdiff_t>(
                                          std::min<uint64_t>(count, source.whole.size() - offset)));
        }
        return bytes;
    }
    const long at = source.base + static_cast<long>(offset);
    if (jas_stream_seek(source.stream, at, SEEK_SET) != at) {
        return bytes;
    }
    bytes.resize(count);
    std::size_t got = 0;
    while (got < count) {
        const auto want = static_cast<unsigned>(std::min<std::size_t>(count - got, 1 << 16));
        const int n = jas_stream_read(source.stream, bytes.data() + got, want);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// Puts the source back at the start of its data for OpenJPEG; false after a message.
bool Rewind(DecodeSource& source) {
    source.position = 0;
    if (source.stream && jas_stream_seek(source.stream, source.base, SEEK_SET) != source.base) {
        jas_eprintf("jpeg2000: cannot return to the start of the data\n");
        return false;
    }
    return true;
}

// What a JP2 file's boxes state ahead of its codestream, read without decoding anything.
struct Jp2Layout {
    std::optional<neld::host::jp2::ImageSize> header; // the image header box
    std::vector<uint8_t> colour;                      // the first colour box's body
    std::vector<uint8_t> channels;                    // the channel definition box's body
    bool palette = false;                             // a palette box
    uint64_t codestreamAt = 0, codestreamLength = 0;  // the codestream box's body
    std::vector<uint8_t> codestreamHead;              // its first bytes, the SIZ segment's
    std::optional<neld::host::jp2::ImageSize> siz;    // what that segment states
};

// Walks the top-level boxes by their lengths, reading only the header box and the start of the
// codestream box, so that a file's sizes can be compared before OpenJPEG allocates for either.
Jp2Layout ReadLayout(DecodeSource& source, std::size_t length) {
    namespace jp2 = neld::host::jp2;
    Jp2Layout layout;
    uint64_t at = 0;
    while (at + 8 <= length) {
        const auto box = jp2::ReadBoxHead(ReadAt(source, at, 16), length - at);
        if (!box) {
            break;
        }
        const uint32_t type = box->type;
        const uint64_t headLength = box->headLength, boxLength = box->length;
        const uint64_t bodyLength = box->bodyLength();
        if (type == jp2::HeaderBox && bodyLength <= jp2::kLargestHeaderBox) {
            const std::vector<unsigned char> body =
                ReadAt(source, at + headLength, static_cast<std::size_t>(bodyLength));
            jp2::ForEachBox(body, [&](const jp2::Box& inner) {
                if (inner.type == jp2::ImageHeaderBox) {
                    layout.header = jp2::ReadImageHeader(inner.body);
                } else if (inner.type == jp2::ColourBox && layout.colour.empty()) {
                    layout.colour.assign(inner.body.begin(), inner.body.end());
                } else if (inner.type == jp2::ChannelDefinitionBox) {
                    layout.channels.assign(inner.body.begin(), inner.body.end());
                } else if (inner.type == jp2::PaletteBox) {
                    layout.palette = true;
                }
                return true;
            });
        } else if (type == jp2::CodestreamBox) {
            layout.codestreamAt = at + headLength;
            layout.codestreamLength = bodyLength;
            layout.codestreamHead =
                ReadAt(source, layout.codestreamAt,
                       std::min<uint64_t>(bodyLength, neld::host::jp2::kSizSpan));
            layout.siz = jp2::ReadSiz(layout.codestreamHead);
            break;
        }
        at += boxLength;
    }
    return layout;
}

// Holds what a codestream's SIZ segment declares to the limits in force before OpenJPEG reads
// it, since reading the header alone allocates for every tile it declares; false, after a
// message, when it is beyond them. A segment that cannot be read is left to OpenJPEG to report.
bool DeclaredWithinLimits(std::span<const uint8_t> codestreamHead) {
    const auto siz = neld::host::jp2::ReadSiz(codestreamHead);
    const auto samples = neld::host::jp2::ReadSizSamples(codestreamHead);
    if (!siz || !samples) {
        return true;
    }
    if (const auto fault = neld::host::JasperLimitFault(siz->width, siz->height, *samples)) {
        jas_eprintf("jpeg2000: the image is %s\n", fault->c_str());
        return false;
    }
    return true;
}

// OpenJPEG refuses a JP2 file whose image header states another size than its codestream; the
// codestream is what other decoders go by, and so does this one, within the limits in force: the
// codestream box is decoded on its own, with the colour and opacity that the file's boxes state
// where they fit it. None when the codestream fails, after a message that gives both sizes.
ImagePtr DecodeCodestreamOf(DecodeSource& source, const Jp2Layout& layout) {
    const neld::host::jp2::ImageSize &header = *layout.header, &siz = *layout.siz;
    std::vector<std::string> messages;
    ImagePtr image = Holding(messages, [&]() -> ImagePtr {
        if (!DeclaredWithinLimits(layout.codestreamHead)) {
            return nullptr;
        }
        DecodeSource own;
        own.whole =
            ReadAt(source, layout.codestreamAt, static_cast<std::size_t>(layout.codestreamLength));
        OpjImagePtr decoded = Decode(OPJ_CODEC_J2K, own, own.whole.size());
        if (!decoded) {
            return nullptr;
        }
        return Adopt(std::move(decoded), layout.colour, layout.channels, false);
    });
    if (!image) {
        jas_eprintf("jpeg2000: the codestream is %ux%u, its JP2 header says %ux%u\n", siz.width,
                    siz.height, header.width, header.height);
        for (const std::string& message : messages) {
            jas_eprintf("%s\n", message.c_str());
        }
    }
    return image;
}

// The number of tiles of a codestream whose tile-parts, read from their SOT segments alone,
// come tile after tile from the first, each tile's parts together and every part within the
// data; none for any other order, for data that ends inside a part, or for a main header that
// cannot be walked.
std::optional<uint32_t> TilesInRasterOrder(DecodeSource& source, uint64_t at, uint64_t length) {
    namespace jp2 = neld::host::jp2;
    constexpr uint32_t mostParts = 1 << 16;
    uint64_t offset = 2; // past the start of codestream
    for (;;) {
        const std::vector<unsigned char> segment = ReadAt(source, at + offset, 4);
        if (segment.size() < 4 || segment[0] != 0xff) {
            return std::nullopt;
        }
        if (segment[1] == 0x90) {
            break;
        }
        offset += 2 + uint64_t{jp2::Be16(segment, 2)};
        if (offset >= length) {
            return std::nullopt;
        }
    }
    uint32_t tiles = 0, parts = 0;
    unsigned nextPart = 0, partCount = 0; // of the current tile; a count of 0 is not stated
    while (offset < length) {
        const std::vector<unsigned char> sot = ReadAt(source, at + offset, 12);
        if (sot.size() >= 2 && sot[0] == 0xff && sot[1] == 0xd9) {
            break; // end of codestream
        }
        if (sot.size() < 12 || jp2::Be16(sot, 0) != 0xff90 || jp2::Be16(sot, 2) != 10 ||
            ++parts > mostParts) {
            return std::nullopt;
        }
        const uint32_t tile = jp2::Be16(sot, 4);
        const uint64_t partLength = jp2::Be32(sot, 6);
        const unsigned part = sot[10], count = sot[11];
        if (tile == tiles) {
            ++tiles;
            nextPart = 0;
            partCount = count;
        } else if (tile + 1 != tiles) {
            return std::nullopt;
        }
        // Each part numbered in turn, within the count its tile states.
        if (part != nextPart || (count != 0 && count != partCount) ||
            (partCount != 0 && part >= partCount)) {
            return std::nullopt;
        }
        ++nextPart;
        if (partLength == 0) {
            break; // the last part, up to the end of the codestream
        }
        if (partLength < 12 || partLength > length - offset) {
            return std::nullopt;
        }
        offset += partLength;
    }
    return tiles != 0 ? std::optional<uint32_t>(tiles) : std::nullopt;
}

// The image's components, by the codestream component behind each, when its rows can be decoded
// band by band: tiles in rows (see TileBands::Suits), no premultiplied opacity to divide out and
// no profile to apply to the whole picture. A conversion to sRGB reads the bands' rows in turn.
std::optional<std::vector<unsigned>> BandOrder(const OpenCodestream& open, uint32_t tiles,
                                               std::span<const uint8_t> colourBox,
                                               std::span<const uint8_t> channels) {
    const opj_image_t& header = *open.header;
    if (!TileBands::Suits(open.codec.get(), header, tiles)) {
        return std::nullopt;
    }
    std::vector<unsigned> order;
    if (const auto plan = PlanOf(header, colourBox, channels)) {
        if (plan->opacity && plan->premultiplied) {
            return std::nullopt;
        }
        order = plan->colour;
        if (plan->opacity) {
            order.push_back(*plan->opacity);
        }
    } else {
        for (unsigned c = 0; c < header.numcomps; ++c) {
            order.push_back(c);
        }
    }
    opj_image_t shaped = header; // every component alike but for its precision
    shaped.numcomps = static_cast<OPJ_UINT32>(order.size());
    if (!ColourOf(colourBox, shaped).icc.empty() || order.empty()) {
        return std::nullopt;
    }
    return order;
}

// The JasPer image of an open codestream that BandOrder accepted, its samples decoded a row of
// tiles at a time as the rows are asked for.
ImagePtr Banded(OpenCodestream open, std::vector<unsigned> order,
                std::span<const uint8_t> colourBox, std::span<const uint8_t> channels) {
    OpjImagePtr header = std::move(open.header);
    auto bands = std::make_unique<TileBands>(std::move(open), *header, std::move(order));
    ShapeChannels(*header, colourBox, channels);
    ImagePtr image = ToJasperImage(header.get(), ColourOf(colourBox, *header), false);
    if (!image) {
        return nullptr;
    }
    header.release();
    image->data_->samples->bands = std::move(bands);
    return image;
}

} // namespace
} // namespace neld::host::jasper_detail

using namespace neld::host::jasper_detail;

extern "C" int jas_image_getfmt(jas_stream_t* in) {
    unsigned char head[sizeof jp2Signature];
    const std::size_t got = in ? Peek(in, head, sizeof head) : 0;
    if (got >= sizeof jp2Signature && std::memcmp(head, jp2Signature, sizeof jp2Signature) == 0) {
        return JAS_ZARNEX_FMT_JP2;
    }
    if (got >= sizeof codestreamStart &&
        std::memcmp(head, codestreamStart, sizeof codestreamStart) == 0) {
        return JAS_ZARNEX_FMT_JPC;
    }
    return -1;
}

static jas_image_t* DecodeImage(jas_stream_t* in, int fmt, bool whole) {
    if (!in) {
        return nullptr;
    }
    if (fmt < 0) {
        fmt = jas_image_getfmt(in);
    }
    if (fmt != JAS_ZARNEX_FMT_JP2 && fmt != JAS_ZARNEX_FMT_JPC) {
        jas_eprintf("jpeg2000: data is neither a JP2 file nor a codestream\n");
        return nullptr;
    }
    auto source = std::make_unique<DecodeSource>();
    const std::size_t length = PrepareSource(*source, in);
    OPJ_CODEC_FORMAT kind = OPJ_CODEC_J2K;
    std::vector<uint8_t> codestreamHead, colourBox, channels;
    uint64_t codestreamAt = 0, codestreamLength = length;
    // OpenJPEG applies a palette; the channel definitions of a file without one are applied here,
    // so that opacity keeps its place and unused channels are left out.
    bool palette = false;
    if (fmt == JAS_ZARNEX_FMT_JP2) {
        Jp2Layout layout = ReadLayout(*source, length);
        if (layout.header && layout.siz &&
            neld::host::jp2::SizesDisagree(*layout.header, *layout.siz)) {
            return DecodeCodestreamOf(*source, layout).release();
        }
        kind = OPJ_CODEC_JP2;
        codestreamHead = std::move(layout.codestreamHead);
        colourBox = std::move(layout.colour);
        channels = std::move(layout.channels);
        palette = layout.palette;
        codestreamAt = layout.codestreamAt;
        codestreamLength = layout.codestreamLength;
    } else {
        codestreamHead = ReadAt(*source, 0, neld::host::jp2::kSizSpan);
    }
    if (!DeclaredWithinLimits(codestreamHead)) {
        return nullptr;
    }
    // A palette is OpenJPEG's to apply, on the whole image.
    const std::optional<uint32_t> tiles =
        whole || palette || codestreamLength == 0
            ? std::nullopt
            : TilesInRasterOrder(*source, codestreamAt, codestreamLength);
    if (!Rewind(*source)) {
        return nullptr;
    }
    std::optional<OpenCodestream> open = OpenDecoder(kind, *source, length, palette);
    if (!open) {
        return nullptr;
    }
    if (tiles) {
        if (auto order = BandOrder(*open, *tiles, colourBox, channels)) {
            open->source = std::move(source);
            return Banded(std::move(*open), std::move(*order), colourBox, channels).release();
        }
    }
    return Adopt(DecodeAll(*open), colourBox, channels, palette).release();
}

extern "C" void jas_image_destroy(jas_image_t* image) {
    if (!image) {
        return;
    }
    delete image->data_;
    jas_cmprof_destroy(image->cmprof_);
    std::free(image);
    CountObject(-1);
}

// No exception leaves through the C interface: a failed allocation is a failed decode.
extern "C" jas_image_t* jas_image_decode(jas_stream_t* in, int fmt, const char* options) {
    try {
        return DecodeImage(in, fmt, options && std::strcmp(options, "whole") == 0);
    } catch (const std::exception& e) {
        jas_eprintf("jpeg2000: %s\n", e.what());
        return nullptr;
    }
}
