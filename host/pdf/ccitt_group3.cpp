#include "host/pdf/ccitt_group3.h"

#include <array>
#include <cstring>

#include "host/t88/mmr_codes.h"

namespace neld::host::pdf {
namespace {

constexpr int kLongestCode = 13;
constexpr uint32_t kEol = 1; // 000000000001, twelve bits

// Run lengths by code length and value, for one colour; -1 where no code ends.
class RunTable {
public:
    explicit RunTable(std::span<const t88::RunCode> codes) {
        for (auto& row : runs_) {
            row.fill(-1);
        }
        for (const auto& code : codes) {
            size_t length = std::strlen(code.bits);
            uint32_t value = 0;
            for (size_t i = 0; i < length; ++i) {
                value = value << 1 | (code.bits[i] == '1' ? 1U : 0U);
            }
            runs_[length][value] = code.run;
        }
    }
    int Run(int length, uint32_t value) const { return runs_[static_cast<size_t>(length)][value]; }

private:
    std::array<std::array<int, 1 << kLongestCode>, kLongestCode + 1> runs_{};
};

class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> data) : data_(data) {}
    bool AtEnd() const { return bit_ >= data_.size() * 8; }
    // The next n bits, zeros past the end.
    uint32_t Peek(int n) const {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            size_t at = bit_ + static_cast<size_t>(i);
            uint32_t b = at < data_.size() * 8 ? (data_[at / 8] >> (7 - at % 8)) & 1U : 0U;
            v = v << 1 | b;
        }
        return v;
    }
    void Skip(int n) { bit_ += static_cast<size_t>(n); }

private:
    std::span<const uint8_t> data_;
    size_t bit_ = 0;
};

// One run of a colour: make-up codes then a terminating code; -1 for a code that is none.
int DecodeRun(BitReader& in, const RunTable& table) {
    int total = 0;
    for (;;) {
        int run = -1;
        for (int length = 2; length <= kLongestCode && run < 0; ++length) {
            run = table.Run(length, in.Peek(length));
            if (run >= 0) {
                in.Skip(length);
            }
        }
        if (run < 0) {
            return -1;
        }
        total += run;
        if (run < 64) {
            return total;
        }
    }
}

} // namespace

std::vector<uint8_t> DecodeGroup3OneD(std::span<const uint8_t> data, uint32_t columns,
                                      uint32_t rows) {
    static const RunTable white(t88::WhiteRunCodes());
    static const RunTable black(t88::BlackRunCodes());
    const size_t rowBytes = (static_cast<size_t>(columns) + 7) / 8;
    std::vector<uint8_t> out;
    BitReader in(data);
    for (uint32_t y = 0; y < rows && !in.AtEnd(); ++y) {
        // EOLs (with any fill zeros in front) lead rows; six in a row end the data.
        int eols = 0;
        for (;;) {
            if (in.Peek(12) == kEol) {
                in.Skip(12);
                ++eols;
            } else if (in.Peek(12) == 0 && !in.AtEnd()) {
                in.Skip(1);
            } else {
                break;
            }
        }
        if (eols >= 2 || in.AtEnd()) {
            break;
        }
        std::vector<uint8_t> row(rowBytes, 0);
        uint32_t x = 0;
        bool isBlack = false;
        while (x < columns) {
            int run = DecodeRun(in, isBlack ? black : white);
            if (run < 0) {
                return out; // not a run code: the rows so far stand
            }
            uint32_t end = std::min<uint32_t>(columns, x + static_cast<uint32_t>(run));
            if (isBlack) {
                for (uint32_t i = x; i < end; ++i) {
                    row[i / 8] = static_cast<uint8_t>(row[i / 8] | (0x80U >> (i % 8)));
                }
            }
            x = end;
            isBlack = !isBlack;
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

} // namespace neld::host::pdf
