// The adaptive binary arithmetic decoder of T.88 Annex E, with the integer decoders of Annex A
// built on it. A context is one byte: the probability state index times two, plus the MPS.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace neld::host::t88 {

struct QeEntry {
    uint16_t qe;
    uint8_t nmps;
    uint8_t nlps;
    uint8_t switchMps;
};

extern const QeEntry kQeTable[47];

class ArithDecoder {
public:
    explicit ArithDecoder(std::span<const uint8_t> data);

    // Inlined into the row loops: a call per pixel would cost as much as the decoding.
    [[gnu::always_inline]] int Decode(uint8_t& context) {
        const QeEntry& e = kQeTable[context >> 1];
        const uint32_t qe = e.qe;
        int mps = context & 1;
        a_ -= qe;
        int d;
        if ((c_ >> 16) < qe) {
            // The lower sub-interval was chosen: LPS, unless the exchange makes it the MPS.
            if (a_ < qe) {
                d = mps;
                context = static_cast<uint8_t>(e.nmps << 1 | mps);
            } else {
                d = mps ^ 1;
                context = static_cast<uint8_t>(e.nlps << 1 | (mps ^ e.switchMps));
            }
            a_ = qe;
        } else {
            c_ -= qe << 16;
            if (a_ & 0x8000) {
                return mps;
            }
            if (a_ < qe) {
                d = mps ^ 1;
                context = static_cast<uint8_t>(e.nlps << 1 | (mps ^ e.switchMps));
            } else {
                d = mps;
                context = static_cast<uint8_t>(e.nmps << 1 | mps);
            }
        }
        do {
            if (ct_ == 0) {
                ByteIn();
            }
            a_ <<= 1;
            c_ <<= 1;
            --ct_;
        } while ((a_ & 0x8000) == 0);
        return d;
    }

    // Charges `decisions` to this decoder. Throws DecodeError when more are asked for than the
    // data could code: one decision costs at least 1/2^18 of a byte (the most probable symbol at
    // the smallest Qe; a white page codes nearly that well). Both the rest of the data (for
    // this region) and the whole of it (for every region the decoder has served) must afford
    // them, with a few bytes to spare for an encoder that left off its last bytes. This bounds
    // the work on any data, since past the end the decoder reads 1-bits for ever.
    void CheckCapacity(uint64_t decisions);

private:
    uint32_t ByteAt(std::size_t i) const { return i < data_.size() ? data_[i] : 0xFFu; }
    // Inline, so that a decoder copied into a row loop stays in registers.
    void ByteIn() {
        if (ByteAt(pos_) == 0xFF) {
            if (ByteAt(pos_ + 1) > 0x8F) {
                // A marker (or the end of the data): feed 1-bits without moving on. Data that
                // ends early decodes on this way, as a marker would end it.
                c_ += 0xFF00;
                ct_ = 8;
            } else {
                ++pos_;
                c_ += ByteAt(pos_) << 9;
                ct_ = 7;
            }
        } else {
            ++pos_;
            c_ += ByteAt(pos_) << 8;
            ct_ = 8;
        }
    }

    std::span<const uint8_t> data_;
    std::size_t pos_ = 0;
    uint32_t c_ = 0;
    uint32_t a_ = 0;
    int ct_ = 0;
    uint64_t spent_ = 0; // decisions charged so far
};

// Context tables are plain byte vectors, all starting in state 0 with MPS 0.
using Contexts = std::vector<uint8_t>;

// The integer decoders IAx (Annex A.2): 512 contexts each.
class IntegerDecoder {
public:
    IntegerDecoder() : contexts_(512, 0) {}
    // False for OOB.
    bool Decode(ArithDecoder& decoder, int32_t& value);
    // OOB or a value out of int32 range are errors here.
    int32_t DecodeValue(ArithDecoder& decoder);

private:
    Contexts contexts_;
};

// The symbol ID decoder IAID (Annex A.3) for codes of `codeLength` bits.
class SymbolIdDecoder {
public:
    explicit SymbolIdDecoder(uint32_t codeLength);
    uint32_t Decode(ArithDecoder& decoder);

private:
    uint32_t length_;
    Contexts contexts_;
};

} // namespace neld::host::t88
