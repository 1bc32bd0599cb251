// Calls to the host's output routines. Each loads its entry and the two user values from the
// record at the moment of the call, and passes the user values last.
#pragma once

#include "interface/filter_proc.h"
#include "interface/routine_table.h"

namespace neld {

template <typename Fn>
Fn Routine(const FilterProc* proc, uint16_t id) {
    return reinterpret_cast<Fn>(proc->routines[*RoutineEntry(id)]);
}

// An entry the host left empty or at the dummy is not called: the dummy takes nothing and
// returns nothing, so a call through a routine's own type would be undefined and a break
// answer read from it would be garbage. Such a break answers 0, go on.
inline bool Installed(const FilterProc* proc, uint16_t id) {
    const NeldRoutine routine = proc->routines[*RoutineEntry(id)];
    return routine != nullptr && routine != &SODummy;
}

// True when the host asked to stop delivering rows (only meaningful after BreakRow).
inline bool OutBreak(const FilterProc* proc, int32_t kind) {
    if (!Installed(proc, RoutineOutBreak)) {
        return false;
    }
    int32_t result =
        Routine<OutBreakFn>(proc, RoutineOutBreak)(kind, 0, proc->userValue1, proc->userValue2);
    return static_cast<uint16_t>(result) == 1;
}

inline void OutSectionType(const FilterProc* proc, int32_t kind) {
    if (!Installed(proc, RoutineOutSectionType)) {
        return;
    }
    Routine<OutSectionTypeFn>(proc, RoutineOutSectionType)(kind, 0, 0, proc->userValue1,
                                                           proc->userValue2);
}

inline void OutReportError(const FilterProc* proc, int32_t status) {
    if (!Installed(proc, RoutineOutReportError)) {
        return;
    }
    Routine<OutReportErrorFn>(proc, RoutineOutReportError)(status, proc->userValue1,
                                                           proc->userValue2);
}

inline void OutBitmapHeader(const FilterProc* proc, const BitmapHeader* header) {
    if (!Installed(proc, RoutineOutBitmapHeader)) {
        return;
    }
    Routine<OutBitmapHeaderFn>(proc, RoutineOutBitmapHeader)(header, proc->userValue1,
                                                             proc->userValue2);
}

inline void OutPaletteBegin(const FilterProc* proc) {
    if (!Installed(proc, RoutineOutPaletteBegin)) {
        return;
    }
    Routine<OutPaletteBeginFn>(proc, RoutineOutPaletteBegin)(proc->userValue1, proc->userValue2);
}

// Components travel as sign-extended bytes: 255 arrives as -1.
inline void OutPaletteEntry(const FilterProc* proc, uint8_t red, uint8_t green, uint8_t blue) {
    if (!Installed(proc, RoutineOutPaletteEntry)) {
        return;
    }
    Routine<OutPaletteEntryFn>(proc, RoutineOutPaletteEntry)(
        static_cast<int8_t>(red), static_cast<int8_t>(green), static_cast<int8_t>(blue),
        proc->userValue1, proc->userValue2);
}

inline void OutPaletteEnd(const FilterProc* proc) {
    if (!Installed(proc, RoutineOutPaletteEnd)) {
        return;
    }
    Routine<OutPaletteEndFn>(proc, RoutineOutPaletteEnd)(proc->userValue1, proc->userValue2);
}

inline void OutScanLine(const FilterProc* proc, const uint8_t* row) {
    if (!Installed(proc, RoutineOutScanLine)) {
        return;
    }
    Routine<OutScanLineFn>(proc, RoutineOutScanLine)(row, proc->userValue1, proc->userValue2);
}

inline void OutScanLineMasked(const FilterProc* proc, const uint8_t* row, const uint8_t* mask,
                              int32_t form) {
    if (!Installed(proc, RoutineOutScanLineMasked)) {
        return;
    }
    Routine<OutScanLineMaskedFn>(proc, RoutineOutScanLineMasked)(row, mask, form, proc->userValue1,
                                                                 proc->userValue2);
}

} // namespace neld
