// Decoding one JPEG 2000 image with JasPer and choosing the pixel format it is delivered in.
#include "jpx/jpx_internal.h"

#include <algorithm>
#include <cstring>

#include "neld/decoders.h"
#include "neld/descriptor.h"
#include "neld/host_services.h"

namespace neld {

namespace {

enum class After { GrayRule, GeneralRule, Convert, Refuse };

struct Decision {
    uint32_t kind;
    uint32_t alpha;
    After then;
};

// The output format by colour space, component count n and total bits.
Decision Decide(int clrspc, uint32_t n, uint32_t bits, uint32_t family) {
    auto colour = [n](uint32_t kind) {
        if (n == 4) {
            return Decision{kind, JpxAlphaRgbOne, After::GeneralRule};
        }
        if (n == 6) {
            return Decision{kind, JpxAlphaRgbMore, After::GeneralRule};
        }
        return Decision{kind, 0, n == 5 ? After::Convert : After::GeneralRule};
    };
    switch (clrspc) {
    case JAS_CLRSPC_GENRGB:
    case JAS_CLRSPC_SRGB:
        return bits == 8 ? Decision{0, 0, After::Refuse} : colour(32);
    case JAS_CLRSPC_GENGRAY:
    case JAS_CLRSPC_SGRAY:
        return {bits == 1 ? 4u : 2u, n == 2 ? JpxAlphaGray : 0u, After::GrayRule};
    case JAS_CLRSPC_CIEXYZ:
    case JAS_CLRSPC_CIELAB:
    case JAS_CLRSPC_GENYCBCR:
    case JAS_CLRSPC_SYCBCR:
        return {0, 0, After::Convert};
    case JAS_CLRSPC_UNKNOWN:
        if (bits == 1) {
            return {4, 0, After::GrayRule};
        }
        if (bits == 8) {
            return {2, 0, After::GrayRule};
        }
        if (bits < 24) {
            return {0, 0, After::GeneralRule};
        }
        // A fifth component of CMYK is its opacity, which the conversion to RGB would lose.
        if (family == FamilyCmyk) {
            return {16, n == 5 ? JpxAlphaCmyk : 0u, After::GeneralRule};
        }
        return colour(32);
    default:
        return {0, 0, After::GeneralRule};
    }
}

// A single gray component of a depth that no bitmap has (3 bits, 12 bits) is delivered in the
// next depth that one has, up to 16; the unpacker scales its samples to it.
uint32_t GrayDepth(uint32_t bits) {
    constexpr uint32_t depths[] = {1, 2, 4, 8, 16};
    for (uint32_t depth : depths) {
        if (bits <= depth) {
            return depth;
        }
    }
    return bits;
}

// An extent of the reference grid as a size, past 65535 kept above it so that the size check
// refuses it.
uint32_t ClampedExtent(jas_image_coord_t extent) {
    return extent <= 0 ? 0u : static_cast<uint32_t>(std::min<jas_image_coord_t>(extent, 0x10000));
}

void DestroyImage(jas_image_t*& image) {
    if (image != nullptr) {
        jas_image_destroy(image);
        image = nullptr;
    }
}

// Replaces the slot's image by its sRGB conversion; 0 or 9.
NeldStatus ConvertToSrgb(JpxDecoderSlot& slot, uint32_t* header) {
    jas_cmprof_t* profile = jas_cmprof_createfromclrspc(JAS_CLRSPC_SRGB);
    if (profile == nullptr) {
        jas_eprintf("cannot create sRGB profile\n");
        return NeldErrData;
    }
    jas_image_t* converted = jas_image_chclrspc(slot.image, profile, JAS_CMXFORM_INTENT_PER);
    if (converted == nullptr) {
        jas_eprintf("cannot convert to sRGB\n");
        jas_cmprof_destroy(profile);
        return NeldErrData;
    }
    DestroyImage(slot.image);
    jas_cmprof_destroy(profile);
    slot.image = converted;
    // The conversion keeps an opacity component as a fourth; it travels as alpha rows, as an
    // RGB image's does.
    const uint32_t count = jas_image_numcmpts(converted);
    const uint32_t prec = jas_image_cmptprec(converted, 0);
    uint32_t bits = count * prec;
    if (count == 4 && prec == 8) {
        header[JpxHeaderAlpha] = JpxAlphaRgbOne;
        bits = 24;
    }
    header[JpxHeaderBits] = bits;
    if (bits != 24) {
        return NeldErrData;
    }
    header[JpxHeaderKind] = 32;
    return NeldOk;
}

// Allocates size bytes, left as they come: every row is stored, or cleared when the decode
// stops short of it (see the row delivery); 0 or 13 (the previous block then stays).
NeldStatus Allocate(NeldHandle& handle, uint32_t size) {
    handle = SYSNativeAlloc(size);
    return handle == 0 ? NeldErrMemory : NeldOk;
}

// Puts a new block of size bytes in the buffer's place, releasing the previous one, and locks it
// into the write pointer; 0, or 18 with the field left empty.
NeldStatus Install(JpxBuffer& buffer, NeldHandle handle, uint32_t size) {
    if (buffer.handle != 0) {
        SYSNativeFree(buffer.handle);
    }
    buffer.handle = handle;
    buffer.write = static_cast<uint8_t*>(SYSNativeLock(handle));
    if (buffer.write == nullptr) {
        SYSNativeFree(handle);
        buffer = {};
        return NeldErrLock;
    }
    buffer.end = buffer.write + size;
    return NeldOk;
}

} // namespace

} // namespace neld

