// The general filters of a chain (Flate, LZW, ASCIIHex, ASCII85, RunLength) decoded as the data
// is read, in whichever thread reads it: the raw bytes go through the chain's pipelines a small
// piece at a time, and what comes out waits until it is read. It gives the bytes and failures of
// qpdf's decoding of the whole chain.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <qpdf/Pipeline.hh>

#include "host/image/data_report.h"
#include "host/stream/part_source.h"

namespace neld::host::pdf {

struct ChainStep {
    enum Kind { Flate, Lzw, AsciiHex, Ascii85, RunLength } kind = Flate;
    bool earlyChange = true; // LZW only
};

class ChainSource final : public host::PartSource {
public:
    // At most `limit` bytes come out. Data the chain cannot decode fails the read that meets
    // it with ImageError, whose reason also goes to `report`.
    ChainSource(std::unique_ptr<host::PartSource> raw, std::vector<ChainStep> steps, size_t limit,
                std::shared_ptr<InflateReport> report);
    ~ChainSource() override;
    ChainSource(const ChainSource&) = delete;
    ChainSource& operator=(const ChainSource&) = delete;

    size_t Read(uint8_t* out, size_t size) override;
    void Rewind() override;
    uint64_t HeldBytes() const override;

private:
    class Collector;
    void Build();
    void Feed();

    std::unique_ptr<host::PartSource> raw_;
    std::vector<ChainStep> steps_;
    size_t limit_;
    std::shared_ptr<InflateReport> report_;
    std::vector<uint8_t> input_;
    // Decoded bytes not yet read, from `taken_` on.
    std::vector<uint8_t> pending_;
    size_t taken_ = 0;
    size_t collected_ = 0;
    bool ended_ = false;
    // The chain's pipelines, first to last, and the end they write to.
    std::unique_ptr<Collector> collector_;
    std::vector<std::unique_ptr<Pipeline>> stages_;
};

} // namespace neld::host::pdf
