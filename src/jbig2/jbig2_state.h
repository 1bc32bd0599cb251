// The JBIG2 decoder's region of the instance record.
#pragma once

#include <cstdint>

#include "neld/host_io.h"
#include "neld/jbig2.h"
#include "neld/types.h"

struct SPHash;

// One parsed segment header. The record owns `referredSegments`.
struct JBIG2SegmentHeader {
    uint32_t segmentNumber;
    uint32_t dataLength; // 0xFFFFFFFF: not stated in the header
    uint32_t referredCount;
    uint8_t segmentType;
    uint8_t pageAssociationLong;
    uint16_t deferredNonRetain;
    NeldHandle referredSegments; // referredCount 32-bit segment numbers, or 0
};

// The state of one page, the image's or the mask's.
struct JBIG2PageState {
    uint32_t rowBytes; // stride of the page buffer
    uint32_t width;
    uint32_t height; // 0 while a striped page's height is unknown
    uint32_t xResolution;
    uint32_t yResolution;
    uint8_t pageFlags;
    uint8_t headerPending; // a header was read and its data not yet consumed
    CSD* inputSymbols;     // input of the symbol dictionary segment being decoded
};

struct Jbig2State {
    uint32_t jbig2Selector;
    uint32_t jbig2RowOffset; // added to every composed row; set by end-of-stripe segments
    JBIG2PageState jbig2ImagePage;
    JBIG2PageState jbig2MaskPage;
    JBIG2PageState* jbig2ActivePage;
    NeldHandle jbig2ImageBuffer;
    NeldHandle jbig2MaskBuffer;
    uint8_t* jbig2LockedPage; // the locked page buffer of jbig2Selector, or null
    JBIG2SegmentHeader jbig2Header;
    SPHash* symbolDictionaries; // segment number -> CSD
    HostIO* jbig2Substream;
    HostIO* jbig2Decoder;
    // Generic region segment being decoded.
    uint32_t jbig2GenericWidth;
    uint32_t jbig2GenericX; // used as signed
    uint32_t jbig2GenericY; // used as signed
    uint8_t jbig2GenericMmr;
    uint8_t jbig2ImageDecoded; // the image page was decoded in this section
    // Text region segment being decoded.
    uint16_t jbig2TextFlags;
    uint32_t jbig2TextInstanceCount;
    uint32_t jbig2TextDictionaryCount;
    uint32_t jbig2TextSymbolCount;
    NeldHandle jbig2TextDictionaries; // CSD* per referred dictionary; holds no references
    NeldHandle jbig2InstanceBuffer;
    JBIG2SymbolInstance* jbig2Instances;
};
