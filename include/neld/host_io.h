/* The host's stream object and the numbers that travel through it. */
#ifndef NELD_HOST_IO_H
#define NELD_HOST_IO_H

#include "neld/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HostIO HostIO;

/* A host stream is a table of operations; a host keeps its own state after the table.
 * Entries 0 to 5 take the stream itself first. openDerived is called through the table of the
 * parent: *stream holds the parent on input and receives the new stream. */
struct HostIO {
    int32_t (*close)(HostIO* self);
    /* *count holds a read selector on input and the bytes delivered on output. Returns 0,
     * NeldEndOfData at the end of the part, or another non-zero failure. */
    int32_t (*read)(HostIO* self, void* buffer, uint32_t size, uint32_t* count);
    void (*reserved2)(void);
    int32_t (*seek)(HostIO* self, uint32_t origin, int32_t offset);
    int32_t (*tell)(HostIO* self, uint32_t* position);
    int32_t (*getInfo)(HostIO* self, uint32_t item, void* out);
    int32_t (*openDerived)(HostIO** stream, uint32_t kind, void* params, uint32_t flags);
};

NELD_STATIC_ASSERT(sizeof(struct HostIO) == 56, "HostIO operation table has 7 entries");
NELD_ASSERT_OFFSET(struct HostIO, read, 8);
NELD_ASSERT_OFFSET(struct HostIO, seek, 24);
NELD_ASSERT_OFFSET(struct HostIO, openDerived, 48);

/* Read selectors: the part of the stream a read delivers. */
enum {
    SelectDescriptorA = 4097,
    SelectMask = 4098,
    SelectImage = 4099,
    SelectJbig2Mask = 4103,
    SelectDescriptorB = 4106
};

/* Seek origins. */
enum {
    SeekStart = 0,
    SeekCurrent = 1,
    SeekEnd = 2,
    SeekImageData = 0x5001 /* from the first byte of the image data */
};

/* Information items asked through getInfo. */
enum {
    InfoJbig2Invert = 4100,    /* u16 */
    InfoJpxMaskStream = 4101,  /* HostIO* */
    InfoJpxImageStream = 4102, /* HostIO* */
    InfoJbig2MaskBegin = 4104, /* u32 scratch */
    InfoJbig2MaskEnd = 4105,   /* u32 scratch */
    InfoConvertColor = 4107    /* ColorRequest */
};

/* Kinds of derived streams. */
enum { DeriveByteRange = 8, DeriveJbig2Decoder = 19, DeriveKind23 = 23 };

/* The record exchanged with the host for each pixel of a host-converted colour space. */
typedef struct ColorRequest {
    uint32_t sample; /* set by the filter */
    uint8_t rgb[3];  /* filled in by the host */
    uint8_t reserved7;
    uint16_t sampleBits; /* bits per component, set by the filter */
    uint16_t reserved10;
} ColorRequest;

NELD_STATIC_ASSERT(sizeof(ColorRequest) == 12, "ColorRequest is 12 bytes");
NELD_ASSERT_OFFSET(ColorRequest, rgb, 4);
NELD_ASSERT_OFFSET(ColorRequest, sampleBits, 8);

#ifdef __cplusplus
}
#endif

#endif
