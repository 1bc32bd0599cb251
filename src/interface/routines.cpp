// The entry points that manage the instance's table of output routines.
#include "interface/filter_proc.h"
#include "interface/routine_table.h"

extern "C" {

// Fills table entries that have no host routine, so they hold a callable function rather than
// null.
void SODummy(void) {}

// Overwrites routines already installed, so it has to run before VwSetSoRtn.
void VwLocalUp(NeldHandle handle, NeldHandle* out, FilterProc* proc) {
    *out = handle;
    for (uint16_t entry = 0; entry < NeldRoutineCount; ++entry) {
        if (!neld::IsUnreachedEntry(entry)) {
            proc->routines[entry] = SODummy;
        }
    }
}

void VwLocalDown(NeldHandle handle, NeldHandle* out) {
    *out = handle;
}

void VwSetSoRtn(uint32_t id, NeldRoutine routine, FilterProc* proc) {
    // Id 7 lies in the range 5 to 26, which starts at entry 10, so it gives entry 12.
    std::optional<uint16_t> entry = neld::RoutineEntry(static_cast<uint16_t>(id));
    if (entry) {
        // A null routine puts the no-op back.
        proc->routines[*entry] = routine ? routine : SODummy;
    }
}

} // extern "C"