extern "C" NeldStatus JPXVwStreamSectionFunc(HostIO* io, uint32_t selector, FilterProc* proc) {
    using namespace neld;
    const int slotIndex = JpxSlot(selector);
    if (slotIndex < 0) {
        return NeldErrArgument;
    }
    JpxState& jpx = proc->work.jpx;
    JpxDecoderSlot& slot = jpx.jpxDecoder[slotIndex];
    uint32_t* header = jpx.jpxHeader[slotIndex];
    std::memset(header, 0, sizeof jpx.jpxHeader[slotIndex]);

    io->seek(io, SeekStart, 0);
    jas_init(&jpxStreamOps, jpxCreateCallbacks);
    jas_stream_t* stream = OpenJpxStream(io);
    if (stream == nullptr) {
        return NeldErrData;
    }
    jas_image_t* image = jas_image_decode(stream, jas_image_getfmt(stream), nullptr);
    if (image == nullptr) {
        jas_stream_close(stream);
        return NeldErrData;
    }
    if (slot.stream != nullptr) {
        jas_stream_close(slot.stream);
    }
    slot.stream = stream;
    DestroyImage(slot.image);
    slot.image = image;
    jpx.jpxNextRow[slotIndex] = 0;

    const uint32_t n = jas_image_numcmpts(image);
    const uint32_t prec = jas_image_cmptprec(image, 0);
    // Component 0's samples times its step fall short of the image when that component is
    // subsampled and the image starts off the step (3 columns of a 1518-wide image at step 5
    // from column 1); the image's own extent then gives the size, the unpacker mapping each
    // grid column to the component's sample.
    const uint32_t width =
        std::max(static_cast<uint32_t>(static_cast<uint16_t>(jas_image_cmptwidth(image, 0)) *
                                       static_cast<uint32_t>(jas_image_cmpthstep(image, 0))),
                 ClampedExtent(jas_image_width(image)));
    const uint32_t height =
        std::max(static_cast<uint32_t>(static_cast<uint16_t>(jas_image_cmptheight(image, 0)) *
                                       static_cast<uint32_t>(jas_image_cmptvstep(image, 0))),
                 ClampedExtent(jas_image_height(image)));
    header[JpxHeaderSize] = 52;
    header[JpxHeaderWidth] = width;
    header[JpxHeaderHeight] = height;
    header[JpxHeaderWidthAgain] = width;
    header[JpxHeaderPlanes] = 1;
    header[JpxHeaderWord7] = 2;
    uint32_t bits = n * prec;

    // The header's 32-bit sizes are cut from 16-bit component sizes, and the row unpacker works
    // on the full sizes: an image beyond 65535 columns or rows would overrun its buffers.
    if (jas_image_cmptwidth(image, 0) > 0xFFFF || jas_image_cmptheight(image, 0) > 0xFFFF ||
        width > 0xFFFF || height > 0xFFFF) {
        return NeldErrData;
    }

    const uint32_t family = proc->descA.colorSpaceInfo.family;
    const Decision decision = Decide(jas_image_clrspc(image), n, bits, family);
    header[JpxHeaderKind] = decision.kind;
    header[JpxHeaderAlpha] = decision.alpha;
    bool convert = false;
    switch (decision.then) {
    case After::Refuse:
        return NeldErrData;
    case After::GrayRule:
        if (bits > 8 && (decision.alpha & JpxAlphaGrayBit) != 0) {
            bits = 8;
        } else if (n == 1) {
            bits = GrayDepth(bits);
        }
        break;
    case After::GeneralRule:
        // The sRGB conversion keeps the three colour components only, so an RGB image with
        // opacity below 24 bits (RGBA of 4 bits) would lose the alpha its flags announce; the
        // unpacker widens its colour samples to 8 bits instead.
        if (bits < 24 && (decision.alpha & JpxAlphaRgbBits) != 0 &&
            jas_clrspc_fam(jas_image_clrspc(image)) == JAS_CLRSPC_FAM_RGB) {
            bits = 24;
        } else if ((decision.alpha & JpxAlphaCmykBit) != 0) {
            bits = 32; // the colour components; the opacity travels apart
        } else if (bits < 24) {
            convert = true;
        } else if (bits != 24 && family != FamilyCmyk) {
            bits = 24;
        }
        break;
    case After::Convert:
        convert = true;
        break;
    }
    header[JpxHeaderBits] = bits;
    if (convert) {
        const NeldStatus status = ConvertToSrgb(slot, header);
        if (status != NeldOk) {
            return status;
        }
        bits = header[JpxHeaderBits];
    }

    // A mask's extra components would share the image's alpha buffer and write position, and
    // its rows would outgrow the mask buffer: such a mask is refused.
    if (slotIndex == 1 && header[JpxHeaderAlpha] != 0) {
        return NeldErrData;
    }

    const uint32_t stride = JpxStride(width, bits);
    if (stride > 0xFFFF) {
        return NeldErrData; // the buffer size and the image stride are 16-bit
    }
    if (slotIndex == 0) {
        jpx.jpxImageStride = static_cast<uint16_t>(stride);
    }
    NeldHandle block = 0;
    const uint32_t imageSize = static_cast<uint16_t>(stride) * height;
    if (Allocate(block, imageSize) != NeldOk) {
        return NeldErrMemory;
    }
    // CMYK pixels are held at 32 bits but announced as the 24-bit RGB rows that the scanline
    // reader makes from them. A mask keeps its own depth, which its buffer was made for.
    if (family == FamilyCmyk && slotIndex == 0) {
        header[JpxHeaderBits] = 24;
    }
    JpxBuffer& buffer = slotIndex == 0 ? jpx.jpxImageBuffer : jpx.jpxMaskBuffer;
    if (const NeldStatus status = Install(buffer, block, imageSize); status != NeldOk) {
        return status;
    }

    const uint32_t alphaFlags = header[JpxHeaderAlpha];
    if (alphaFlags != 0) {
        const uint32_t extras = JpxExtraComponents(alphaFlags, jas_image_numcmpts(slot.image));
        if (extras != 0) {
            jpx.jpxAlphaStride = JpxStride(width, 8 * extras);
        }
        jpx.jpxAlphaBufferSize = jpx.jpxAlphaStride * height;
        if (jpx.jpxAlphaBuffer.handle != 0) {
            SYSNativeFree(jpx.jpxAlphaBuffer.handle);
            jpx.jpxAlphaBuffer = {};
        }
        if (Allocate(block, jpx.jpxAlphaBufferSize) != NeldOk) {
            return NeldErrMemory;
        }
        return Install(jpx.jpxAlphaBuffer, block, jpx.jpxAlphaBufferSize);
    }
    return NeldOk;
}
