// Rescaling: nearest neighbour for 24-bit and 3-bit enlargements in both directions; every
// other change as separable passes on 8-bit bitmaps, area averaging where a direction shrinks
// and linear interpolation where it grows, with integer weights from a scale table.
#include "image/rescale.h"

#include <cstring>
#include <initializer_list>
#include <tuple>

#include "image/image_stream.h"
#include "image/row_format.h"

namespace neld {
namespace {

constexpr uint32_t NoMemory = NeldErrMemory;
constexpr uint32_t WrongDepth = NeldErrArgument;

uint8_t* Address(NeldHandle handle) {
    return reinterpret_cast<uint8_t*>(handle);
}

// rows x rowBytes bytes, optionally zeroed; 0 when it cannot be had or passes 32 bits.
NeldHandle AllocateBitmap(uint64_t rows, uint64_t rowBytes, bool zeroed) {
    const uint64_t size = rows * rowBytes;
    if (size > UINT32_MAX) {
        return 0;
    }
    const NeldHandle block = SYSNativeAlloc(static_cast<uint32_t>(size));
    if (block != 0 && zeroed) {
        std::memset(Address(block), 0, static_cast<std::size_t>(size));
    }
    return block;
}

// Source position of target position t, formed in 64 bits so that large sizes do not wrap.
uint32_t Nearest(uint32_t t, uint32_t source, uint32_t target) {
    // t stays below target, so the result stays below source: 2 positions enlarged to 4 give 0, 0,
    // 1, 1.
    return static_cast<uint32_t>(uint64_t{t} * source / target);
}

// Copies the nearest source pixel to each target pixel; RescaleBitmap comes here only when both
// directions grow. A 3-bit sample gets a byte of its own and keeps its value, 0 to 7. image
// changes only after the new block is obtained, so a failure leaves the caller's bitmap whole.
uint32_t EnlargeNearest(FilterProc* proc, ScaleBitmap* image, uint32_t tw, uint32_t th,
                        uint32_t bits) {
    const uint32_t sw = image->width;
    const uint32_t sh = image->height;
    const uint32_t sourceStride = Stride(bits, sw);
    const uint32_t targetStride = Stride(bits == 24 ? 24 : 8, tw);
    const NeldHandle result = AllocateBitmap(th, targetStride, false);
    if (result == 0) {
        return NoMemory;
    }
    const uint8_t* source = Address(image->bits);
    uint8_t* target = Address(result);
    for (uint32_t y = 0; y < th; ++y) {
        const uint8_t* in = source + uint64_t{Nearest(y, sh, th)} * sourceStride;
        uint8_t* out = target + uint64_t{y} * targetStride;
        for (uint32_t x = 0; x < tw; ++x) {
            const uint32_t sx = Nearest(x, sw, tw);
            if (bits == 24) {
                std::memcpy(out + 3 * uint64_t{x}, in + 3 * uint64_t{sx}, 3);
            } else {
                const uint8_t* group = in + 3 * uint64_t{sx / 8};
                // Eight samples fill three bytes, the first in the highest bits: sample 10 is in
                // the group at byte 3, shifted down by 21 - 3 x 2 = 15.
                const uint32_t v =
                    (uint32_t{group[0]} << 16) | (uint32_t{group[1]} << 8) | group[2];
                out[x] = static_cast<uint8_t>((v >> (21 - 3 * (sx % 8))) & 7u);
            }
        }
    }
    // The descriptor has to follow the new depth, because DeliverWholeImage takes the row stride
    // from it after the rescale.
    if (bits == 3) {
        proc->descA.bitsPerComponent = 8;
        proc->descA.componentCount = 1;
    }
    SYSNativeFree(image->bits);
    image->bits = result;
    image->bitsPerPixel = bits == 24 ? 24 : 8;
    image->width = tw;
    image->height = th;
    return NeldOk;
}

// One line of samples, `step` bytes apart.
struct Line {
    const uint8_t* data;
    uint64_t step;
    uint8_t operator[](uint32_t i) const { return data[i * step]; }
};

// Averages the source samples from a to c. Sample a counts with its remaining part left[t], c with
// the part right[t + 1] that is reached, those between with 256 each. Shrinking 5 to 2, t = 0 has
// a = 0 and c = 2: (256 s[0] + 256 s[1] + 128 s[2]) / 640.
uint8_t Reduce(const Line& s, const ScaleTable& table, uint32_t t) {
    const uint32_t a = table.index[t];
    const uint32_t c = table.index[t + 1];
    // The table's closing entry repeats the last index, so the last target position ends here with
    // a single sample.
    if (c == a) {
        return s[a];
    }
    uint64_t inner = 0;
    for (uint32_t k = a + 1; k < c; ++k) {
        inner += s[k];
    }
    const uint64_t sum =
        uint64_t{s[a]} * table.left[t] + uint64_t{s[c]} * table.right[t + 1] + 256 * inner;
    // left[t] is at least 1, so the divisor cannot be zero.
    const uint64_t weight =
        uint64_t{table.left[t]} + table.right[t + 1] + 256 * uint64_t{c > a + 1 ? c - a - 1 : 0};
    return static_cast<uint8_t>(sum / weight);
}

// Interpolates between sample a and the next. The weights add up to 256, so the result fits a byte
// after the shift: enlarging 2 to 4, t = 1 weighs both samples with 128, and 0 and 200 give 100.
uint8_t Enlarge(const Line& s, const ScaleTable& table, uint32_t t, uint32_t sourceCount) {
    const uint32_t a = table.index[t];
    // The last sample has no right neighbour and is repeated.
    if (a + 1 >= sourceCount) {
        return s[a];
    }
    return static_cast<uint8_t>(
        (uint32_t{s[a]} * table.left[t] + uint32_t{s[a + 1]} * table.right[t]) >> 8);
}

// The current bitmap of the passes: 8 bits per pixel, rows at stride(8, width).
struct Plane {
    NeldHandle bits;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
};

enum class Direction { Horizontal, Vertical };

// One pass along a direction to `count` positions; the result replaces `plane`.
uint32_t Pass(Plane& plane, Direction direction, uint32_t count) {
    const bool horizontal = direction == Direction::Horizontal;
    const uint32_t sourceCount = horizontal ? plane.width : plane.height;
    const bool shrinking = count < sourceCount;
    const uint32_t width = horizontal ? count : plane.width;
    const uint32_t height = horizontal ? plane.height : count;
    const uint32_t stride = Stride(8, width);
    const NeldHandle result = AllocateBitmap(height, stride, !shrinking);
    if (result == 0) {
        return NoMemory;
    }
    // A zero count on either side gets no table either, so such a pass also ends as NoMemory.
    ScaleTable* table = BuildScaleTable(sourceCount, count);
    if (table == nullptr) {
        SYSNativeFree(result);
        return NoMemory;
    }
    const uint8_t* source = Address(plane.bits);
    uint8_t* target = Address(result);
    // Lines run along the direction; there is one per row (horizontal) or column (vertical).
    const uint32_t lines = horizontal ? plane.height : plane.width;
    for (uint32_t l = 0; l < lines; ++l) {
        const Line in = horizontal ? Line{source + uint64_t{l} * plane.stride, 1}
                                   : Line{source + l, plane.stride};
        uint8_t* out = horizontal ? target + uint64_t{l} * stride : target + l;
        const uint64_t outStep = horizontal ? 1 : stride;
        for (uint32_t t = 0; t < count; ++t) {
            out[t * outStep] =
                shrinking ? Reduce(in, *table, t) : Enlarge(in, *table, t, sourceCount);
        }
    }
    FreeScaleTable(table);
    // The old block is left to the caller, which knows whether it is the original source. Failures
    // return earlier, with plane still naming the old bitmap.
    plane = {result, width, height, stride};
    return NeldOk;
}

} // namespace

// The depth is taken from bitsPerPixel, not from image's own field, and only the sizes of target
// are read.
uint32_t RescaleBitmap(FilterProc* proc, ScaleBitmap* image, const ScaleBitmap* target,
                       uint32_t bitsPerPixel) {
    const uint32_t sw = image->width;
    const uint32_t sh = image->height;
    const uint32_t tw = target->width;
    const uint32_t th = target->height;
    if (tw > sw && th > sh && (bitsPerPixel == 24 || bitsPerPixel == 3)) {
        return EnlargeNearest(proc, image, tw, th, bitsPerPixel);
    }

    Plane plane{image->bits, sw, sh, Stride(bitsPerPixel, sw)};
    uint32_t bits = bitsPerPixel;
    // Releases the plane the passes made last, never the caller's source.
    auto release = [&] {
        if (plane.bits != image->bits) {
            SYSNativeFree(plane.bits);
        }
    };
    auto step = [&](bool applies, Direction direction, uint32_t count) -> uint32_t {
        if (!applies) {
            return NeldOk;
        }
        // Checked only for a pass that is needed: a 24-bit image of unchanged size goes through,
        // one that shrinks is refused.
        if (bits != 8) {
            return WrongDepth;
        }
        const NeldHandle previous = plane.bits;
        if (const uint32_t status = Pass(plane, direction, count); status != NeldOk) {
            return status;
        }
        if (previous != image->bits) {
            SYSNativeFree(previous);
        }
        return NeldOk;
    };

    // The passes need a byte per pixel. Widening happens even when the size does not change, so
    // the result is 8 bits deep either way.
    if (bits == 1) {
        const NeldHandle widened = ExpandMaskBits(sw, sh, Address(image->bits));
        if (widened == 0) {
            return NoMemory;
        }
        plane = {widened, sw, sh, Stride8(sw)};
        bits = 8;
    }
    // Shrinking comes first, which leaves less for a growing pass to read; at most one entry per
    // direction applies. 100 x 50 to 50 x 100 goes through 50 x 50.
    for (const auto& [applies, direction, count] :
         {std::tuple{tw < sw, Direction::Horizontal, tw},
          std::tuple{th < sh, Direction::Vertical, th},
          std::tuple{th > sh, Direction::Vertical, th},
          std::tuple{tw > sw, Direction::Horizontal, tw}}) {
        if (const uint32_t status = step(applies, direction, count); status != NeldOk) {
            release();
            return status;
        }
    }
    // Equal handles mean that no pass ran and nothing was widened; freeing would then release the
    // bitmap being returned.
    if (plane.bits != image->bits) {
        SYSNativeFree(image->bits);
        image->bits = plane.bits;
    }
    image->bitsPerPixel = bits;
    image->width = plane.width;
    image->height = plane.height;
    return NeldOk;
}

} // namespace neld
