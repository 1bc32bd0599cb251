/* The filter's entry points, as a host finds them through VwGetRtns. */
#ifndef NELD_ENTRY_H
#define NELD_ENTRY_H

#include "neld/descriptor.h"
#include "neld/host_io.h"
#include "neld/output.h"
#include "neld/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The instance record is opaque to hosts. */
typedef struct FilterProc FilterProc;

/* FilterProc is an incomplete type for hosts, so they cannot apply sizeof to it; any size they
   need has to come from a constant such as these. */
enum { SaveDataSize = 8, SectionDataSize = 36, PerStreamSize = 1472, FilterProcSize = 2688 };

/* Each of these types has to match the exported function of the same name exactly, because a call
   through a pointer of another function type is undefined behaviour. */
typedef NeldStatus (*VwStreamOpenFn)(HostIO* stream, uint32_t fileKind, uint64_t hostValue,
                                     FileInfo* fileInfo, FilterProc* proc);
/* The section, read, tell, seek and close types are identical, so the compiler accepts one of
   these functions in another's slot. Only the order in the table keeps them apart. */
typedef NeldStatus (*VwStreamSectionFn)(HostIO* stream, FilterProc* proc);
typedef NeldStatus (*VwStreamReadFn)(HostIO* stream, FilterProc* proc);
typedef NeldStatus (*VwStreamTellFn)(HostIO* stream, FilterProc* proc);
typedef NeldStatus (*VwStreamSeekFn)(HostIO* stream, FilterProc* proc);
/* Takes no FilterProc, so a call needs no instance. */
typedef uint16_t (*VwGetInfoFn)(void* out, uint32_t item);
/* No length travels with dst, so the caller must provide a large enough buffer beforehand. The
   section variant has the same signature. */
typedef void (*VwGetDataFn)(void* dst, FilterProc* proc);
typedef void (*VwSetDataFn)(const void* src, FilterProc* proc);
typedef void (*VwLocalUpFn)(NeldHandle handle, NeldHandle* out, FilterProc* proc);
typedef void (*VwLocalDownFn)(NeldHandle handle, NeldHandle* out);
typedef FilterProc* (*VwAllocProcFn)(void);
typedef void (*VwFreeProcFn)(FilterProc* proc);
typedef void (*VwSetUserFn)(uint64_t value1, uint64_t value2, FilterProc* proc);
/* The routine arrives as the generic NeldRoutine and has to be cast back to its real signature
   before it is called. The ids in output.h tell which signature belongs to which number. */
typedef void (*VwSetSoRtnFn)(uint32_t id, NeldRoutine routine, FilterProc* proc);
typedef NeldStatus (*VwStreamCloseFn)(HostIO* stream, FilterProc* proc);
typedef void (*VwGetSectionDataFn)(void* dst, FilterProc* proc);
typedef void (*VwSetSectionDataFn)(const void* src, FilterProc* proc);
typedef void (*VwStreamReadRecordFn)(void);
typedef NeldStatus (*VwDoSpecialFn)(void);

enum { NeldEntrySlots = 36 };

/* The host's table; VwGetRtns fills it slot by slot according to the count it is given. */
typedef struct NeldEntryTable {
    /* The position of a member is the contract with the host, not its name: inserting, removing or
       reordering one shifts the slots after it. */
    VwStreamOpenFn streamOpen;             /* 0 */
    VwStreamSectionFn streamSection;       /* 1 */
    VwStreamReadFn streamRead;             /* 2 */
    VwStreamTellFn streamTell;             /* 3 */
    VwStreamSeekFn streamSeek;             /* 4 */
    VwGetInfoFn getInfo;                   /* 5 */
    VwGetDataFn getData;                   /* 6 */
    VwSetDataFn setData;                   /* 7 */
    VwLocalUpFn localUp;                   /* 8 */
    VwLocalDownFn localDown;               /* 9 */
    VwAllocProcFn allocProc;               /* 10 */
    VwFreeProcFn freeProc;                 /* 11 */
    VwSetUserFn setUser;                   /* 12 */
    VwSetSoRtnFn setSoRtn;                 /* 13 */
    VwStreamCloseFn streamClose;           /* 14 */
    VwGetSectionDataFn getSectionData;     /* 15 */
    VwSetSectionDataFn setSectionData;     /* 16 */
    VwStreamReadRecordFn streamReadRecord; /* 17 */
    VwDoSpecialFn doSpecial;               /* 18 */
    /* Pads the table to its full length: 19 typed slots, 0 to 18, plus these 17 make 36. A new
       typed member must take its place from this array. */
    void (*unused[17])(void);              /* 19 to 35 */
} NeldEntryTable;

/* Catches a changed slot count or stray padding at compile time. With 8-byte pointers the table is
   36 * 8 = 288 bytes. */
NELD_STATIC_ASSERT(sizeof(NeldEntryTable) == NeldEntrySlots * sizeof(void*),
                   "entry table has 36 slots");

/* count is the number of slots the host's table offers; it must hold at least 36. */
NELD_EXPORT void VwGetRtns(NeldEntryTable* table, uint32_t count);
/* The type for a pointer obtained by symbol lookup, when a host loads the library at run time. */
typedef void (*VwGetRtnsFn)(NeldEntryTable* table, uint32_t count);

NELD_EXPORT NeldStatus VwStreamOpen(HostIO* stream, uint32_t fileKind, uint64_t hostValue,
                                    FileInfo* fileInfo, FilterProc* proc);
NELD_EXPORT NeldStatus VwStreamSection(HostIO* stream, FilterProc* proc);
NELD_EXPORT NeldStatus VwStreamRead(HostIO* stream, FilterProc* proc);
NELD_EXPORT NeldStatus VwStreamTell(HostIO* stream, FilterProc* proc);
NELD_EXPORT NeldStatus VwStreamSeek(HostIO* stream, FilterProc* proc);
NELD_EXPORT NeldStatus VwStreamClose(HostIO* stream, FilterProc* proc);
NELD_EXPORT uint16_t VwGetInfo(void* out, uint32_t item);
NELD_EXPORT void VwGetData(void* dst, FilterProc* proc);
NELD_EXPORT void VwSetData(const void* src, FilterProc* proc);
NELD_EXPORT void VwGetSectionData(void* dst, FilterProc* proc);
NELD_EXPORT void VwSetSectionData(const void* src, FilterProc* proc);
NELD_EXPORT void VwLocalUp(NeldHandle handle, NeldHandle* out, FilterProc* proc);
NELD_EXPORT void VwLocalDown(NeldHandle handle, NeldHandle* out);
NELD_EXPORT FilterProc* VwAllocProc(void);
NELD_EXPORT void VwFreeProc(FilterProc* proc);
NELD_EXPORT void VwSetUser(uint64_t value1, uint64_t value2, FilterProc* proc);
NELD_EXPORT void VwSetSoRtn(uint32_t id, NeldRoutine routine, FilterProc* proc);
NELD_EXPORT void VwStreamReadRecord(void);
NELD_EXPORT NeldStatus VwDoSpecial(void);
NELD_EXPORT void SODummy(void);

/* Exported data. */
NELD_EXPORT extern const uint8_t neld_id_name[36];
/* Both the pointer and the characters are const. The explicit extern matters in C++, where a const
   object at namespace scope would otherwise have internal linkage. */
NELD_EXPORT extern const char* const version;

#ifdef __cplusplus
}
#endif

#endif
