// The adaptive binary arithmetic decoder of T.88 Annex E, with the integer decoders of Annex A
// built on it. A context is one byte: the probability state index times two, plus the MPS.
#pragma once

#include <array>
#include <bit>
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
        // One load gives Qe and both contexts that may follow, so that the chain from the
        // context to the next decision is a single table look-up.
        const uint64_t word = kDecisionWords[context];
        const uint64_t qe = word & kHigh16;
        const int mps = context & 1;
        a_ -= qe;
        const bool lower = c_ < qe;
        if (!lower) [[likely]] {
            c_ -= qe;
            if (a_ & kTopBit) [[likely]] {
                return mps; // the MPS without renormalisation: most decisions of most pages
            }
        }
        // The lower sub-interval is the LPS one unless the exchange of sub-intervals makes it
        // the MPS; in the upper one the other way round.
        const bool lps = lower != (a_ < qe);
        if (lower) {
            a_ = qe;
        }
        context = static_cast<uint8_t>(lps ? word : word >> 8);
        Renormalise(static_cast<uint32_t>(std::countl_zero(a_)));
        return mps ^ static_cast<int>(lps);
    }

    // Charges `decisions` to this decoder. Throws DecodeError when more are asked for than the
    // data could code: one decision costs at least 1/2^18 of a byte (the most probable symbol at
    // the smallest Qe; a white page codes nearly that well). Both the rest of the data (for
    // this region) and the whole of it (for every region the decoder has served) must afford
    // them, with a few bytes to spare for an encoder that left off its last bytes. This bounds
    // the work on any data, since past the end the decoder reads 1-bits for ever.
    void CheckCapacity(uint64_t decisions);

private:
    static constexpr uint64_t kHigh16 = uint64_t{0xFFFF} << 48;
    static constexpr uint64_t kTopBit = uint64_t{1} << 63;
    // For each context (state index times two plus the MPS): Qe in the top 16 bits, where A and
    // C's high half are, the context after an MPS in bits 8 to 15 and the context after an LPS
    // in bits 0 to 7.
    static const std::array<uint64_t, 94> kDecisionWords;

    // The interval register A is the top 16 bits of a_, the rest zero. The code register C is
    // the top 32 bits of c_; below them, ct_ bits of data are already loaded, so that most
    // renormalisations are a single shift.
    [[gnu::always_inline]] void Renormalise(uint32_t shift) {
        if (shift <= ct_) [[likely]] {
            c_ <<= shift;
            a_ <<= shift;
            ct_ -= shift;
            return;
        }
        *this = RenormalisedSlowly(*this, shift);
    }
    // By value, so that a decoder kept in registers by a row loop never has its address taken.
    [[gnu::noinline]] static ArithDecoder RenormalisedSlowly(ArithDecoder decoder, uint32_t shift);
    // Loads bytes below the ct_ bits already there, up to more than 32 bits in all.
    void Refill();
    uint32_t ByteAt(std::size_t i) const { return i < data_.size() ? data_[i] : 0xFFu; }

    std::span<const uint8_t> data_;
    std::size_t pos_ = 0; // the last byte loaded
    uint64_t c_ = 0;
    uint64_t a_ = 0;
    uint32_t ct_ = 0;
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
