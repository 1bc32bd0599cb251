/* Basic types shared by the filter and its hosts. */
#ifndef NELD_TYPES_H
#define NELD_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define NELD_EXTERN_C extern "C"
#define NELD_STATIC_ASSERT static_assert
#else
#define NELD_EXTERN_C
#define NELD_STATIC_ASSERT _Static_assert
#endif

/* Pins a field of a shared layout to its byte offset. */
#define NELD_ASSERT_OFFSET(type, field, offset)                                                    \
    NELD_STATIC_ASSERT(offsetof(type, field) == (offset), #type "." #field " offset")

/* Marks the functions and data that libneld.so exports. */
#define NELD_EXPORT __attribute__((visibility("default")))

/* A host memory handle. Its value is the block's address; locking returns that address. */
typedef uint64_t NeldHandle;

/* Fields of the descriptor blocks, which the instance record holds at an offset of 4 modulo 8:
 * their 64-bit members are only 4-byte aligned. */
typedef double NeldF64 __attribute__((aligned(4)));
typedef uint64_t NeldU64 __attribute__((aligned(4)));

/* Statuses are 16-bit; callers look at the low 16 bits only. */
typedef uint16_t NeldStatus;

enum {
    NeldOk = 0,
    NeldErrData = 9,        /* data that cannot be read or decoded, a refused kind */
    NeldErrMemory = 13,     /* no memory, or rows of zero bytes */
    NeldErrArgument = 15,   /* unknown selector, unsupported depth, missing pointer */
    NeldErrLock = 18,       /* a handle could not be locked; empty symbol dictionary */
    NeldEndOfData = 0xFFF7, /* end of a part, as the host's read reports it */
    NeldErrUnsupported = 0xFFFF,
    NeldErrNoList = 0xFFFD,
    NeldErrNoSeek = 0xFFF6
};

#endif
