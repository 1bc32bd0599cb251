// The adaptive binary arithmetic decoder of T.88 Annex E, with the integer decoders of Annex A
// built on it. A context is one byte: the probability state index times two, plus the MPS.
#pragma once

#include <algorithm>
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

// The decisions that the arithmetic decoders of one page (its regions and the dictionaries it
// uses) may make between them. A decision codes in no less than 1/2^18 of a byte (the most
// probable symbol at the smallest Qe; a white page codes nearly that well), so the decisions
// made can never pass 2^18 for each byte the decoders have read. A few bytes are spared for
// an encoder that left off its last bytes, where a decoder reads 1-bits: once for the page,
// not once for each of its segments, so that the work stays bounded by the page's data.
// A host may also hold every page to a number of decisions (LimitJbig2Decisions).
class DecisionBudget {
public:
    static constexpr uint64_t kSpareBytes = 16;
    static constexpr int kDecisionsPerByteLog2 = 18;

    DecisionBudget();

    // The decoders have read `bytes` more.
    void AddRead(uint64_t bytes) {
        read_ += bytes;
        allowed_ = std::min((read_ + kSpareBytes) << kDecisionsPerByteLog2, hostLimit_);
    }
    // Throws DecodeError once the decisions made pass what the bytes read could code.
    void Spend(uint64_t decisions) {
        spent_ += decisions;
        if (spent_ > allowed_) [[unlikely]] {
            Exceeded();
        }
    }

private:
    [[noreturn]] void Exceeded() const;

    uint64_t hostLimit_;
    uint64_t read_ = 0;
    uint64_t spent_ = 0;
    uint64_t allowed_ = kSpareBytes << kDecisionsPerByteLog2;
};

class ArithDecoder {
public:
    // Decodes `data` up to its first marker (its bytes after one are never read), spending
    // from `budget`, which must outlive the decoder.
    ArithDecoder(std::span<const uint8_t> data, DecisionBudget& budget);

    // Inlined into the row loops: a call per pixel would cost as much as the decoding.
    [[gnu::always_inline]] int Decode(uint8_t& context) {
        bool changed;
        return Decode(context, context, changed);
    }

    // The same for a caller that read the state of `context` ahead, as `state`. `changed` says
    // whether the decision moved the context to another state, which leaves states read
    // ahead of it stale.
    [[gnu::always_inline]] int Decode(uint8_t state, uint8_t& context, bool& changed) {
        // One load gives Qe and both contexts that may follow, so that the chain from the
        // context to the next decision is a single table look-up.
        const uint64_t word = kDecisionWords[state];
        const uint64_t qe = word & kHigh16;
        const int mps = state & 1;
        a_ -= qe;
        const bool lower = c_ < qe;
        if (!lower) [[likely]] {
            c_ -= qe;
            if (a_ & kTopBit) [[likely]] {
                changed = false;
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
        changed = true;
        Renormalise(static_cast<uint32_t>(std::countl_zero(a_)));
        return mps ^ static_cast<int>(lps);
    }

    // Makes `count` decisions of a context in `state` at once when every one of them would be
    // its MPS without renormalising, and says whether it did; otherwise nothing changes. The
    // state stays as it was, as it does for such decisions one by one.
    [[gnu::always_inline]] bool DecodeMpsRun(uint8_t state, uint32_t count) {
        const uint64_t qe = kDecisionWords[state] & kHigh16;
        // A run of Qe past half the interval can never leave A at 0x8000 or above; the bound
        // also keeps count times Qe within 64 bits.
        if (qe >= kTopBit / count) {
            return false;
        }
        const uint64_t run = qe * count;
        // Each decision subtracts Qe from A and C: C must stay at Qe or above before each,
        // and A keep its top bit after each; both fall, so the last decision decides.
        if (c_ < run || ((a_ - run) & kTopBit) == 0) {
            return false;
        }
        a_ -= run;
        c_ -= run;
        return true;
    }

    // Refuses, before anything is allocated for it, a region of at least `decisions` that the
    // rest of the data could not code (with the bytes spared for an early end).
    void CheckRegion(uint64_t decisions) const;
    // Records decisions made (or about to be) with the page's budget, which throws once they
    // pass what the bytes read so far could code. Past the end of its data the decoder reads
    // 1-bits for ever: this is what bounds the work.
    void Spend(uint64_t decisions) {
        // Bytes 0 to pos_ are loaded; past the end pos_ stops there.
        const std::size_t read = std::min(pos_ + 1, data_.size());
        if (read != reported_) {
            budget_->AddRead(read - reported_);
            reported_ = read;
        }
        budget_->Spend(decisions);
    }

private:
    // Qe from a decision word. Its bits 16 to 47 are zero, so the mask that keeps everything
    // above the two contexts is the same, and fits an instruction's 32-bit immediate, where
    // the top 16 bits alone would take a register of the row loops.
    static constexpr uint64_t kHigh16 = ~uint64_t{0xFFFF};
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
    DecisionBudget* budget_;
    std::size_t reported_ = 0; // the bytes read that the budget knows of
};

// Context tables are plain byte vectors, all starting in state 0 with MPS 0.
using Contexts = std::vector<uint8_t>;

// Holds the decisions of each page (each DecisionBudget) to `decisions` besides the bound of
// its data, for a host that bounds the time one page may take; 0, the default, sets none. Set
// once, before decoding.
void LimitJbig2Decisions(uint64_t decisions);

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
