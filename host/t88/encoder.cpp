/*
 * Turns bitmaps into JBIG2 data: coded regions and dictionaries, the segments round them, and
 * small embedded streams or whole files. ArithEncoder is the arithmetic coder at the bottom.
 * IntegerEncoder, the symbol ID coder and the generic and refinement row coders feed it decisions,
 * each with adaptive contexts that must evolve exactly as a decoder's will. The segment builders
 * run these coders in the order a decoder reads, call Finish once, and put the coded bytes behind
 * a header whose flags must agree with the coding. MMR coding is a separate path that writes bits
 * through BitWriter.
 */
#include "host/t88/encoder.h"

#include <algorithm>
#include <cstring>

#include "host/t88/file_reader.h"
#include "host/t88/mmr_codes.h"

namespace neld::host::t88 {

// Starts with one placeholder byte, so that ByteOut can look at the last byte and carry into it
// before real output exists. Finish drops that byte.
ArithEncoder::ArithEncoder() : out_(1, 0) {}

// Splits the interval a_ into a lower part of size qe and an upper part with the rest. Taking the
// upper part adds qe to c_; taking the lower one leaves c_ alone and sets a_ to qe. Whichever part
// is taken, the context adapts only when the interval is renormalised.
void ArithEncoder::Encode(uint8_t& context, int decision) {
    // A context byte holds the table index above its lowest bit and the more probable symbol in
    // that bit: 0x0B is index 5 with MPS 1.
    const QeEntry& e = kQeTable[context >> 1];
    const uint32_t qe = e.qe;
    const int mps = context & 1;
    a_ -= qe;
    if (decision == mps) {
        // While a_ keeps bit 15 there is nothing to shift out, and the context must stay as it is,
        // because a decoder adapts only on renormalisation.
        if ((a_ & 0x8000) != 0) {
            c_ += qe;
            return;
        }
        // Conditional exchange: when the upper part has become smaller than qe, the MPS takes the
        // larger lower part. The LPS branch below mirrors this test, so the two decisions never
        // share a part.
        if (a_ < qe) {
            a_ = qe;
        } else {
            c_ += qe;
        }
        context = static_cast<uint8_t>(e.nmps << 1 | mps);
    } else {
        if (a_ < qe) {
            c_ += qe;
        } else {
            a_ = qe;
        }
        context = static_cast<uint8_t>(e.nlps << 1 | (mps ^ e.switchMps));
    }
    RenormE();
}

// Doubles the interval until bit 15 of a_ is set again. The shift comes before the test because
// Encode gets here only with a_ below 0x8000. ct_ counts the shifts left before a byte is ready in
// c_.
void ArithEncoder::RenormE() {
    do {
        a_ <<= 1;
        c_ <<= 1;
        if (--ct_ == 0) {
            ByteOut();
        }
    } while ((a_ & 0x8000) == 0);
}

void ArithEncoder::ByteOut() {
    // After 0xFF only seven bits go out, so that no marker can arise; a carry into 0xFF is
    // handled the same way.
    bool seven = out_.back() == 0xFF;
    // Bit 27 of c_ is a carry that belongs to the byte already written. If the last byte is 0xFF
    // it can't take the carry, which then goes out as the top bit of the next, seven-bit byte.
    if (!seven && c_ >= 0x8000000) {
        ++out_.back();
        if (out_.back() == 0xFF) {
            // The carry has just been added to the last byte. Left in c_, it would be written a
            // second time by the seven-bit branch, which also outputs bit 27.
            c_ &= 0x7FFFFFF;
            seven = true;
        }
    }
    if (seven) {
        out_.push_back(static_cast<uint8_t>(c_ >> 20));
        c_ &= 0xFFFFF;
        ct_ = 7;
    } else {
        // The cast drops bit 27, whose carry the last byte has already taken, and the mask below
        // clears it from c_.
        out_.push_back(static_cast<uint8_t>(c_ >> 19));
        c_ &= 0x7FFFF;
        ct_ = 8;
    }
}

// Ends the stream and adds the marker 0xFF 0xAC. It changes c_ and the output, so it can be called
// once, after the last decision.
std::vector<uint8_t> ArithEncoder::Finish() {
    const uint32_t top = c_ + a_;
    // Chooses a value inside the final interval with as many low 1-bits as fit. With c_ = 0x12345
    // and a_ = 0x8000, top is 0x1A345; 0x1FFFF is too high, so 0x17FFF is used. The two shifts and
    // ByteOut calls then push its significant bits out.
    c_ |= 0xFFFF;
    if (c_ >= top) {
        c_ -= 0x8000;
    }
    c_ <<= ct_;
    ByteOut();
    c_ <<= ct_;
    ByteOut();
    std::vector<uint8_t> coded(out_.begin() + 1, out_.end());
    coded.push_back(0xFF);
    coded.push_back(0xAC);
    return coded;
}

// Tells which decision Encode would answer by adding qe to c_, without coding it. The answer
// depends on the current a_, so it holds just for the next decision.
int ArithEncoder::TopDecision(uint8_t context) const {
    // The upper sub-interval is the MPS's unless the conditional exchange gives it the LPS.
    const uint32_t qe = kQeTable[context >> 1].qe;
    const int mps = context & 1;
    return a_ - qe < qe ? mps ^ 1 : mps;
}

// Finishes without the marker and without the bytes a decoder would supply for itself. Trimming
// repeats from the end: 12 FF 7F FF loses FF, then 7F, then FF, and leaves 12. The result can be
// empty.
std::vector<uint8_t> ArithEncoder::FinishShort() {
    std::vector<uint8_t> coded = Finish();
    coded.resize(coded.size() - 2); // the marker
    // Past the end a decoder reads 1-bits: a trailing 0xFF is eight of them, and a 0x7F after
    // an 0xFF (which holds seven bits) seven.
    while (!coded.empty()) {
        const std::size_t n = coded.size();
        if (coded[n - 1] == 0xFF || (coded[n - 1] == 0x7F && n >= 2 && coded[n - 2] == 0xFF)) {
            coded.pop_back();
        } else {
            break;
        }
    }
    return coded;
}

// Codes the low n bits of value, highest first, each under the context named by the bits before
// it. prev starts at 1 and is carried across calls for one integer, so sign, prefix and value bits
// form one path.
void IntegerEncoder::Bits(ArithEncoder& encoder, uint32_t& prev, uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
        const int d = static_cast<int>((value >> i) & 1);
        encoder.Encode(contexts_[prev], d);
        // Once prev reaches 256 it keeps the last eight bits under a set bit 8, so it stays within
        // 256 to 511: from 300, a 1-bit gives 601, cut to 89, then 345.
        prev = prev < 256 ? (prev << 1 | static_cast<uint32_t>(d))
                          : (((prev << 1 | static_cast<uint32_t>(d)) & 511) | 256);
    }
}

