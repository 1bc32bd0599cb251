// Allocation of the instance record and the entry points that only copy data in or out of it.
#include <cstring>

#include "interface/filter_proc.h"
#include "neld/host_services.h"

extern "C" {

// Keeps each stream's record in one host block, locked from allocation until VwFreeProc so that
// its address holds between calls. The other functions copy user values, save data or section data
// in or out.
FilterProc* VwAllocProc(void) {
    NeldHandle handle = SYSNativeAlloc(sizeof(FilterProc));
    if (handle == 0) {
        return nullptr;
    }
    auto* proc = static_cast<FilterProc*>(SYSNativeLock(handle));
    if (proc == nullptr) {
        SYSNativeFree(handle);
        return nullptr;
    }
    // Must precede storing ownHandle; zeroed routine entries count as empty, so CallRoutine skips
    // them.
    std::memset(proc, 0, sizeof(FilterProc));
    proc->ownHandle = handle;
    return proc;
}

void VwFreeProc(FilterProc* proc) {
    // Copied out first because the record lies inside the block being released.
    NeldHandle handle = proc->ownHandle;
    if (handle != 0) {
        SYSNativeUnlock(handle);
        SYSNativeFree(handle);
    }
}

void VwSetUser(uint64_t value1, uint64_t value2, FilterProc* proc) {
    proc->userValue1 = value1;
    proc->userValue2 = value2;
}

void VwGetData(void* dst, FilterProc* proc) {
    std::memcpy(dst, &proc->save, sizeof(SaveData));
}

void VwSetData(const void* src, FilterProc* proc) {
    // A restored rowsDelivered of 0 makes the next VwStreamRead decode a JBIG2 or JPX image whole.
    std::memcpy(&proc->save, src, sizeof(SaveData));
}

void VwGetSectionData(void* dst, FilterProc* proc) {
    std::memcpy(dst, &proc->section, sizeof(SectionData));
}

void VwSetSectionData(const void* src, FilterProc* proc) {
    std::memcpy(&proc->section, src, sizeof(SectionData));
}

} // extern "C"
