/*
 * Decodes a text region's coded data into placed symbol instances and, on request, draws them into
 * a bitmap. One loop walks strips and the instances inside them, reading through helpers that pick
 * arithmetic or Huffman coding, so the order of reads is the format itself and must not change.
 * Positions accumulate from instance to instance, and the final size of one symbol shifts those
 * after it in its strip. The caller's coders carry adaptive state that outlives a call. A symbol
 * ID table, where used, has to be read and handed over beforehand.
 */
#include "host/t88/text_region.h"

#include <algorithm>

#include "host/t88/refinement.h"

namespace neld::host::t88 {

// S runs along x, or along y when transposed. The corner then says which pixel of the bitmap sits
// at (s, t): with s 20, t 50, width 8, height 10 and BottomRight, untransposed, the top-left pixel
// is x 13, y 41. The 64-bit outputs hold the subtraction for any 32-bit size.
void PlaceInstance(bool transposed, RefCorner corner, int32_t s, int32_t t, uint32_t width,
                   uint32_t height, int64_t& x, int64_t& y) {
    x = transposed ? t : s;
    y = transposed ? s : t;
    if (corner == BottomLeft || corner == BottomRight) {
        y -= int64_t{height} - 1;
    }
    if (corner == TopRight || corner == BottomRight) {
        x -= int64_t{width} - 1;
    }
}

PrefixCode ReadSymbolIdTable(BitReader& reader, uint32_t symbolCount) {
    // 35 run-code lengths of 4 bits; codes 0 to 31 are lengths, 32 to 34 repeats.
    std::array<uint8_t, 35> runLengths{};
    for (auto& l : runLengths) {
        l = static_cast<uint8_t>(reader.ReadBits(4));
    }
    const PrefixCode runCodes(runLengths);
    std::vector<uint8_t> lengths;
    // The reservation is capped so that a huge symbolCount alone cannot force a huge allocation;
    // the vector still grows past the cap as lengths are read.
    lengths.reserve(std::min<uint32_t>(symbolCount, 1u << 20));
    while (lengths.size() < symbolCount) {
        const uint32_t code = runCodes.Decode(reader);
        uint32_t repeat = 1;
        uint8_t value = 0;
        if (code < 32) {
            value = static_cast<uint8_t>(code);
        } else if (code == 32) {
            if (lengths.empty()) {
                throw DecodeError("repeat without a previous length");
            }
            value = lengths.back();
            // Repeats the previous length 3 to 6 times.
            repeat = reader.ReadBits(2) + 3;
        } else if (code == 33) {
            // Codes 33 and 34 leave value at 0, giving runs of 3 to 10 and 11 to 138 zero lengths.
            repeat = reader.ReadBits(3) + 3;
        } else {
            repeat = reader.ReadBits(7) + 11;
        }
        // Some encoders let the last run reach past the table. The lengths past it keep their
        // places in the code assignment (a code for them decodes to an ID out of range).
        lengths.insert(lengths.end(), repeat, value);
    }
    reader.AlignToByte();
    return PrefixCode(lengths);
}

namespace {

class TextDecoding {
public:
    // Checks up front what the chosen coding needs, so later reads can dereference the decoder and
    // table pointers. The five refinement tables are required only when refine is set. Params and
    // coders are kept by reference and must outlive this object.
    TextDecoding(const TextRegionParams& p, TextCoders& c) : p_(p), c_(c) {
        if (p_.huffman ? c_.bits == nullptr : c_.arith == nullptr) {
            throw DecodeError("no coded data for the text region");
        }
        if (p_.huffman &&
            (p_.fs == nullptr || p_.ds == nullptr || p_.dt == nullptr ||
             (p_.refine && (p_.rdw == nullptr || p_.rdh == nullptr || p_.rdx == nullptr ||
                            p_.rdy == nullptr || p_.rsize == nullptr)))) {
            throw DecodeError("text region Huffman table missing");
        }
    }