// Codes the sign, then the prefix of the first range that holds the magnitude, then the distance
// from that range's offset. For -25 that is sign 1, prefix 110 (20 to 83) and 5 in six bits.
void IntegerEncoder::Encode(ArithEncoder& encoder, int32_t value) {
    // Ranges of Annex A.2: prefix bits, value bits, offset.
    struct Range {
        uint32_t prefix;
        int prefixBits;
        int bits;
        uint32_t offset;
    };
    static constexpr Range kRanges[] = {{0b0, 1, 2, 0},        {0b10, 2, 4, 4},
                                        {0b110, 3, 6, 20},     {0b1110, 4, 8, 84},
                                        {0b11110, 5, 12, 340}, {0b11111, 5, 32, 4436}};
    // Negating in 64 bits keeps the lowest int32_t value from overflowing.
    const uint32_t magnitude =
        value < 0 ? static_cast<uint32_t>(-int64_t{value}) : static_cast<uint32_t>(value);
    uint32_t prev = 1;
    Bits(encoder, prev, value < 0 ? 1 : 0, 1);
    for (const Range& r : kRanges) {
        // The 32-bit range is tested first because shifting 1u by 32 is undefined; it takes
        // whatever the smaller ranges leave.
        if (r.bits == 32 || magnitude < r.offset + (1u << r.bits)) {
            Bits(encoder, prev, r.prefix, r.prefixBits);
            Bits(encoder, prev, magnitude - r.offset, r.bits);
            return;
        }
    }
}

// Out-of-band is coded as minus zero: sign 1, the shortest prefix, value 0. Encode gives zero the
// sign 0, so no integer collides with it.
void IntegerEncoder::EncodeOob(ArithEncoder& encoder) {
    uint32_t prev = 1;
    Bits(encoder, prev, 1, 1);
    Bits(encoder, prev, 0, 1);
    Bits(encoder, prev, 0, 2);
}

