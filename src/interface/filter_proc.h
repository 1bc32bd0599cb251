// The instance record: one per open stream, allocated from the host and handed back on
// every call. Its regions and their offsets are fixed, because hosts size the record, the save
// data and the per-stream part from the filter's information items.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jbig2/jbig2_state.h"
#include "jpx/jpx_state.h"
#include "neld/descriptor.h"
#include "neld/entry.h"
#include "neld/output.h"

// Saved by the host between reads to resume a section.
struct SaveData {
    uint32_t rowsDelivered;
    uint32_t savedDataOffset; // byte offset of the next raw row, computed by VwStreamTell
};
static_assert(sizeof(SaveData) == SaveDataSize);

// The output format chosen by the section set-up.
struct SectionData {
    uint16_t outputKind;
    uint16_t maskMode;
    uint32_t colorKey;
    uint16_t transparentIndex;
    uint16_t outBitsPerPixel;
    uint32_t srcRowBytes;
    uint32_t outRowBytes; // a multiple of 4
    uint32_t maskRowBytes;
    uint32_t maskBytes;
    uint32_t headerWord8;
    uint32_t headerWord9;
};
static_assert(sizeof(SectionData) == SectionDataSize);

// Row and mask buffers of the image stream; each address is the locked address of the handle
// beside it.
struct ImageState {
    NeldHandle srcRowBuffer;
    uint8_t* srcRow;
    NeldHandle maskBuffer; // the whole mask, locked from the set-up to the close
    uint8_t* maskData;
    NeldHandle outRowBuffer;
    uint8_t* outRow;
    NeldHandle maskRowBuffer;
    uint8_t* maskRow;
    uint8_t* scaledImage; // the whole image kept while image and mask sizes differ
    uint32_t sourceRow;   // next row to take from a decoded JBIG2 or JPX image
};

// Everything the decoders and the image stream keep between calls.
struct WorkingState {
    ImageState image;
    JpxState jpx;
    Jbig2State jbig2;
};

constexpr std::size_t WorkingStateSize = 796;

struct FilterProc {
    SaveData save;
    SectionData section;
    DescriptorA descA;
    uint16_t invertFlag; // non-zero inverts a JBIG2 image
    uint16_t rescalePending;
    WorkingState work;
    uint8_t workSpare[WorkingStateSize - 4 - sizeof(WorkingState)];
    DescriptorB descB;
    NeldRoutine routines[NeldRoutineCount];
    uint64_t userValue1;
    uint64_t userValue2;
    NeldHandle ownHandle;
    uint8_t reserved[8];
};

static_assert(offsetof(FilterProc, section) == 8);
static_assert(offsetof(FilterProc, descA) == 44);
static_assert(offsetof(FilterProc, invertFlag) == 500);
static_assert(offsetof(FilterProc, descB) == 500 + WorkingStateSize);
static_assert(offsetof(FilterProc, routines) == PerStreamSize);
static_assert(offsetof(FilterProc, userValue1) == PerStreamSize + 8 * NeldRoutineCount);
static_assert(offsetof(FilterProc, ownHandle) == 2672);
static_assert(sizeof(FilterProc) == FilterProcSize);
