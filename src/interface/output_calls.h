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

// True when the host asked to stop delivering rows (only meaningful after BreakRow).
inline bool OutBreak(const FilterProc* proc, int32_t kind) {
    int32_t result =
        Routine<OutBreakFn>(proc, RoutineOutBreak)(kind, 0, proc->userValue1, proc->userValue2);
    return static_cast<uint16_t>(result) == 1;
}

inline void OutSectionType(const FilterProc* proc, int32_t kind) {
    Routine<OutSectionTypeFn>(proc, RoutineOutSectionType)(kind, 0, 0, proc->userValue1,
                                                           proc->userValue2);
}

inline void OutReportError(const FilterProc* proc, int32_t status) {
    Routine<OutReportErrorFn>(proc, RoutineOutReportError)(status, proc->userValue1,
                                                           proc->userValue2);
}

inline void OutBitmapHeader(const FilterProc* proc, const BitmapHeader* header) {
    Routine<OutBitmapHeaderFn>(proc, RoutineOutBitmapHeader)(header, proc->userValue1,
                                                             proc->userValue2);
}

inline void OutPaletteBegin(const FilterProc* proc) {
    Routine<OutPaletteBeginFn>(proc, RoutineOutPaletteBegin)(proc->userValue1, proc->userValue2);
}

// Components travel as sign-extended bytes: 255 arrives as -1.
inline void OutPaletteEntry(const FilterProc* proc, uint8_t red, uint8_t green, uint8_t blue) {
    Routine<OutPaletteEntryFn>(proc, RoutineOutPaletteEntry)(
        static_cast<int8_t>(red), static_cast<int8_t>(green), static_cast<int8_t>(blue),
        proc->userValue1, proc->userValue2);
}

inline void OutPaletteEnd(const FilterProc* proc) {
    Routine<OutPaletteEndFn>(proc, RoutineOutPaletteEnd)(proc->userValue1, proc->userValue2);
}

inline void OutScanLine(const FilterProc* proc, const uint8_t* row) {
    Routine<OutScanLineFn>(proc, RoutineOutScanLine)(row, proc->userValue1, proc->userValue2);
}

inline void OutScanLineMasked(const FilterProc* proc, const uint8_t* row, const uint8_t* mask,
                              int32_t form) {
    Routine<OutScanLineMaskedFn>(proc, RoutineOutScanLineMasked)(row, mask, form, proc->userValue1,
                                                                 proc->userValue2);
}

} // namespace neld