namespace {

// Codes a generic region row by row. `pick(context, y)` may choose a row's typical-prediction
// decision, and `pick(context, x, y)` a pixel, before each is coded; it returns -1 to keep
// what the bitmap has.
template <typename Pick>
void EncodeGenericRows(Bitmap& b, bool tpgdon, ArithEncoder& encoder, Contexts& contexts,
                       Pick pick) {
    int ltp = 0;
    for (uint32_t y = 0; y < b.height(); ++y) {
        if (tpgdon) {
            const int picked = pick(contexts[0x9B25], -1, y);
            // A bitmap of no columns has no row bytes: every row repeats the one above.
            const bool empty = b.stride() == 0;
            // The decision toggles ltp, so a pick that differs from it makes this row typical. The
            // row above is then copied in, because a typical row has no pixels coded and a decoder
            // repeats the one above.
            if (picked >= 0 && (picked ^ ltp) == 1 && y > 0 && !empty) {
                std::memcpy(b.Row(y), b.Row(y - 1), b.stride());
            }
            // Row 0 is compared with an imaginary blank row above it.
            const bool same =
                empty || (y == 0 ? std::all_of(b.Row(0), b.Row(0) + b.stride(),
                                               [](uint8_t v) { return v == 0; })
                                 : std::memcmp(b.Row(y), b.Row(y - 1), b.stride()) == 0);
            // What is coded is the change in typicality, not the typicality itself: rows that are
            // the same, the same, then different give 1, 0, 1.
            const int sltp = picked >= 0 ? picked : (same ? 1 : 0) ^ ltp;
            encoder.Encode(contexts[0x9B25], sltp);
            ltp ^= sltp;
            if (ltp) {
                continue;
            }
        }
        // Signed coordinates let the template reach left of column 0 and above row 0 as negative
        // numbers instead of wrapping round.
        const int64_t r = y;
        for (int64_t x = 0; x < b.width(); ++x) {
            // Template 0 with its adaptive pixels at (3,-1), (-3,-1), (2,-2), (-2,-2).
            const uint32_t context =
                static_cast<uint32_t>(b.Get(x - 1, r)) | b.Get(x - 2, r) << 1 |
                b.Get(x - 3, r) << 2 | b.Get(x - 4, r) << 3 | b.Get(x + 3, r - 1) << 4 |
                b.Get(x + 2, r - 1) << 5 | b.Get(x + 1, r - 1) << 6 | b.Get(x, r - 1) << 7 |
                b.Get(x - 1, r - 1) << 8 | b.Get(x - 2, r - 1) << 9 | b.Get(x - 3, r - 1) << 10 |
                b.Get(x + 2, r - 2) << 11 | b.Get(x + 1, r - 2) << 12 | b.Get(x, r - 2) << 13 |
                b.Get(x - 1, r - 2) << 14 | b.Get(x - 2, r - 2) << 15;
            // The pick must be stored before coding, since later pixels build their contexts from
            // it. The context itself uses only pixels already coded, so it doesn't change.
            if (const int picked = pick(contexts[context], x, y); picked >= 0) {
                b.Set(static_cast<uint32_t>(x), y, picked);
            }
            encoder.Encode(contexts[context], b.Get(x, r));
        }
    }
}

int KeepPixel(uint8_t /*context*/, int64_t /*x*/, uint32_t /*y*/) {
    return -1;
}

} // namespace

// Codes a whole region with fresh contexts. endsShort leaves out the end marker and the trailing
// bytes that FinishShort can drop. The bitmap is copied because the row coder may write to its
// argument.
std::vector<uint8_t> EncodeGenericArith(const Bitmap& bitmap, bool tpgdon, bool endsShort) {
    ArithEncoder encoder;
    Contexts contexts(1u << 16, 0);
    Bitmap b = bitmap;
    EncodeGenericRows(b, tpgdon, encoder, contexts, KeepPixel);
    return endsShort ? encoder.FinishShort() : encoder.Finish();
}

// Adds one bitmap to a stream in progress. The caller owns the coder and contexts, so what was
// learnt from one symbol carries over to the next, and nothing is flushed here.
void EncodeGenericArith(ArithEncoder& encoder, Contexts& contexts, const Bitmap& bitmap) {
    Bitmap b = bitmap;
    EncodeGenericRows(b, false, encoder, contexts, KeepPixel);
}

// Runs a coding pass for its effect on the bitmap and throws the coded bytes away. From firstRow
// on, decisions take the upper part of the interval. That leaves c_ + a_ at the same point while
// a_ shrinks, so the code closes in on that point from below and its tail becomes 1-bits, which
// FinishShort can trim.
Bitmap WithTailOfOnes(const Bitmap& bitmap, uint32_t firstRow, bool tpgdon) {
    ArithEncoder encoder;
    Contexts contexts(1u << 16, 0);
    Bitmap b = bitmap;
    EncodeGenericRows(b, tpgdon, encoder, contexts, [&](uint8_t context, int64_t, uint32_t y) {
        return y >= firstRow ? encoder.TopDecision(context) : -1;
    });
    return b;
}