    // False for OOB.
    bool Integer(IntegerDecoder& ia, const HuffmanTable* table, int32_t& v) {
        if (!p_.huffman) {
            return ia.Decode(*c_.arith, v);
        }
        if (table == nullptr) {
            throw DecodeError("no Huffman table");
        }
        return table->Decode(*c_.bits, v);
    }
    // For values where OOB has no meaning. Only the S delta between instances may be OOB, so Run
    // reads that one through Integer.
    int32_t Value(IntegerDecoder& ia, const HuffmanTable* table) {
        int32_t v = 0;
        if (!Integer(ia, table, v)) {
            throw DecodeError("unexpected OOB in text region");
        }
        return v;
    }

    // The ID may exceed the symbol list in any of the three codings; Run checks it before
    // indexing.
    uint32_t SymbolId() {
        if (!p_.huffman) {
            return c_.iaid.Decode(*c_.arith);
        }
        if (p_.symbolCodes != nullptr) {
            return p_.symbolCodes->Decode(*c_.bits);
        }
        return c_.bits->ReadBits(static_cast<int>(p_.symbolCodeLength));
    }

    // Reads the four deltas in stream order, then decodes a new bitmap with the symbol as
    // reference. With Huffman coding a byte size and byte-aligned, arithmetically coded data
    // follow the deltas.
    Bitmap Refine(const BitmapView& symbol) {
        const int32_t rdw = Value(c_.iardw, p_.rdw);
        const int32_t rdh = Value(c_.iardh, p_.rdh);
        const int32_t rdx = Value(c_.iardx, p_.rdx);
        const int32_t rdy = Value(c_.iardy, p_.rdy);
        const int64_t w = int64_t{symbol.width} + rdw;
        const int64_t h = int64_t{symbol.height} + rdh;
        if (w < 0 || h < 0 || w * h > static_cast<int64_t>(kMaxBitmapPixels)) {
            throw DecodeError("refined symbol size out of range");
        }
        RefinementParams r;
        r.width = static_cast<uint32_t>(w);
        r.height = static_cast<uint32_t>(h);
        r.grTemplate = p_.refinementTemplate;
        r.reference = symbol;
        // floor(RDW / 2) + RDX: the shift rounds towards minus infinity.
        const int64_t dx = int64_t{rdw >> 1} + rdx;
        const int64_t dy = int64_t{rdh >> 1} + rdy;
        if (dx < INT32_MIN || dx > INT32_MAX || dy < INT32_MIN || dy > INT32_MAX) {
            throw DecodeError("refinement offset out of range");
        }
        r.dx = static_cast<int32_t>(dx);
        r.dy = static_cast<int32_t>(dy);
        r.atX = p_.refinementAtX;
        r.atY = p_.refinementAtY;
        if (!p_.huffman) {
            return DecodeRefinement(r, *c_.arith, c_.refinement);
        }
        const int32_t size = p_.rsize->DecodeValue(*c_.bits);
        c_.bits->AlignToByte();
        const std::span<const uint8_t> rest = c_.bits->Rest();
        if (size < 0 || static_cast<uint32_t>(size) > rest.size()) {
            throw DecodeError("refinement data size out of range");
        }
        // Each Huffman-coded refinement gets a new arithmetic decoder limited to its own bytes,
        // while the contexts in c_.refinement carry on from one to the next.
        ArithDecoder arith(rest.first(static_cast<uint32_t>(size)), c_.budget);
        Bitmap refined = DecodeRefinement(r, arith, c_.refinement);
        // Advances by the declared size, however many bytes the arithmetic decoder used, so the
        // next Huffman code is read from the right place.
        c_.bits->SkipBytes(static_cast<uint32_t>(size));
        return refined;
    }

