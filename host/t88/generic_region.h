// Generic region decoding (T.88 6.2): templates 0 to 3 with adaptive template pixels and
// typical prediction (TPGDON), arithmetic or MMR coded.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/t88/arith_decoder.h"
#include "host/t88/bitmap.h"
#include "host/t88/mmr.h"

namespace neld::host::t88 {

struct GenericRegionParams {
    bool mmr = false;
    uint32_t width = 0;  // GBW
    uint32_t height = 0; // GBH
    uint8_t gbTemplate = 0;
    bool tpgdon = false;
    // GBAT: template 0 uses four pixels, the others one. Positions are relative to the pixel.
    // Wider than a byte: a pattern dictionary's first pixel looks a whole pattern (up to 255
    // pixels) to the left.
    std::array<int16_t, 4> atX{3, -3, 2, -2};
    std::array<int16_t, 4> atY{-1, -1, -2, -2};
    // USESKIP: pixels set in it are 0 and not coded.
    const Bitmap* skip = nullptr;

    // The nominal adaptive pixels of the template.
    void SetNominalAt();
};

// Number of contexts the template needs (GB contexts).
std::size_t GenericContextCount(uint8_t gbTemplate);

// A region's rows one at a time from the top, each decoded when it is asked for, so that a
// reader that takes them as they come never holds the region whole. Only the rows the template
// looks back on are held, for MMR and for arithmetic coding with the template's nominal pixels
// and no USESKIP; any other region is decoded whole when the reader is made.
class GenericRegionRows {
public:
    // Arithmetic coding, from `decoder`, using and updating `contexts`; both must outlive the
    // reader. Throws DecodeError for what DecodeGenericRegion refuses.
    GenericRegionRows(const GenericRegionParams& params, ArithDecoder& decoder, Contexts& contexts);
    // MMR-coded `data` (params.mmr), which must outlive the reader.
    GenericRegionRows(const GenericRegionParams& params, std::span<const uint8_t> data);
    ~GenericRegionRows();
    GenericRegionRows(const GenericRegionRows&) = delete;
    GenericRegionRows& operator=(const GenericRegionRows&) = delete;

    uint32_t stride() const { return stride_; }
    // The next row, stride() bytes that stay valid until the next call; nullptr after the
    // last. Throws DecodeError.
    const uint8_t* Next();
    // The rows not yet asked for, as a bitmap of the region's size (rows already taken are
    // left white).
    Bitmap TakeAll();
    std::size_t MmrBytesConsumed() const { return mmr_ ? mmr_->BytesConsumed() : 0; }

private:
    enum class Source { White, Nominal, Whole, Mmr };
    // Row y of the last three, with a zero byte before it and two after.
    uint8_t* Padded(uint32_t y);

    GenericRegionParams params_;
    uint32_t stride_;
    Source source_ = Source::White;
    uint32_t y_ = 0; // the next row
    ArithDecoder* arith_ = nullptr;
    uint8_t* contexts_ = nullptr;
    int ltp_ = 0;
    std::vector<uint8_t> rows_; // a white row, the MMR row or the last three nominal rows
    Bitmap whole_;
    std::optional<MmrDecoder> mmr_;
    bool mmrEnded_ = false;
};

// Decodes with arithmetic coding, using and updating `contexts` (GenericContextCount entries),
// which a symbol dictionary keeps from one symbol to the next.
Bitmap DecodeGenericRegion(const GenericRegionParams& params, ArithDecoder& decoder,
                           Contexts& contexts);

// Decodes MMR-coded data (params.mmr). `consumed`, when given, receives the bytes used.
Bitmap DecodeGenericMmr(const GenericRegionParams& params, std::span<const uint8_t> data,
                        std::size_t* consumed = nullptr);

} // namespace neld::host::t88