namespace {

// Packs bits into bytes from the top bit down. used_ is the number of bits taken in the last byte,
// with 0 meaning that the next bit opens a new one; a last byte that isn't full ends in zeros.
class BitWriter {
public:
    void Put(const char* bits) {
        for (const char* p = bits; *p != 0; ++p) {
            PutBit(*p == '1');
        }
    }
    void PutBit(bool bit) {
        if (used_ == 0) {
            bytes_.push_back(0);
        }
        if (bit) {
            bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80u >> used_));
        }
        used_ = (used_ + 1) & 7;
    }
    std::vector<uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
    int used_ = 0;
};

const char* CodeOf(std::span<const RunCode> codes, uint32_t run) {
    for (const RunCode& c : codes) {
        if (c.run == run) {
            return c.bits;
        }
    }
    return "";
}

// Writes a run as make-up codes followed by a terminating code, which is needed even when the
// remainder is 0. A run of 5200 becomes 2560 twice, then 64, then 16.
void PutRun(BitWriter& w, int colour, uint32_t run) {
    const std::span<const RunCode> codes = colour == 0 ? WhiteRunCodes() : BlackRunCodes();
    while (run >= 2560) {
        w.Put(CodeOf(codes, 2560));
        run -= 2560;
    }
    if (run >= 64) {
        w.Put(CodeOf(codes, run / 64 * 64));
    }
    w.Put(CodeOf(codes, run % 64));
}

const char* ModeBits(MmrMode mode) {
    for (const ModeCode& c : MmrModeCodes()) {
        if (c.mode == mode) {
            return c.bits;
        }
    }
    return "";
}

// Positions where the colour changes, the first being the first black pixel.
std::vector<uint32_t> Changes(const Bitmap& b, uint32_t y) {
    std::vector<uint32_t> changes;
    int colour = 0;
    for (uint32_t x = 0; x < b.width(); ++x) {
        if (b.Get(x, y) != colour) {
            changes.push_back(x);
            colour ^= 1;
        }
    }
    return changes;
}

} // namespace

// Codes each row against the one above in pass, vertical or horizontal mode. The first row has an
// empty reference, which stands for a white row, and a change that doesn't exist counts as lying
// at the width.
std::vector<uint8_t> EncodeGenericMmr(const Bitmap& b) {
    BitWriter w;
    const uint32_t width = b.width();
    std::vector<uint32_t> reference;
    auto at = [&](const std::vector<uint32_t>& v, std::size_t i) {
        return i < v.size() ? v[i] : width;
    };
    for (uint32_t y = 0; y < b.height(); ++y) {
        const std::vector<uint32_t> coding = Changes(b, y);
        int64_t a0 = -1;
        int colour = 0;
        while (a0 < width) {
            std::size_t ia = 0;
            while (ia < coding.size() && coding[ia] <= a0) {
                ++ia;
            }
            // a0 = -1 at the start of a row: a change at 0 is still to its right.
            const uint32_t a1 = at(coding, ia);
            std::size_t ib = 0;
            while (ib < reference.size() && reference[ib] <= a0) {
                ++ib;
            }
            // b1 must be a change away from the current colour. If the first change right of a0
            // has the wrong parity, the next one is right: for black (1), index 0 moves on to 1.
            if ((ib & 1) != static_cast<std::size_t>(colour)) {
                ++ib;
            }
            const uint32_t b1 = at(reference, ib);
            const uint32_t b2 = at(reference, ib + 1);
            // The reference run ends before the next change, so a0 skips past it. The colour
            // stays, since no change was coded.
            if (b2 < a1) {
                w.Put(ModeBits(MmrMode::Pass));
                a0 = b2;
                continue;
            }
            const int64_t d = int64_t{a1} - b1;
            if (d >= -3 && d <= 3) {
                static constexpr MmrMode kVertical[] = {MmrMode::VL3, MmrMode::VL2, MmrMode::VL1,
                                                        MmrMode::V0,  MmrMode::VR1, MmrMode::VR2,
                                                        MmrMode::VR3};
                // The table runs from -3 to 3, so a change two pixels left of b1 (d = -2) picks
                // index 1, VL2.
                w.Put(ModeBits(kVertical[d + 3]));
                a0 = a1;
                colour ^= 1;
                continue;
            }
            // Too far from b1: both runs are written by length. With a white row above, width 100
            // and black from 10 to 14, the runs are white 10 and black 5. a0 becomes 15, and one
            // V0 ends the row.
            const uint32_t a2 = at(coding, ia + 1);
            // a0 = -1 stands before the row, so the first run is measured from column 0.
            const uint32_t start = a0 < 0 ? 0 : static_cast<uint32_t>(a0);
            w.Put(ModeBits(MmrMode::Horizontal));
            PutRun(w, colour, a1 - start);
            PutRun(w, colour ^ 1, a2 - a1);
            a0 = a2;
        }
        reference = coding;
    }
    // The end-of-block code: two end-of-line codes of twelve bits each.
    w.Put("000000000001000000000001");
    return w.Take();
}