    TextRegionResult Run() {
        TextRegionResult result;
        if (p_.composeRegion) {
            result.region = Bitmap(p_.width, p_.height, p_.defaultPixel);
        }
        // As many records as the region declares, within reason: the count is the data's word.
        constexpr uint32_t kReservedInstances = 1u << 14;
        result.instances.reserve(std::min(p_.numInstances, kReservedInstances));
        const int32_t strips = 1 << p_.logStrips;
        // The initial value is negated, then each strip adds its delta. With 4 rows a strip, an
        // initial 2 and a first delta of 3 give -8 + 12 = 4.
        int64_t stripT = -int64_t{Value(c_.iadt, p_.dt)} * strips;
        int64_t firstS = 0;
        uint32_t count = 0;
        while (count < p_.numInstances) {
            stripT += int64_t{Value(c_.iadt, p_.dt)} * strips;
            bool first = true;
            int64_t curS = 0;
            for (;;) {
                if (first) {
                    // firstS accumulates across strips: deltas 10 and 5 start two strips at 10 and
                    // 15. A strip's first instance has no OOB check, so every strip entered holds
                    // at least one instance.
                    firstS += Value(c_.iafs, p_.fs);
                    curS = firstS;
                    first = false;
                } else {
                    int32_t ids = 0;
                    // OOB ends the strip. It is read even after the last declared instance, which
                    // leaves the reader past the strip's end mark.
                    if (!Integer(c_.iads, p_.ds, ids)) {
                        break;
                    }
                    if (count >= p_.numInstances) {
                        break; // more instances than declared: the rest is ignored
                    }
                    curS += int64_t{ids} + p_.dsOffset;
                }
                int64_t curT = 0;
                // Strips of one row carry no T offset in the data, so nothing may be read for
                // them.
                if (strips != 1) {
                    curT = p_.huffman ? c_.bits->ReadBits(static_cast<int>(p_.logStrips))
                                      : Value(c_.iait, nullptr);
                }
                const int64_t t = stripT + curT;
                const uint32_t id = SymbolId();
                if (id >= p_.symbols.size()) {
                    throw DecodeError("symbol ID out of range");
                }
                int32_t r = 0;
                if (p_.refine) {
                    r = p_.huffman ? static_cast<int32_t>(c_.bits->ReadBit())
                                   : Value(c_.iari, nullptr);
                }
                TextInstance instance;
                instance.id = id;
                if (r != 0) {
                    // The index is taken before the push, so it names the bitmap about to be
                    // appended.
                    instance.refined = static_cast<uint32_t>(result.refined.size());
                    result.refined.push_back(Refine(p_.symbols[id]));
                }
                // From here on the refined size, not the symbol's, drives both advance and
                // placement. The view is taken after the push and used only in this pass, as a
                // later push may move the vector's elements.
                const BitmapView bitmap = instance.refined != TextInstance::kNotRefined
                                              ? result.refined[instance.refined].view()
                                              : p_.symbols[id];
                // Before placing: the right corners count S from the symbol's right edge
                // (or bottom, transposed).
                if (!p_.transposed && (p_.refCorner == TopRight || p_.refCorner == BottomRight)) {
                    curS += int64_t{bitmap.width} - 1;
                } else if (p_.transposed &&
                           (p_.refCorner == BottomLeft || p_.refCorner == BottomRight)) {
                    curS += int64_t{bitmap.height} - 1;
                }
                instance.s = Clamp(curS);
                instance.t = Clamp(t);
                if (p_.composeRegion) {
                    int64_t x = 0;
                    int64_t y = 0;
                    PlaceInstance(p_.transposed, p_.refCorner, instance.s, instance.t, bitmap.width,
                                  bitmap.height, x, y);
                    result.region.Compose(bitmap, x, y, p_.combination);
                }
                // The other corners advance after placing, so the size counts once per instance.
                // TopLeft at S 100 with width 10 leaves curS at 109; TopRight is placed at 109,
                // which also puts its left edge at 100.
                if (!p_.transposed && (p_.refCorner == TopLeft || p_.refCorner == BottomLeft)) {
                    curS += int64_t{bitmap.width} - 1;
                } else if (p_.transposed && (p_.refCorner == TopLeft || p_.refCorner == TopRight)) {
                    curS += int64_t{bitmap.height} - 1;
                }
                result.instances.push_back(instance);
                ++count;
            }
        }
        return result;
    }

private:
    // Throws instead of saturating. Run keeps its sums in 64 bits so that an overflow is caught
    // here and does not wrap.
    static int32_t Clamp(int64_t v) {
        if (v < INT32_MIN || v > INT32_MAX) {
            throw DecodeError("text region coordinate out of range");
        }
        return static_cast<int32_t>(v);
    }

    const TextRegionParams& p_;
    TextCoders& c_;
};

} // namespace

TextRegionResult DecodeTextRegion(const TextRegionParams& params, TextCoders& coders) {
    return TextDecoding(params, coders).Run();
}

} // namespace neld::host::t88
