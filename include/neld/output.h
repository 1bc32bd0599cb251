/* The host's output routines: their ids, their signatures and the bitmap header they receive. */
#ifndef NELD_OUTPUT_H
#define NELD_OUTPUT_H

#include "neld/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Any routine, as stored in the instance's routine table. */
typedef void (*NeldRoutine)(void);

enum { NeldRoutineCount = 148 };

/* Routine ids, as a host passes them to VwSetSoRtn, of the routines the filter calls. */
enum {
    RoutineOutBreak = 5,
    RoutineOutSectionType = 18,
    RoutineOutReportError = 20,
    RoutineOutBitmapHeader = 26,
    RoutineOutPaletteBegin = 27,
    RoutineOutPaletteEntry = 28,
    RoutineOutPaletteEnd = 29,
    RoutineOutScanLine = 30,
    RoutineOutScanLineMasked = 109
};

/* Break kinds passed to OutBreak. */
enum { BreakSectionEnd = 2, BreakRow = 8 };

/* The only section kind the filter announces. */
enum { SectionKindBitmap = 4 };

/* Mask forms passed to OutScanLineMasked. */
enum { MaskFormPaired = 1 };

typedef int32_t (*OutBreakFn)(int32_t kind, int32_t zero, uint64_t user1, uint64_t user2);
typedef void (*OutSectionTypeFn)(int32_t kind, int32_t zero1, int32_t zero2, uint64_t user1,
                                 uint64_t user2);
typedef void (*OutReportErrorFn)(int32_t status, uint64_t user1, uint64_t user2);
struct BitmapHeader;
typedef void (*OutBitmapHeaderFn)(const struct BitmapHeader* header, uint64_t user1,
                                  uint64_t user2);
typedef void (*OutPaletteBeginFn)(uint64_t user1, uint64_t user2);
/* Each component is an 8-bit value sign-extended: 255 arrives as -1. */
typedef void (*OutPaletteEntryFn)(int32_t red, int32_t green, int32_t blue, uint64_t user1,
                                  uint64_t user2);
typedef void (*OutPaletteEndFn)(uint64_t user1, uint64_t user2);
typedef void (*OutScanLineFn)(const uint8_t* row, uint64_t user1, uint64_t user2);
typedef void (*OutScanLineMaskedFn)(const uint8_t* row, const uint8_t* mask, int32_t form,
                                    uint64_t user1, uint64_t user2);

/* Bitmap kinds and their flag bits. */
enum {
    BitmapKindGray = 2,
    BitmapKindBilevel = 4,
    BitmapKindIndexed = 8,
    BitmapKindRgb = 16,
    BitmapKindGrayAlt = 66,
    BitmapFlag80 = 0x80,
    BitmapFlag100 = 0x100,
    BitmapFlag200 = 0x200
};

/* Mask modes. */
enum {
    MaskModeNone = 0,
    MaskModeRows = 1,
    MaskModeColorKey = 8,
    MaskModeTransparentIndex = 16,
    MaskModeRowsInverted = 0x1001
};

/* Delivered once per section through OutBitmapHeader: thirteen u32 fields. */
typedef struct BitmapHeader {
    uint32_t headerSize; /* 52 */
    uint32_t bitmapKind;
    uint32_t bitmapWidth;
    uint32_t bitmapHeight;
    uint32_t rowWidth;
    uint32_t planeCount;
    uint32_t bitsPerPixel;
    uint32_t headerVariant;
    uint32_t headerWord8;
    uint32_t headerWord9;
    uint32_t bitmapMaskMode;
    uint32_t bitmapColorKey;
    uint32_t bitmapTransparentIndex;
} BitmapHeader;

NELD_STATIC_ASSERT(sizeof(BitmapHeader) == 52, "bitmap header is 52 bytes");
NELD_ASSERT_OFFSET(BitmapHeader, headerSize, 0);
NELD_ASSERT_OFFSET(BitmapHeader, bitmapKind, 4);
NELD_ASSERT_OFFSET(BitmapHeader, bitmapWidth, 8);
NELD_ASSERT_OFFSET(BitmapHeader, bitmapHeight, 12);
NELD_ASSERT_OFFSET(BitmapHeader, rowWidth, 16);
NELD_ASSERT_OFFSET(BitmapHeader, planeCount, 20);
NELD_ASSERT_OFFSET(BitmapHeader, bitsPerPixel, 24);
NELD_ASSERT_OFFSET(BitmapHeader, headerVariant, 28);
NELD_ASSERT_OFFSET(BitmapHeader, headerWord8, 32);
NELD_ASSERT_OFFSET(BitmapHeader, headerWord9, 36);
NELD_ASSERT_OFFSET(BitmapHeader, bitmapMaskMode, 40);
NELD_ASSERT_OFFSET(BitmapHeader, bitmapColorKey, 44);
NELD_ASSERT_OFFSET(BitmapHeader, bitmapTransparentIndex, 48);

#ifdef __cplusplus
}
#endif

#endif