namespace {

// Appends the value with its highest byte first, the order of the multi-byte fields in the
// segments here.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

} // namespace

// Codes target as a refinement of params.reference into a coder and contexts the caller owns. The
// out bitmap grows pixel by pixel, so each context sees what a decoder would have at that point.
void EncodeRefinement(ArithEncoder& encoder, Contexts& contexts, const Bitmap& target,
                      const RefinementParams& params) {
    Bitmap out(target.width(), target.height());
    int ltp = 0;
    for (uint32_t y = 0; y < target.height(); ++y) {
        if (params.tpgron) {
            // A row is typical when every pixel whose reference is of one colour around it
            // has that colour.
            bool typical = true;
            for (uint32_t x = 0; x < target.width() && typical; ++x) {
                const int t = TypicalRefinementPixel(params, x, y);
                typical = t < 0 || t == target.Get(x, y);
            }
            encoder.Encode(contexts[RefinementSltpContext(params.grTemplate)],
                           (typical ? 1 : 0) ^ ltp);
            ltp = typical ? 1 : 0;
        }
        for (uint32_t x = 0; x < target.width(); ++x) {
            const int pixel = target.Get(x, y);
            // In a typical row, a pixel the reference settles isn't coded, because a decoder
            // derives it the same way. It is still stored in out, where later contexts need it.
            if (!ltp || TypicalRefinementPixel(params, x, y) < 0) {
                encoder.Encode(contexts[RefinementContext(params, out, x, y)], pixel);
            }
            out.Set(x, y, pixel);
        }
    }
}

std::vector<uint8_t> EncodeRefinement(const Bitmap& target, const RefinementParams& params) {
    ArithEncoder encoder;
    Contexts contexts(RefinementContextCount(params.grTemplate), 0);
    EncodeRefinement(encoder, contexts, target, params);
    return encoder.Finish();
}

// Writes the region's size, place and operator, then the refinement flags: the template in bit 0
// and typical prediction in bit 1. The adaptive pixel bytes exist only for template 0, so a
// decoder with template 1 expects coded data straight after the flags.
std::vector<uint8_t> RefinementRegionSegmentData(const Bitmap& target, int32_t x, int32_t y,
                                                 const RefinementParams& params, ComposeOp op) {
    std::vector<uint8_t> data;
    PutU32(data, target.width());
    PutU32(data, target.height());
    PutU32(data, static_cast<uint32_t>(x));
    PutU32(data, static_cast<uint32_t>(y));
    data.push_back(static_cast<uint8_t>(op));
    data.push_back(static_cast<uint8_t>(params.grTemplate | (params.tpgron ? 2 : 0)));
    if (params.grTemplate == 0) {
        for (std::size_t i = 0; i < 2; ++i) {
            data.push_back(static_cast<uint8_t>(params.atX[i]));
            data.push_back(static_cast<uint8_t>(params.atY[i]));
        }
    }
    const std::vector<uint8_t> coded = EncodeRefinement(target, params);
    data.insert(data.end(), coded.begin(), coded.end());
    return data;
}

std::vector<uint8_t> GenericRegionSegmentData(const Bitmap& bitmap, int32_t x, int32_t y,
                                              GenericEncoding encoding) {
    std::vector<uint8_t> data;
    PutU32(data, bitmap.width());
    PutU32(data, bitmap.height());
    PutU32(data, static_cast<uint32_t>(x));
    PutU32(data, static_cast<uint32_t>(y));
    data.push_back(0); // OR
    if (encoding.mmr) {
        data.push_back(1);
        const std::vector<uint8_t> coded = EncodeGenericMmr(bitmap);
        data.insert(data.end(), coded.begin(), coded.end());
        // MMR has no contexts, so no adaptive pixel bytes may come before its data.
        return data;
    }
    data.push_back(encoding.tpgdon ? 8 : 0);
    // These offsets must match the pixels wired into EncodeGenericRows; otherwise a decoder would
    // build other contexts and lose step.
    static constexpr int8_t kNominalAt[] = {3, -1, -3, -1, 2, -2, -2, -2};
    for (int8_t v : kNominalAt) {
        data.push_back(static_cast<uint8_t>(v));
    }
    const std::vector<uint8_t> coded =
        EncodeGenericArith(bitmap, encoding.tpgdon, encoding.endsShort);
    data.insert(data.end(), coded.begin(), coded.end());
    return data;
}

