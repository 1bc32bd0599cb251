#include "host/pdf/ccitt_fax.h"

#include <algorithm>

#include "host/t88/bitmap.h"
#include "host/t88/fax_lines.h"

namespace neld::host::pdf {
namespace {

constexpr uint32_t kEol = 1; // 000000000001, twelve bits

enum class Coding { OneDimensional, TwoDimensional, EndOfData };

// The framing around the coded rows: fill, EOLs, tag bits and the end of the block.
class RowReader {
public:
    RowReader(std::span<const uint8_t> data, const CcittParams& params)
        : data_(data), params_(params), lines_(data, params.columns), eolsLead_(params.endOfLine) {}

    // Reads up to the next row's coded data: what leads it, and how it is coded.
    Coding Lead() {
        const bool first = lines_.Position() == 0;
        bool eol = false;
        // Byte-aligned rows without EOLs are not searched for one: the fill before a row
        // and the row's first code may hold eleven 0 bits and a 1 between them.
        if (!params_.encodedByteAlign || eolsLead_ || first) {
            eol = SkipEol();
            // Data that starts with an EOL has one before every row.
            eolsLead_ = eolsLead_ || (first && eol);
        }
        if (params_.encodedByteAlign && !eol) {
            lines_.Seek(std::min(lines_.Bits(), (lines_.Position() + 7) & ~std::size_t{7}));
            if (lines_.Peek(12) == kEol) {
                lines_.Skip(12);
                eol = true;
            }
        }
        if (OnlyZerosLeft()) {
            return Coding::EndOfData;
        }
        bool oneDimensional = params_.k == 0;
        if (params_.k > 0) {
            oneDimensional = lines_.Peek(1) == 1;
            lines_.Skip(1);
        }
        // A second EOL: the end of the block (EOFB, or the start of RTC).
        if (eol && EolLength(lines_.Position()) > 0) {
            return Coding::EndOfData;
        }
        return oneDimensional ? Coding::OneDimensional : Coding::TwoDimensional;
    }

    // Throws DecodeError for a damaged row.
    void Decode(Coding coding, uint8_t* row) {
        if (coding == Coding::OneDimensional) {
            lines_.DecodeOneDimensional(row);
        } else {
            lines_.DecodeTwoDimensional(row);
        }
    }

    // On to the first EOL after `from`; false when there is none.
    bool SeekEolAfter(std::size_t from) {
        std::size_t zeros = 0;
        for (std::size_t at = from; at < lines_.Bits(); ++at) {
            if (Bit(at) == 0) {
                ++zeros;
            } else if (zeros >= 11) {
                lines_.Seek(at - 11);
                return true;
            } else {
                zeros = 0;
            }
        }
        return false;
    }

    std::size_t Position() const { return lines_.Position(); }
    void ResetReference() { lines_.ResetReference(); }

private:
    uint32_t Bit(std::size_t at) const { return (data_[at >> 3] >> (7 - (at & 7))) & 1U; }

    // The bits of fill and EOL from `at` (eleven 0 bits or more, then a 1); 0 for none.
    // Coded rows never hold eleven 0 bits in a row.
    std::size_t EolLength(std::size_t at) const {
        std::size_t end = at;
        while (end < lines_.Bits() && Bit(end) == 0) {
            ++end;
        }
        return end - at >= 11 && end < lines_.Bits() ? end + 1 - at : 0;
    }

    bool SkipEol() {
        const std::size_t length = EolLength(lines_.Position());
        lines_.Seek(lines_.Position() + length);
        return length > 0;
    }

    bool OnlyZerosLeft() const {
        if (lines_.Peek(12) != 0) {
            return false;
        }
        const std::size_t at = lines_.Position();
        if (at >= lines_.Bits()) {
            return true;
        }
        if ((data_[at >> 3] & (0xFFU >> (at & 7))) != 0) {
            return false;
        }
        return std::all_of(data_.begin() + static_cast<std::ptrdiff_t>(at / 8 + 1), data_.end(),
                           [](uint8_t b) { return b == 0; });
    }

    std::span<const uint8_t> data_;
    const CcittParams& params_;
    t88::FaxLineDecoder lines_;
    bool eolsLead_;
};

} // namespace

CcittRows DecodeCcittFax(std::span<const uint8_t> data, const CcittParams& params,
                         uint32_t maxRows) {
    uint32_t limit =
        params.endOfBlock || params.rows == 0 ? maxRows : std::min(params.rows, maxRows);
    const bool stepOverDamage = params.endOfLine && params.k >= 0;
    const std::size_t rowBytes = (static_cast<std::size_t>(params.columns) + 7) / 8;
    CcittRows out;
    RowReader in(data, params);
    std::vector<uint8_t> row(rowBytes);
    bool previousReplaced = false;
    while (out.rows < limit) {
        const Coding coding = in.Lead();
        if (coding == Coding::EndOfData) {
            break;
        }
        const std::size_t start = in.Position();
        std::fill(row.begin(), row.end(), 0);
        try {
            in.Decode(coding, row.data());
            previousReplaced = false;
        } catch (t88::DecodeError&) {
            if (!stepOverDamage ||
                out.replacedRows >= static_cast<uint32_t>(params.damagedRowsBeforeError)) {
                out.damaged = true;
                break;
            }
            // The row above stands in for the damaged one, and stays the reference; after
            // another damaged row, a white one does.
            ++out.replacedRows;
            if (previousReplaced || out.rows == 0) {
                in.ResetReference();
            } else {
                std::copy(out.bytes.end() - static_cast<std::ptrdiff_t>(rowBytes), out.bytes.end(),
                          row.begin());
            }
            previousReplaced = true;
            if (!in.SeekEolAfter(start)) {
                limit = out.rows + 1;
            }
        }
        out.bytes.insert(out.bytes.end(), row.begin(), row.end());
        ++out.rows;
    }
    // The coding marks black with 1; the filter's samples are 0 for black unless BlackIs1.
    if (!params.blackIs1) {
        for (auto& b : out.bytes) {
            b = static_cast<uint8_t>(~b);
        }
    }
    return out;
}

} // namespace neld::host::pdf
