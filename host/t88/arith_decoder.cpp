#include "host/t88/arith_decoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "host/t88/bitmap.h"

namespace neld::host::t88 {

// Qe values and state transitions of T.88 Table E.1.
const QeEntry kQeTable[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
    {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
    {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
    {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
    {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
    {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
    {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
    {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
    {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
    {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

const std::array<uint64_t, 94> ArithDecoder::kDecisionWords = [] {
    std::array<uint64_t, 94> words{};
    for (uint32_t context = 0; context < words.size(); ++context) {
        const QeEntry& e = kQeTable[context >> 1];
        const uint32_t mps = context & 1;
        const uint32_t afterMps = uint32_t{e.nmps} << 1 | mps;
        const uint32_t afterLps = uint32_t{e.nlps} << 1 | (mps ^ e.switchMps);
        words[context] = uint64_t{e.qe} << 48 | afterMps << 8 | afterLps;
    }
    return words;
}();

namespace {

// Data up to its first marker: 0xFF followed by a byte above 0x8F. Where one is, the decoder
// reads 1-bits, as it does past the end.
std::span<const uint8_t> BeforeMarker(std::span<const uint8_t> data) {
    const uint8_t* const end = data.data() + data.size();
    for (const uint8_t* p = data.data(); p != end; ++p) {
        p = static_cast<const uint8_t*>(std::memchr(p, 0xFF, static_cast<std::size_t>(end - p)));
        if (p == nullptr) {
            break;
        }
        if (p + 1 != end && p[1] > 0x8F) {
            return data.first(static_cast<std::size_t>(p - data.data()));
        }
    }
    return data;
}

std::atomic<uint64_t> hostDecisionLimit{0};

} // namespace

void LimitJbig2Decisions(uint64_t decisions) {
    hostDecisionLimit.store(decisions, std::memory_order_relaxed);
}

DecisionBudget::DecisionBudget() {
    const uint64_t limit = hostDecisionLimit.load(std::memory_order_relaxed);
    hostLimit_ = limit != 0 ? limit : UINT64_MAX;
    allowed_ = std::min(allowed_, hostLimit_);
}

void DecisionBudget::Exceeded() const {
    if (spent_ > hostLimit_) {
        throw DecodeError("page takes more decoding than this host allows");
    }
    throw DecodeError("more decoded than the data can code");
}

ArithDecoder::ArithDecoder(std::span<const uint8_t> data, DecisionBudget& budget)
    : data_(BeforeMarker(data)), budget_(&budget) {
    // INITDEC: the first byte in the high bits of C, then seven shifts, all bits loaded ahead.
    c_ = uint64_t{ByteAt(0)} << 48;
    Refill();
    c_ <<= 7;
    ct_ -= 7;
    a_ = kTopBit;
}

void ArithDecoder::Refill() {
    // A byte that follows 0xFF holds 7 bits, the first of them a carry into the 0xFF: it is
    // added only once every bit before it has moved into C, as BYTEIN adds it, so that no
    // decision sees the carry early. Other bytes land on zero bits and cannot carry, so they
    // may be loaded ahead. After 0xFF a byte above 0x8F is a marker (or the data has ended):
    // from there on, 1-bits.
    while (ct_ <= 32) {
        if (ByteAt(pos_) == 0xFF) {
            if (ByteAt(pos_ + 1) > 0x8F) {
                c_ += uint64_t{0xFF} << (40 - ct_);
                ct_ += 8;
                continue;
            }
            if (ct_ != 0) {
                return;
            }
            ++pos_;
            c_ += uint64_t{ByteAt(pos_)} << 41;
            ct_ = 7;
        } else {
            ++pos_;
            c_ += uint64_t{ByteAt(pos_)} << (40 - ct_);
            ct_ += 8;
        }
    }
}

ArithDecoder ArithDecoder::RenormalisedSlowly(ArithDecoder d, uint32_t shift) {
    while (shift > d.ct_) {
        d.c_ <<= d.ct_;
        d.a_ <<= d.ct_;
        shift -= d.ct_;
        d.ct_ = 0;
        d.Refill();
    }
    d.c_ <<= shift;
    d.a_ <<= shift;
    d.ct_ -= shift;
    return d;
}

void ArithDecoder::CheckRegion(uint64_t decisions) const {
    // Bytes loaded ahead hold 7 bits or more each, and count as left.
    const std::size_t read = pos_ - std::min<std::size_t>(pos_, ct_ / 7);
    const uint64_t left = data_.size() - std::min(data_.size(), read);
    if (decisions > (left + DecisionBudget::kSpareBytes) << DecisionBudget::kDecisionsPerByteLog2) {
        throw DecodeError("region larger than its data can code");
    }
}

bool IntegerDecoder::Decode(ArithDecoder& shared, int32_t& value) {
    shared.Spend(1); // a loop of integers is bounded by the data like a region
    // A copy whose address never escapes, kept in registers as the row loops keep theirs.
    ArithDecoder decoder = shared;
    // Each decision reads the states of both contexts it may lead to before it is made, so
    // that the next decision does not wait for a load of the context it selects. Only a
    // context that the decision moved can be stale (past 256, prev 511 leads to itself).
    uint32_t prev = 1;
    uint8_t state = contexts_[prev];
    auto bit = [&]() __attribute__((always_inline)) {
        const uint32_t next = prev < 256 ? prev << 1 : ((prev << 1) & 511) | 256;
        const uint8_t ifWhite = contexts_[next];
        const uint8_t ifBlack = contexts_[next | 1];
        bool changed;
        const int d = decoder.Decode(state, contexts_[prev], changed);
        prev = next | static_cast<uint32_t>(d);
        state = d ? ifBlack : ifWhite;
        if (changed) {
            state = contexts_[prev];
        }
        return d;
    };
    auto bits = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            v = v << 1 | static_cast<uint32_t>(bit());
        }
        return v;
    };
    const int sign = bit();
    uint64_t v;
    if (!bit()) {
        v = bits(2);
    } else if (!bit()) {
        v = bits(4) + 4;
    } else if (!bit()) {
        v = bits(6) + 20;
    } else if (!bit()) {
        v = bits(8) + 84;
    } else if (!bit()) {
        v = bits(12) + 340;
    } else {
        v = uint64_t{bits(32)} + 4436;
    }
    shared = decoder;
    if (sign && v == 0) {
        return false;
    }
    if (v > 0x7FFFFFFF) {
        throw DecodeError("integer out of range");
    }
    value = sign ? -static_cast<int32_t>(v) : static_cast<int32_t>(v);
    return true;
}

int32_t IntegerDecoder::DecodeValue(ArithDecoder& decoder) {
    int32_t value = 0;
    if (!Decode(decoder, value)) {
        throw DecodeError("unexpected OOB");
    }
    return value;
}

namespace {

uint32_t CheckedCodeLength(uint32_t codeLength) {
    if (codeLength > 24) {
        throw DecodeError("symbol code length too large");
    }
    return codeLength;
}

} // namespace

SymbolIdDecoder::SymbolIdDecoder(uint32_t codeLength)
    : length_(CheckedCodeLength(codeLength)), contexts_(std::size_t{1} << length_, 0) {}

uint32_t SymbolIdDecoder::Decode(ArithDecoder& shared) {
    shared.Spend(1);
    if (length_ == 0) {
        return 0; // one symbol, coded in no decision (and no context)
    }
    ArithDecoder decoder = shared;
    // The states of both contexts a decision may lead to are read before it, as for the
    // integers; a decision moves its own context, never one below it in the tree.
    uint32_t prev = 1;
    uint8_t state = contexts_[prev];
    for (uint32_t i = 0; i + 1 < length_; ++i) {
        const uint8_t ifWhite = contexts_[prev << 1];
        const uint8_t ifBlack = contexts_[prev << 1 | 1];
        bool changed;
        const int d = decoder.Decode(state, contexts_[prev], changed);
        prev = prev << 1 | static_cast<uint32_t>(d);
        state = d ? ifBlack : ifWhite;
    }
    bool changed;
    prev = prev << 1 | static_cast<uint32_t>(decoder.Decode(state, contexts_[prev], changed));
    shared = decoder;
    return prev - (uint32_t{1} << length_);
}

} // namespace neld::host::t88