// Writes a segment header and its data. The type must stay below 0x40, the bit that announces a
// four-byte page number.
std::vector<uint8_t> SegmentBytes(uint32_t number, uint8_t type, uint32_t page,
                                  const std::vector<uint32_t>& referred,
                                  const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    PutU32(out, number);
    out.push_back(static_cast<uint8_t>(type | (page > 255 ? 0x40 : 0)));
    // The count sits in the top three bits, the short form, which holds at most four referred
    // segments.
    out.push_back(static_cast<uint8_t>(referred.size() << 5));
    for (uint32_t r : referred) {
        // The width of a reference follows from this segment's own number, not the one referred
        // to: segment 300 writes two bytes even for a reference to segment 1.
        const int width = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
            out.push_back(static_cast<uint8_t>(r >> shift));
        }
    }
    if (page > 255) {
        PutU32(out, page);
    } else {
        out.push_back(static_cast<uint8_t>(page));
    }
    PutU32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// After the size come two resolutions of 0 (unknown), a flags byte of 0 and two striping bytes of
// 0 (no stripes).
std::vector<uint8_t> PageInformationData(uint32_t width, uint32_t height) {
    std::vector<uint8_t> data;
    PutU32(data, width);
    PutU32(data, height);
    PutU32(data, 0);
    PutU32(data, 0);
    data.push_back(0);
    data.push_back(0);
    data.push_back(0);
    return data;
}

// Gives the segments without a file header or end segments, as a host format such as PDF embeds
// them: page information as 0, the region as 1.
std::vector<uint8_t> EmbeddedPage(const Bitmap& page, GenericEncoding encoding) {
    std::vector<uint8_t> out =
        SegmentBytes(0, PageInformation, 1, {}, PageInformationData(page.width(), page.height()));
    const std::vector<uint8_t> region = SegmentBytes(
        1, ImmediateLosslessGenericRegion, 1, {}, GenericRegionSegmentData(page, 0, 0, encoding));
    out.insert(out.end(), region.begin(), region.end());
    return out;
}

