/* The two descriptor blocks a host serves before the image data, and the file-information
 * record of the open call. Integers are little-endian; reserved bytes are the host's. */
#ifndef NELD_DESCRIPTOR_H
#define NELD_DESCRIPTOR_H

#include "neld/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Colour-space families. */
enum {
    FamilyRgb = 257,
    FamilyGray = 258,
    FamilyCmyk = 259,
    FamilyCalRgb = 260,
    FamilyCalGray = 261,
    FamilyLab = 262,
    FamilyIccBased = 263,
    FamilyHostConverted = 264,
    FamilyHostConvertedAlt = 265,
    FamilyIndexed = 266
};

/* Encodings of the image and the mask data; every other value is raw samples. */
enum { EncodingJbig2 = 4, EncodingJpx = 5, EncodingRaw3 = 3, EncodingRaw6 = 6 };

/* Mask kinds. */
enum { MaskKindSoft = 17, MaskKindColorKey = 18, MaskKindImage = 19 };

/* The parameters of a calibrated or Lab colour space, 18 doubles. For Lab, `range`
 * (amin, amax, bmin, bmax) shares its storage with `gamma` and the first matrix element. */
typedef struct ColourParams {
    NeldF64 whitePoint[3];
    NeldF64 blackPoint[3];
    union {
        struct {
            NeldF64 gamma[3];
            NeldF64 matrix[9];
        } cal;
        struct {
            NeldF64 range[4];
            NeldF64 unused[8];
        } lab;
    } u;
} ColourParams;

NELD_STATIC_ASSERT(sizeof(ColourParams) == 144, "ColourParams is 18 doubles");
NELD_ASSERT_OFFSET(ColourParams, u.cal.gamma, 48);
NELD_ASSERT_OFFSET(ColourParams, u.cal.matrix, 72);
NELD_ASSERT_OFFSET(ColourParams, u.lab.range, 48);

typedef struct IndexedParams {
    NeldU64 baseColorSpace; /* handle of a ColorSpaceInfo */
    uint8_t reserved8[8];
    uint16_t entryCount;
    uint8_t reserved18[14];
    NeldU64 lookupHandle; /* 1: the table is in lookupInline; 0 refuses the image */
    uint8_t reserved40[4];
    uint8_t lookupInline[100];
} IndexedParams;

NELD_STATIC_ASSERT(sizeof(IndexedParams) == 144, "indexed params fill the params area");
NELD_ASSERT_OFFSET(IndexedParams, entryCount, 16);
NELD_ASSERT_OFFSET(IndexedParams, lookupHandle, 32);
NELD_ASSERT_OFFSET(IndexedParams, lookupInline, 44);

typedef struct ColorSpaceInfo {
    uint8_t reserved0[8];
    uint32_t family;
    uint8_t reserved12[4];
    union {
        ColourParams colour;        /* 260, 261, 262 */
        uint16_t iccComponentCount; /* 263 */
        IndexedParams indexed;      /* 266 */
        uint8_t bytes[144];
    } params;
} ColorSpaceInfo;

NELD_STATIC_ASSERT(sizeof(ColorSpaceInfo) == 160, "colour-space record is 160 bytes");
NELD_ASSERT_OFFSET(ColorSpaceInfo, family, 8);
NELD_ASSERT_OFFSET(ColorSpaceInfo, params, 16);

enum { DescriptorASize = 456, DescriptorBSize = 176 };

typedef struct DescriptorA {
    uint16_t maskKind;
    uint16_t maskEncoding;
    uint16_t imageEncoding;
    uint8_t reserved6[2];
    ColorSpaceInfo colorSpaceInfo;
    uint16_t bitsPerComponent;
    uint16_t componentCount;
    uint32_t width;
    uint32_t height;
    uint8_t reserved180[164];
    uint8_t maskBitsPerComponent;
    uint8_t maskComponentCount;
    uint8_t reserved346[2];
    uint32_t maskWidth;
    uint32_t maskHeight;
    uint16_t isImageMask;
    uint8_t reserved358[2];
    uint16_t hasDecode;
    uint16_t grayOption;
    uint16_t maskOption;
    uint8_t reserved366[2];
    uint32_t maskColor;
    uint8_t reserved372[4];
    NeldF64 decode[8]; /* pairs (Dmin, Dmax) for components 0 to 3 */
    uint8_t reserved440[8];
    uint32_t jbig2Color; /* red in bits 0-7, green 8-15, blue 16-23 */
    uint32_t stencilGray;
} DescriptorA;

NELD_STATIC_ASSERT(sizeof(DescriptorA) == DescriptorASize, "descriptor block A is 456 bytes");
NELD_ASSERT_OFFSET(DescriptorA, maskKind, 0);
NELD_ASSERT_OFFSET(DescriptorA, maskEncoding, 2);
NELD_ASSERT_OFFSET(DescriptorA, imageEncoding, 4);
NELD_ASSERT_OFFSET(DescriptorA, colorSpaceInfo, 8);
NELD_ASSERT_OFFSET(DescriptorA, bitsPerComponent, 168);
NELD_ASSERT_OFFSET(DescriptorA, componentCount, 170);
NELD_ASSERT_OFFSET(DescriptorA, width, 172);
NELD_ASSERT_OFFSET(DescriptorA, height, 176);
NELD_ASSERT_OFFSET(DescriptorA, maskBitsPerComponent, 344);
NELD_ASSERT_OFFSET(DescriptorA, maskComponentCount, 345);
NELD_ASSERT_OFFSET(DescriptorA, maskWidth, 348);
NELD_ASSERT_OFFSET(DescriptorA, maskHeight, 352);
NELD_ASSERT_OFFSET(DescriptorA, isImageMask, 356);
NELD_ASSERT_OFFSET(DescriptorA, hasDecode, 360);
NELD_ASSERT_OFFSET(DescriptorA, grayOption, 362);
NELD_ASSERT_OFFSET(DescriptorA, maskOption, 364);
NELD_ASSERT_OFFSET(DescriptorA, maskColor, 368);
NELD_ASSERT_OFFSET(DescriptorA, decode, 376);
NELD_ASSERT_OFFSET(DescriptorA, jbig2Color, 448);
NELD_ASSERT_OFFSET(DescriptorA, stencilGray, 452);

/* Kept by the filter, never interpreted. */
typedef struct DescriptorB {
    uint8_t bytes[DescriptorBSize];
} DescriptorB;

NELD_STATIC_ASSERT(sizeof(DescriptorB) == DescriptorBSize, "descriptor block B is 176 bytes");

/* File kinds the open call accepts. */
enum { FileKindNeld = 1609, FileKindJpx = 2301 };

/* Filled in by the open call. */
typedef struct FileInfo {
    uint32_t kind;         /* 4 */
    uint32_t version;      /* 0x30100 */
    uint8_t hostBytes[16]; /* the host's; not changed */
    char filterName[40];   /* NUL-terminated */
} FileInfo;

NELD_STATIC_ASSERT(sizeof(FileInfo) == 64, "file-information record");
NELD_ASSERT_OFFSET(FileInfo, version, 4);
NELD_ASSERT_OFFSET(FileInfo, hostBytes, 8);
NELD_ASSERT_OFFSET(FileInfo, filterName, 24);

#ifdef __cplusplus
}
#endif

#endif
