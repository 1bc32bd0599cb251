#include "host/t88/refinement.h"

namespace neld::host::t88 {

std::size_t RefinementContextCount(uint8_t grTemplate) {
    return grTemplate == 0 ? 1u << 13 : 1u << 10;
}

namespace {

// The contexts in T.88's bit order (the order fixes which context TPGRON uses).
uint32_t Context0(const RefinementParams& p, const Bitmap& out, const BitmapView& ref, int64_t x,
                  int64_t y) {
    const int64_t rx = x - p.dx;
    const int64_t ry = y - p.dy;
    return static_cast<uint32_t>(out.Get(x - 1, y)) | out.Get(x + 1, y - 1) << 1 |
           out.Get(x, y - 1) << 2 | out.Get(x + p.atX[0], y + p.atY[0]) << 3 |
           ref.Get(rx + 1, ry + 1) << 4 | ref.Get(rx, ry + 1) << 5 | ref.Get(rx - 1, ry + 1) << 6 |
           ref.Get(rx + 1, ry) << 7 | ref.Get(rx, ry) << 8 | ref.Get(rx - 1, ry) << 9 |
           ref.Get(rx + 1, ry - 1) << 10 | ref.Get(rx, ry - 1) << 11 |
           ref.Get(rx + p.atX[1], ry + p.atY[1]) << 12;
}

uint32_t Context1(const RefinementParams& p, const Bitmap& out, const BitmapView& ref, int64_t x,
                  int64_t y) {
    const int64_t rx = x - p.dx;
    const int64_t ry = y - p.dy;
    return static_cast<uint32_t>(out.Get(x - 1, y)) | out.Get(x + 1, y - 1) << 1 |
           out.Get(x, y - 1) << 2 | out.Get(x - 1, y - 1) << 3 | ref.Get(rx + 1, ry + 1) << 4 |
           ref.Get(rx, ry + 1) << 5 | ref.Get(rx + 1, ry) << 6 | ref.Get(rx, ry) << 7 |
           ref.Get(rx - 1, ry) << 8 | ref.Get(rx, ry - 1) << 9;
}

// TPGRPIX: the reference's 3 x 3 neighbourhood is of one colour; -1 if it is not.
int TypicalPixel(const BitmapView& ref, int64_t rx, int64_t ry) {
    const int v = ref.Get(rx, ry);
    for (int64_t j = -1; j <= 1; ++j) {
        for (int64_t i = -1; i <= 1; ++i) {
            if (ref.Get(rx + i, ry + j) != v) {
                return -1;
            }
        }
    }
    return v;
}

} // namespace

uint32_t RefinementContext(const RefinementParams& params, const Bitmap& out, int64_t x,
                           int64_t y) {
    return params.grTemplate == 0 ? Context0(params, out, params.reference, x, y)
                                  : Context1(params, out, params.reference, x, y);
}

uint32_t RefinementSltpContext(uint8_t grTemplate) {
    return grTemplate == 0 ? 0x0100 : 0x0040;
}

int TypicalRefinementPixel(const RefinementParams& params, int64_t x, int64_t y) {
    return TypicalPixel(params.reference, x - params.dx, y - params.dy);
}

Bitmap DecodeRefinement(const RefinementParams& params, ArithDecoder& decoder, Contexts& contexts) {
    if (params.grTemplate > 1) {
        throw DecodeError("unknown refinement template");
    }
    if (contexts.size() < RefinementContextCount(params.grTemplate)) {
        contexts.assign(RefinementContextCount(params.grTemplate), 0);
    }
    // As for generic regions: a typical row may cost one decision, other pixels one each.
    const uint64_t decisions =
        params.tpgron ? params.height : uint64_t{params.width} * params.height;
    decoder.CheckRegion(decisions);
    Bitmap out(params.width, params.height);
    if (decisions == 0) {
        return out;
    }
    const uint32_t sltp = RefinementSltpContext(params.grTemplate);
    int ltp = 0;
    for (uint32_t y = 0; y < params.height; ++y) {
        if (params.tpgron) {
            decoder.Spend(1);
            ltp ^= decoder.Decode(contexts[sltp]);
        }
        for (uint32_t x = 0; x < params.width; ++x) {
            if (ltp) {
                const int typical = TypicalRefinementPixel(params, x, y);
                if (typical >= 0) {
                    if (typical) {
                        out.Set(x, y, 1);
                    }
                    continue;
                }
            }
            if (decoder.Decode(contexts[RefinementContext(params, out, x, y)])) {
                out.Set(x, y, 1);
            }
        }
        // Every pixel costs a decision or a look at the reference around it.
        decoder.Spend(params.width);
    }
    return out;
}

} // namespace neld::host::t88