// Puts the file header and a page count of 1 before the embedded page. EmbeddedPage uses numbers 0
// and 1, so the closing segments go on at 2; end of file belongs to no page and carries page 0.
std::vector<uint8_t> Jbig2FileOfPage(const Bitmap& page, GenericEncoding encoding) {
    std::vector<uint8_t> out = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01};
    PutU32(out, 1);
    const std::vector<uint8_t> body = EmbeddedPage(page, encoding);
    out.insert(out.end(), body.begin(), body.end());
    for (const auto& s :
         {SegmentBytes(2, EndOfPage, 1, {}, {}), SegmentBytes(3, EndOfFile, 0, {}, {})}) {
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

namespace {

// Ceiling of log2 of the symbol count: the bits of one symbol ID.
// Refinement of a symbol of the reference's size at no offset.
RefinementParams RefinementOf(const Bitmap& reference, const RefinementCoding& coding) {
    RefinementParams p;
    p.width = reference.width();
    p.height = reference.height();
    p.grTemplate = coding.grTemplate;
    p.reference = reference.view();
    p.atX = coding.atX;
    p.atY = coding.atY;
    return p;
}

void PutRefinementAt(std::vector<uint8_t>& data, const RefinementCoding& coding) {
    for (std::size_t i = 0; i < 2; ++i) {
        data.push_back(static_cast<uint8_t>(coding.atX[i]));
        data.push_back(static_cast<uint8_t>(coding.atY[i]));
    }
}

// Five symbols need 3 bits, since 4 < 5 <= 8. One symbol or none gives 0, and then EncodeSymbolId
// codes nothing.
int SymbolCodeLength(std::size_t symbols) {
    int length = 0;
    while ((std::size_t{1} << length) < symbols) {
        ++length;
    }
    return length;
}

} // namespace

// The leading 1 in prev keeps prefixes of different lengths apart. ID 5 in three bits uses
// contexts 1, 3 and 6, so 1 << codeLength contexts are enough.
void EncodeSymbolId(ArithEncoder& encoder, Contexts& contexts, uint32_t id, int codeLength) {
    uint32_t prev = 1;
    for (int i = codeLength - 1; i >= 0; --i) {
        const int bit = static_cast<int>((id >> i) & 1);
        encoder.Encode(contexts[prev], bit);
        prev = prev << 1 | static_cast<uint32_t>(bit);
    }
}

// Codes the symbols in the order given, which also sets their IDs. Neighbours of equal height
// share a height class; the same height met again later opens a new one. One set of generic
// contexts serves all the bitmaps, as in a decoder.
std::vector<uint8_t> SymbolDictionarySegmentData(const std::vector<Bitmap>& symbols) {
    ArithEncoder encoder;
    IntegerEncoder iadh, iadw, iaex;
    Contexts generic(1u << 16, 0);
    uint32_t height = 0;
    for (std::size_t i = 0; i < symbols.size();) {
        // A height class: its height as a step from the last, then each width as a step.
        iadh.Encode(encoder, static_cast<int32_t>(symbols[i].height() - height));
        height = symbols[i].height();
        uint32_t width = 0;
        for (; i < symbols.size() && symbols[i].height() == height; ++i) {
            iadw.Encode(encoder, static_cast<int32_t>(symbols[i].width() - width));
            width = symbols[i].width();
            EncodeGenericArith(encoder, generic, symbols[i]);
        }
        // Out-of-band in place of a width step ends the height class.
        iadw.EncodeOob(encoder);
    }
    if (!symbols.empty()) {
        iaex.Encode(encoder, 0); // no symbol left out of the export, then all of them
        iaex.Encode(encoder, static_cast<int32_t>(symbols.size()));
    }
    const std::vector<uint8_t> coded = encoder.Finish();

    // Arithmetic coding, generic template 0 with the nominal adaptive pixels, no aggregation.
    std::vector<uint8_t> data = {0x00, 0x00, 3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE};
    PutU32(data, static_cast<uint32_t>(symbols.size())); // exported
    PutU32(data, static_cast<uint32_t>(symbols.size())); // new
    data.insert(data.end(), coded.begin(), coded.end());
    return data;
}

// Codes each new symbol as a refinement of a known one. IDs count the inputs first, then the new
// symbols: with two inputs the first new symbol is 2. A reference must name an input or an earlier
// new symbol, and this isn't checked.
std::vector<uint8_t> RefinedDictionarySegmentData(const std::vector<Bitmap>& inputs,
                                                  const std::vector<RefinedSymbol>& symbols,
                                                  const RefinementCoding& coding) {
    ArithEncoder encoder;
    IntegerEncoder iadh, iadw, iaai, iardx, iardy, iaex;
    // The length counts the symbols still to come too, because a decoder works it out once from
    // the totals.
    const int codeLength = SymbolCodeLength(inputs.size() + symbols.size());
    Contexts iaid(std::size_t{1} << codeLength, 0);
    Contexts refinement(RefinementContextCount(coding.grTemplate), 0);
    // Pointers into the caller's vectors, which don't change during the call, so they stay valid
    // as the list grows.
    std::vector<const Bitmap*> known;
    for (const Bitmap& b : inputs) {
        known.push_back(&b);
    }
    uint32_t height = 0;
    for (std::size_t i = 0; i < symbols.size();) {
        iadh.Encode(encoder, static_cast<int32_t>(symbols[i].bitmap.height() - height));
        height = symbols[i].bitmap.height();
        uint32_t width = 0;
        for (; i < symbols.size() && symbols[i].bitmap.height() == height; ++i) {
            const RefinedSymbol& s = symbols[i];
            iadw.Encode(encoder, static_cast<int32_t>(s.bitmap.width() - width));
            width = s.bitmap.width();
            // One instance: the reference's ID and no offset, then the refinement itself.
            iaai.Encode(encoder, 1);
            EncodeSymbolId(encoder, iaid, s.reference, codeLength);
            iardx.Encode(encoder, 0);
            iardy.Encode(encoder, 0);
            EncodeRefinement(encoder, refinement, s.bitmap,
                             RefinementOf(*known[s.reference], coding));
            known.push_back(&s.bitmap);
        }
        iadw.EncodeOob(encoder);
    }
    // Export flags are run lengths that start with the symbols left out, so the inputs form the
    // first run and the new symbols the second.
    iaex.Encode(encoder, static_cast<int32_t>(inputs.size())); // the inputs are not exported
    iaex.Encode(encoder, static_cast<int32_t>(symbols.size()));
    const std::vector<uint8_t> coded = encoder.Finish();

    // Arithmetic coding with refinement/aggregation; generic template 0's adaptive pixels are
    // stated though no symbol uses them.
    const uint16_t flags = static_cast<uint16_t>(0x0002 | (coding.grTemplate == 1 ? 0x1000 : 0));
    std::vector<uint8_t> data = {static_cast<uint8_t>(flags >> 8),
                                 static_cast<uint8_t>(flags),
                                 3,
                                 0xFF,
                                 0xFD,
                                 0xFF,
                                 2,
                                 0xFE,
                                 0xFE,
                                 0xFE};
    if (coding.grTemplate == 0) {
        PutRefinementAt(data, coding);
    }
    PutU32(data, static_cast<uint32_t>(symbols.size())); // exported
    PutU32(data, static_cast<uint32_t>(symbols.size())); // new
    data.insert(data.end(), coded.begin(), coded.end());
    return data;
}

// Codes instances in the order given, each symbol index being the ID in the dictionary. A
// refinedTo bitmap must have the size of its symbol, since the size differences are coded as 0.
std::vector<uint8_t> TextRegionSegmentData(uint32_t width, uint32_t height,
                                           const std::vector<Bitmap>& symbols,
                                           const std::vector<SymbolInstance>& instances,
                                           const TextRegionOptions& options) {
    // One refined instance turns refinement on for the region, and then each instance has to say
    // whether it is refined.
    const bool refine =
        std::any_of(instances.begin(), instances.end(),
                    [](const SymbolInstance& i) { return i.refinedTo.has_value(); });
    ArithEncoder encoder;
    IntegerEncoder iadt, iafs, iads, iari, iardw, iardh, iardx, iardy;
    Contexts iaid(std::size_t{1} << SymbolCodeLength(symbols.size()), 0);
    Contexts refinement(RefinementContextCount(options.refinement.grTemplate), 0);
    // One strip per instance: DT moves the strip to its top, FS to its left edge.
    iadt.Encode(encoder, 0);
    int32_t stripT = 0, firstS = 0;
    for (const SymbolInstance& i : instances) {
        // Steps are taken from the previous instance. Symbols at (10, 20) and (30, 20) give DT 20
        // and FS 10, then DT 0 and FS 20.
        iadt.Encode(encoder, i.y - stripT);
        iafs.Encode(encoder, i.x - firstS);
        stripT = i.y;
        firstS = i.x;
        EncodeSymbolId(encoder, iaid, i.symbol, SymbolCodeLength(symbols.size()));
        if (refine) {
            iari.Encode(encoder, i.refinedTo ? 1 : 0);
        }
        if (i.refinedTo) {
            // A decoder reads the four differences in this order: width, height, x, y.
            for (IntegerEncoder* e : {&iardw, &iardh, &iardx, &iardy}) {
                e->Encode(encoder, 0); // the same size, no offset
            }
            EncodeRefinement(encoder, refinement, *i.refinedTo,
                             RefinementOf(symbols[i.symbol], options.refinement));
        }
        // Ends the strip after its single instance, where a decoder would otherwise read the step
        // to another symbol.
        iads.EncodeOob(encoder);
    }
    const std::vector<uint8_t> coded = encoder.Finish();

    std::vector<uint8_t> data;
    for (uint32_t v :
         {width, height, static_cast<uint32_t>(options.x), static_cast<uint32_t>(options.y)}) {
        PutU32(data, v);
    }
    data.push_back(0); // OR
    // Arithmetic coding, one strip, top-left corners, OR.
    const bool template1 = options.refinement.grTemplate == 1;
    // Bit 4 sets the top-left corner as reference, bit 1 refinement, bit 15 refinement template 1
    // and bit 9 the default pixel.
    const uint16_t flags =
        static_cast<uint16_t>(0x0010 | (refine ? 0x0002 : 0) | (refine && template1 ? 0x8000 : 0) |
                              (options.defaultPixel ? 0x0200 : 0));
    data.push_back(static_cast<uint8_t>(flags >> 8));
    data.push_back(static_cast<uint8_t>(flags));
    if (refine && !template1) {
        PutRefinementAt(data, options.refinement);
    }
    PutU32(data, static_cast<uint32_t>(instances.size()));
    data.insert(data.end(), coded.begin(), coded.end());
    return data;
}

// Page information is segment 0, the dictionary 1 and a text region over the whole page 2. The
// region lists segment 1 as referred to, which is how a decoder finds its symbols.
std::vector<uint8_t> EmbeddedSymbolPage(uint32_t width, uint32_t height,
                                        const std::vector<Bitmap>& symbols,
                                        const std::vector<SymbolInstance>& instances) {
    std::vector<uint8_t> out =
        SegmentBytes(0, PageInformation, 1, {}, PageInformationData(width, height));
    for (const auto& s :
         {SegmentBytes(1, SymbolDictionary, 1, {}, SymbolDictionarySegmentData(symbols)),
          SegmentBytes(2, ImmediateLosslessTextRegion, 1, {1},
                       TextRegionSegmentData(width, height, symbols, instances))}) {
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

// Draws directly what the text region describes, without any coding. A refined instance shows its
// refined bitmap in place of the symbol, and overlaps are merged with OR as in the coded region.
Bitmap PageOfSymbols(uint32_t width, uint32_t height, const std::vector<Bitmap>& symbols,
                     const std::vector<SymbolInstance>& instances) {
    Bitmap page(width, height);
    for (const SymbolInstance& i : instances) {
        page.Compose((i.refinedTo ? *i.refinedTo : symbols[i.symbol]).view(), i.x, i.y,
                     ComposeOp::Or);
    }
    return page;
}

} // namespace neld::host::t88
