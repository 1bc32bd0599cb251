/*
 * Three pipelines that turn encoded pieces into bytes and hand these to the next pipeline. Input
 * may be split anywhere, because digits, groups and partial codes stay in the members between
 * write calls. The two ASCII decoders collect digits until Flush turns them into bytes, and their
 * finish flushes a group cut short before it ends the next pipeline. The LZW decoder shifts bits
 * in until a code is whole; Code then adds the entry that this code completes, and Emit writes its
 * string by following prefixes back to a single byte. Data that write rejects raises
 * std::runtime_error.
 */
#include "host/pdf/text_decoders.h"

#include <cctype>
#include <stdexcept>
#include <string>

namespace neld::host::pdf {
namespace {

bool IsSkippedSpace(unsigned char c) {
    return c == ' ' || c == '\f' || c == '\v' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

void AsciiHexDecoder::write(unsigned char const* data, size_t length) {
    for (size_t i = 0; i < length && !ended_; ++i) {
        const auto c = static_cast<unsigned char>(std::toupper(data[i]));
        if (IsSkippedSpace(c)) {
            continue;
        }
        if (c == '>') {
            ended_ = true;
            // A lone digit is written here; finish then finds count_ at 0 and adds nothing.
            Flush();
        } else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) {
            digits_[count_++] = c;
            if (count_ == 2) {
                Flush();
            }
        } else {
            // qpdf's words for it, so that the reason reads alike whichever decoded it.
            throw std::runtime_error(
                std::string("character out of range during base Hex decode: ") +
                std::string(1, static_cast<char>(c)).c_str());
        }
    }
}

void AsciiHexDecoder::Flush() {
    if (count_ == 0) {
        return;
    }
    auto value = [](unsigned char d) { return d >= 'A' ? d - 'A' + 10 : d - '0'; };
    const auto byte = static_cast<unsigned char>((value(digits_[0]) << 4) + value(digits_[1]));
    count_ = 0;
    // A lone digit takes '0' as its second, so "4>" gives 0x40. Without this reset it would pair
    // with a digit of the byte before.
    digits_[0] = digits_[1] = '0';
    getNext()->write(&byte, 1);
}

void AsciiHexDecoder::finish() {
    Flush();
    getNext()->finish();
}

void Ascii85Decoder::write(unsigned char const* data, size_t length) {
    for (size_t i = 0; i < length && end_ < 2; ++i) {
        const unsigned char c = data[i];
        // The '>' may come in a later write, but nothing may stand between it and '~', not even
        // white space.
        if (end_ == 1) {
            if (c != '>') {
                throw std::runtime_error("broken end-of-data sequence in base 85 data");
            }
            Flush();
            end_ = 2;
        } else if (IsSkippedSpace(c)) {
            continue;
        } else if (c == '~') {
            end_ = 1;
        } else if (c == 'z') {
            // 'z' stands for a whole group of four zero bytes, so it may come only between groups.
            // At 122 it lies above the highest digit, 'u' (117), and has to be tested before the
            // range check.
            if (count_ != 0) {
                throw std::runtime_error("unexpected z during base 85 decode");
            }
            static constexpr unsigned char kZeros[4] = {0, 0, 0, 0};
            getNext()->write(kZeros, 4);
        } else if (c < 33 || c > 117) {
            throw std::runtime_error("character out of range during base 85 decode");
        } else {
            group_[count_++] = c;
            if (count_ == 5) {
                Flush();
            }
        }
    }
}

// A group that stops short is completed with the highest digit, and gives one byte fewer than
// its digits.
void Ascii85Decoder::Flush() {
    if (count_ == 0) {
        return;
    }
    uint64_t value = 0;
    for (unsigned char d : group_) {
        value = value * 85 + (d - 33U);
    }
    unsigned char bytes[4];
    for (int i = 3; i >= 0; --i) {
        // Five digits can pass 32 bits ("uuuuu" is 4437053124); the low 32 are kept.
        bytes[i] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
    // A lone digit gives no byte at all.
    const auto n = static_cast<size_t>(count_ - 1);
    count_ = 0;
    for (auto& d : group_) {
        // The padding must be back before the next short group: "5l" is then read as "5luuu",
        // 1090685999, whose top byte 65 is the one byte written.
        d = 'u';
    }
    getNext()->write(bytes, n);
}

void Ascii85Decoder::finish() {
    Flush();
    getNext()->finish();
}

LzwDecoder::LzwDecoder(Pipeline* to, bool earlyChange)
    : Pipeline("neld-lzw", to), delta_(earlyChange ? 1 : 0) {
    // Codes 258 to 4095 are all that Code adds, so the table never has to move.
    table_.reserve(4096 - 258);
}

void LzwDecoder::write(unsigned char const* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        bits_ = (bits_ << 8) | data[i];
        held_ += 8;
        // Codes have at least 9 bits, so one more byte completes one code at most.
        if (held_ >= width_) {
            const unsigned code = (bits_ >> (held_ - width_)) & ((1U << width_) - 1U);
            held_ -= width_;
            bits_ &= (1U << held_) - 1U;
            Code(code);
        }
    }
}

void LzwDecoder::finish() {
    // Bits left over are too few for a code and are dropped.
    getNext()->finish();
}

uint8_t LzwDecoder::FirstOf(unsigned code) const {
    if (code < 256) {
        return static_cast<uint8_t>(code);
    }
    if (code > 257) {
        if (code - 258 >= table_.size()) {
            throw std::runtime_error("Pl_LZWDecoder::getFirstChar: table overflow");
        }
        return table_[code - 258].first;
    }
    throw std::runtime_error("Pl_LZWDecoder::getFirstChar called with invalid code (" +
                             std::to_string(code) + ")");
}

void LzwDecoder::Emit(unsigned code) {
    if (code < 256) {
        const auto byte = static_cast<unsigned char>(code);
        getNext()->write(&byte, 1);
        return;
    }
    // The first code after a clear adds no entry, so one above 257 finds the table empty and
    // throws.
    if (code - 258 >= table_.size()) {
        throw std::runtime_error("Pl_LZWDecoder::handleCode: table overflow");
    }
    const Entry& e = table_[code - 258];
    out_.resize(e.length);
    unsigned at = code;
    // An entry holds only its last byte and a prefix, so the string is filled from its end.
    for (size_t i = e.length; i-- > 0;) {
        if (at < 256) {
            out_[i] = static_cast<uint8_t>(at);
            break;
        }
        out_[i] = table_[at - 258].last;
        at = table_[at - 258].prefix;
    }
    getNext()->write(out_.data(), out_.size());
}

void LzwDecoder::Code(unsigned code) {
    if (ended_) {
        return;
    }
    if (code == 256) {
        table_.clear();
        width_ = 9;
    } else if (code == 257) {
        ended_ = true;
    } else {
        if (last_ != 256) {
            // The entry the encoder made last time: what came then and the first byte of now.
            const auto size = static_cast<unsigned>(table_.size());
            uint8_t following = 0;
            if (code < 256) {
                following = static_cast<uint8_t>(code);
            } else if (code > 257) {
                const unsigned index = code - 258;
                if (index > size) {
                    throw std::runtime_error("LZWDecoder: bad code received");
                }
                // A code may name the very entry being made now, whose first byte is that of the
                // last string. After 65, code 258 finds size 0 and index 0, so the entry becomes
                // 65, 65 and Emit writes both.
                following = FirstOf(index == size ? last_ : code);
            }
            const unsigned added = 258 + size;
            if (added == 4096) {
                throw std::runtime_error("LZWDecoder: table full");
            }
            Entry e{};
            if (last_ < 256) {
                e = Entry{static_cast<uint16_t>(last_), following, static_cast<uint8_t>(last_), 2};
            } else if (last_ - 258 < table_.size()) {
                const Entry& before = table_[last_ - 258];
                e = Entry{static_cast<uint16_t>(last_), following, before.first, before.length + 1};
            } else {
                throw std::runtime_error("Pl_LZWDecoder::addToTable: table overflow");
            }
            table_.push_back(e);
            const unsigned change = added + delta_;
            // With delta_ 1 the codes grow to 10 bits once 510 is added, with 0 once 511 is.
            if (change == 511 || change == 1023 || change == 2047) {
                ++width_;
            }
        }
        Emit(code);
    }
    // A clear leaves 256 here, which keeps the next code from adding an entry.
    last_ = code;
}

} // namespace neld::host::pdf
