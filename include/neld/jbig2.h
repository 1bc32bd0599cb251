/* Records shared between the filter's JBIG2 side and the host's region decoders. */
#ifndef NELD_JBIG2_H
#define NELD_JBIG2_H

#include "neld/host_io.h"
#include "neld/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One symbol bitmap, itself a 24-byte host memory block. Its rows, at the address `bits`, are
 * (width + 7) / 8 bytes each, most significant bit leftmost, top to bottom. */
typedef struct JBIG2Symbol {
    uint32_t width;
    uint32_t height;
    uint32_t decoderWord; /* the creating decoder's; the filter never touches it */
    uint32_t referenceCount;
    NeldHandle bits;
} JBIG2Symbol;

NELD_STATIC_ASSERT(sizeof(JBIG2Symbol) == 24, "JBIG2Symbol is 24 bytes");
NELD_ASSERT_OFFSET(JBIG2Symbol, referenceCount, 12);
NELD_ASSERT_OFFSET(JBIG2Symbol, bits, 16);

/* A reference-counted symbol dictionary. Every non-empty entry of `symbols` holds one
 * reference to its symbol. */
typedef struct CSD {
    uint32_t symbolCount;
    JBIG2Symbol** symbols;
    int32_t referenceCount;
} CSD;

NELD_STATIC_ASSERT(sizeof(CSD) == 24, "CSD record");
NELD_ASSERT_OFFSET(CSD, symbols, 8);
NELD_ASSERT_OFFSET(CSD, referenceCount, 16);

/* One placed symbol, as a text-region decoder delivers it. Each record hands one reference to
 * its symbol over to the reader. */
typedef struct JBIG2SymbolInstance {
    int32_t s;
    int32_t t;
    uint8_t decoderBytes[8];
    JBIG2Symbol* symbol;
} JBIG2SymbolInstance;

NELD_STATIC_ASSERT(sizeof(JBIG2SymbolInstance) == 24, "JBIG2SymbolInstance is 24 bytes");
NELD_ASSERT_OFFSET(JBIG2SymbolInstance, t, 4);
NELD_ASSERT_OFFSET(JBIG2SymbolInstance, symbol, 16);

/* Parameters of a byte-range stream (derived kind 8). */
typedef struct JBIG2RangeParams {
    HostIO* source;
    uint64_t firstByte;
    uint64_t lastByte; /* inclusive */
} JBIG2RangeParams;

NELD_STATIC_ASSERT(sizeof(JBIG2RangeParams) == 24, "JBIG2RangeParams is 24 bytes");
NELD_ASSERT_OFFSET(JBIG2RangeParams, firstByte, 8);
NELD_ASSERT_OFFSET(JBIG2RangeParams, lastByte, 16);

/* Parameters of a region-decoder stream (derived kind 19). `symbols` is an array of
 * `CSD` pointers for text regions (4, 6, 7), one `CSD` for a symbol dictionary (0), else null. */
typedef struct JBIG2DecoderParams {
    HostIO* source;
    uint32_t zero8;
    uint32_t constant23;
    uint32_t zero16;
    uint32_t symbolCount;
    uint32_t segmentType;
    uint32_t zero28;
    void* symbols;
} JBIG2DecoderParams;

NELD_STATIC_ASSERT(sizeof(JBIG2DecoderParams) == 40, "JBIG2DecoderParams is 40 bytes");
NELD_ASSERT_OFFSET(JBIG2DecoderParams, constant23, 12);
NELD_ASSERT_OFFSET(JBIG2DecoderParams, symbolCount, 20);
NELD_ASSERT_OFFSET(JBIG2DecoderParams, segmentType, 24);
NELD_ASSERT_OFFSET(JBIG2DecoderParams, symbols, 32);

/* The symbol dictionary store, exported for the host's decoders. */
NELD_EXPORT CSD* JBIG2CreateCSD(uint32_t count, JBIG2Symbol** array);
NELD_EXPORT CSD* JBIG2CreateEmptyCSD(uint32_t count);
NELD_EXPORT CSD* JBIG2CopyCSD(CSD* csd);
NELD_EXPORT CSD* JBIG2CopyCSDRef(CSD* csd);
NELD_EXPORT CSD* JBIG2AppendCSD(CSD* destination, CSD* source);
NELD_EXPORT CSD* JBIG2DestroyCSD(CSD* csd);
NELD_EXPORT JBIG2Symbol** JBIG2GetSymbols(CSD* csd);
NELD_EXPORT uint32_t JBIG2GetSymbolCount(CSD* csd);

#ifdef __cplusplus
}
#endif

#endif
