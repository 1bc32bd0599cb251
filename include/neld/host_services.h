/* The services the filter takes from the host process. libneld.so leaves these undefined;
 * they are resolved from the process that loads it. */
#ifndef NELD_HOST_SERVICES_H
#define NELD_HOST_SERVICES_H

#include "neld/types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct HostIO;

/* Memory handles. Blocks arrive unzeroed; 0 means no memory. */
NeldHandle SYSNativeAlloc(uint32_t size);
void* SYSNativeLock(NeldHandle handle);
void SYSNativeUnlock(NeldHandle handle);
void SYSNativeFree(NeldHandle handle);

/* Hash tables keyed by 32-bit numbers. The values are not owned by the table. */
typedef struct SPHash SPHash;
SPHash* SPHashCreate(int32_t kind);
int32_t SPHashAddReferenceByLong(SPHash* table, uint32_t key, void* value);
int32_t SPHashContainsLongKey(SPHash* table, uint32_t key);
int32_t SPHashGetByLong(SPHash* table, uint32_t key, void** value);
void SPHashResetIterator(SPHash* table);
/* Returns 0 while it delivers a value. */
int32_t SPHashNext(SPHash* table, void* key, void** value);
void SPHashDestroy(SPHash* table);

enum { BailOutNoDictionaryMemory = 30, BailOutDictionaryUnheld = 147 };

/* Does not return. */
__attribute__((noreturn)) void UTBailOutEx(int32_t code, int32_t arg1, int32_t arg2);

/* Makes a fresh host stream; used for the JPEG 2000 library's own streams. */
int32_t IOCreate(struct HostIO** stream, int32_t kind, void* scratch, int32_t flags);

#ifdef __cplusplus
}
#endif

#endif
