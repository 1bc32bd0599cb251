// Decoders of the general filters qpdf does not offer as classes of its own (ASCIIHex, ASCII85,
// LZW), written as qpdf pipelines so that a chain mixes them with qpdf's Flate and RunLength.
// Each gives the bytes, in the same pieces, and throws the same reasons as qpdf's own decoding
// of the filter, damaged data included; independent objects may run on separate threads.
#pragma once

#include <cstdint>
#include <vector>

#include <qpdf/Pipeline.hh>

namespace neld::host::pdf {

class AsciiHexDecoder final : public Pipeline {
public:
    explicit AsciiHexDecoder(Pipeline* to) : Pipeline("neld-ahx", to) {}
    void write(unsigned char const* data, size_t length) override;
    void finish() override;

private:
    void Flush();
    unsigned char digits_[2] = {'0', '0'};
    int count_ = 0;
    bool ended_ = false;
};

class Ascii85Decoder final : public Pipeline {
public:
    explicit Ascii85Decoder(Pipeline* to) : Pipeline("neld-a85", to) {}
    void write(unsigned char const* data, size_t length) override;
    void finish() override;

private:
    void Flush();
    unsigned char group_[5] = {'u', 'u', 'u', 'u', 'u'};
    int count_ = 0;
    int end_ = 0; // 1: after '~'; 2: after "~>"
};

class LzwDecoder final : public Pipeline {
public:
    LzwDecoder(Pipeline* to, bool earlyChange);
    void write(unsigned char const* data, size_t length) override;
    void finish() override;
    // What its table takes at most.
    static constexpr uint64_t kHeldBytes = 4096 * 12 + 4096;

private:
    struct Entry {
        uint16_t prefix; // the code this entry extends; 0xFFFF for none (a single byte)
        uint8_t last;
        uint8_t first;
        uint32_t length;
    };
    void Code(unsigned code);
    uint8_t FirstOf(unsigned code) const;
    void Emit(unsigned code);

    unsigned delta_;
    unsigned width_ = 9;
    uint32_t bits_ = 0;
    unsigned held_ = 0; // bits waiting in `bits_`
    unsigned last_ = 256;
    bool ended_ = false;
    std::vector<Entry> table_; // codes from 258 on
    std::vector<uint8_t> out_;
};

} // namespace neld::host::pdf
