#include "host/t88/fax_lines.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "host/t88/bitmap.h"
#include "host/t88/mmr_codes.h"

namespace neld::host::t88 {
namespace {

// Direct lookup tables indexed by the next kBits bits: the code's length (0: no code) and
// its value.
struct Entry {
    uint16_t value;
    uint8_t length;
};

template <int kBits>
struct LookupTable {
    std::array<Entry, std::size_t{1} << kBits> entries{};

    void Add(const char* bits, uint16_t value) {
        const int length = static_cast<int>(std::strlen(bits));
        uint32_t code = 0;
        for (int i = 0; i < length; ++i) {
            code = code << 1 | (bits[i] == '1' ? 1u : 0u);
        }
        const uint32_t first = code << (kBits - length);
        const uint32_t count = 1u << (kBits - length);
        for (uint32_t i = first; i < first + count; ++i) {
            if (entries[i].length != 0) {
                throw std::logic_error("fax codes are not prefix-free");
            }
            entries[i] = {value, static_cast<uint8_t>(length)};
        }
    }
};

constexpr int kRunBits = 13;
constexpr int kModeBits = 7;

struct Tables {
    LookupTable<kRunBits> runs[2];
    LookupTable<kModeBits> modes;

    Tables() {
        for (const RunCode& c : WhiteRunCodes()) {
            runs[0].Add(c.bits, c.run);
        }
        for (const RunCode& c : BlackRunCodes()) {
            runs[1].Add(c.bits, c.run);
        }
        for (const ModeCode& c : MmrModeCodes()) {
            modes.Add(c.bits, static_cast<uint16_t>(c.mode));
        }
    }
};

const Tables& TheTables() {
    static const Tables tables;
    return tables;
}

void FillBlack(uint8_t* row, uint32_t from, uint32_t to) {
    while (from < to && (from & 7) != 0) {
        row[from >> 3] = static_cast<uint8_t>(row[from >> 3] | (0x80u >> (from & 7)));
        ++from;
    }
    if (to - from >= 8) {
        std::memset(row + (from >> 3), 0xFF, (to - from) >> 3);
        from += (to - from) & ~7u;
    }
    while (from < to) {
        row[from >> 3] = static_cast<uint8_t>(row[from >> 3] | (0x80u >> (from & 7)));
        ++from;
    }
}

} // namespace

FaxLineDecoder::FaxLineDecoder(std::span<const uint8_t> data, uint32_t width)
    : data_(data), width_(width) {
    ResetReference();
    coding_.reserve(64);
}

void FaxLineDecoder::ResetReference() {
    reference_.assign(3, width_);
}

uint32_t FaxLineDecoder::Peek(int n) const {
    const std::size_t byte = bit_ >> 3;
    uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        word = word << 8 | (byte + i < data_.size() ? data_[byte + i] : 0u);
    }
    return (word << (bit_ & 7)) >> (32 - n);
}

void FaxLineDecoder::Skip(int n) {
    bit_ += static_cast<std::size_t>(n);
    if (bit_ > data_.size() * 8) {
        throw DecodeError("the coded data ended inside a row");
    }
}

uint32_t FaxLineDecoder::DecodeRun(int colour) {
    const auto& table = TheTables().runs[colour];
    uint32_t run = 0;
    for (;;) {
        const Entry e = table.entries[Peek(kRunBits)];
        if (e.length == 0) {
            throw DecodeError("bad run code");
        }
        Skip(e.length);
        run += e.value;
        if (run > width_) {
            throw DecodeError("run past the row");
        }
        if (e.value < 64) {
            return run;
        }
    }
}

void FaxLineDecoder::DecodeTwoDimensional(uint8_t* row) {
    const auto& modes = TheTables().modes;
    coding_.clear();
    int64_t a0 = -1;
    int colour = 0;
    std::size_t i = 0; // search start in reference_
    while (a0 < width_) {
        // b1: the first changing element above, right of a0, of the colour opposite a0's;
        // elements at even indices start black runs.
        i = i >= 2 ? i - 2 : 0;
        while (reference_[i] <= a0 && reference_[i] < width_) {
            ++i;
        }
        if ((i & 1) != static_cast<std::size_t>(colour)) {
            ++i;
        }
        const uint32_t b1 = reference_[std::min(i, reference_.size() - 1)];
        const uint32_t b2 = reference_[std::min(i + 1, reference_.size() - 1)];
        const Entry e = modes.entries[Peek(kModeBits)];
        if (e.length == 0) {
            throw DecodeError("bad or unsupported mode code");
        }
        Skip(e.length);
        const auto mode = static_cast<MmrMode>(e.value);
        if (mode == MmrMode::Pass) {
            a0 = b2;
            continue;
        }
        if (mode == MmrMode::Horizontal) {
            const uint32_t start = a0 < 0 ? 0 : static_cast<uint32_t>(a0);
            const uint32_t a1 = std::min(start + DecodeRun(colour), width_);
            const uint32_t a2 = std::min(a1 + DecodeRun(colour ^ 1), width_);
            coding_.push_back(a1);
            coding_.push_back(a2);
            a0 = a2;
            continue;
        }
        static constexpr int kOffsets[] = {0, 0, 0, 1, 2, 3, -1, -2, -3};
        const int64_t a1 = int64_t{b1} + kOffsets[e.value];
        if (a1 < 0 || a1 > width_ || a1 < a0) {
            throw DecodeError("vertical code off the row");
        }
        coding_.push_back(static_cast<uint32_t>(a1));
        a0 = a1;
        colour ^= 1;
    }
    Finish(row);
}

void FaxLineDecoder::DecodeOneDimensional(uint8_t* row) {
    coding_.clear();
    uint32_t a0 = 0;
    int colour = 0;
    while (a0 < width_) {
        a0 = std::min(a0 + DecodeRun(colour), width_);
        coding_.push_back(a0);
        colour ^= 1;
    }
    Finish(row);
}

void FaxLineDecoder::Finish(uint8_t* row) {
    for (std::size_t k = 0; k + 1 < coding_.size(); k += 2) {
        FillBlack(row, coding_[k], coding_[k + 1]);
    }
    if ((coding_.size() & 1) != 0) {
        FillBlack(row, coding_.back(), width_);
    }
    reference_.swap(coding_);
    reference_.insert(reference_.end(), 3, width_);
}

} // namespace neld::host::t88
