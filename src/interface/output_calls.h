// Calls to the host's output routines. Each loads its entry and the two user values from the
// record at the moment of the call, and passes the user values last.
#pragma once

#include "interface/filter_proc.h"
#include "interface/routine_table.h"

#include <type_traits>

namespace neld {

// An entry the host left empty or at the dummy is not called: the dummy takes nothing and
// returns nothing, so a call through a routine's own type would be undefined and a break
// answer read from it would be garbage. Such a break answers 0, go on.
template <typename Fn, typename... Args>
int32_t CallRoutine(const FilterProc* proc, uint16_t id, Args... args) {
    const NeldRoutine routine = proc->routines[*RoutineEntry(id)];
    if (routine == nullptr || routine == &SODummy) {
        return 0;
    }
    const auto fn = reinterpret_cast<Fn>(routine);
    if constexpr (std::is_void_v<decltype(fn(args..., proc->userValue1, proc->userValue2))>) {
        fn(args..., proc->userValue1, proc->userValue2);
        return 0;
    } else {
        return fn(args..., proc->userValue1, proc->userValue2);
    }
}

// True when the host asked to stop delivering rows (only meaningful after BreakRow).
inline bool OutBreak(const FilterProc* proc, int32_t kind) {
    return static_cast<uint16_t>(CallRoutine<OutBreakFn>(proc, RoutineOutBreak, kind, 0)) == 1;
}

inline void OutSectionType(const FilterProc* proc, int32_t kind) {
    CallRoutine<OutSectionTypeFn>(proc, RoutineOutSectionType, kind, 0, 0);
}

inline void OutReportError(const FilterProc* proc, int32_t status) {
    CallRoutine<OutReportErrorFn>(proc, RoutineOutReportError, status);
}

inline void OutBitmapHeader(const FilterProc* proc, const BitmapHeader* header) {
    CallRoutine<OutBitmapHeaderFn>(proc, RoutineOutBitmapHeader, header);
}

inline void OutPaletteBegin(const FilterProc* proc) {
    CallRoutine<OutPaletteBeginFn>(proc, RoutineOutPaletteBegin);
}

// Components travel as sign-extended bytes: 255 arrives as -1.
inline void OutPaletteEntry(const FilterProc* proc, uint8_t red, uint8_t green, uint8_t blue) {
    CallRoutine<OutPaletteEntryFn>(proc, RoutineOutPaletteEntry, int32_t{static_cast<int8_t>(red)},
                                   int32_t{static_cast<int8_t>(green)},
                                   int32_t{static_cast<int8_t>(blue)});
}

inline void OutPaletteEnd(const FilterProc* proc) {
    CallRoutine<OutPaletteEndFn>(proc, RoutineOutPaletteEnd);
}

inline void OutScanLine(const FilterProc* proc, const uint8_t* row) {
    CallRoutine<OutScanLineFn>(proc, RoutineOutScanLine, row);
}

inline void OutScanLineMasked(const FilterProc* proc, const uint8_t* row, const uint8_t* mask,
                              int32_t form) {
    CallRoutine<OutScanLineMaskedFn>(proc, RoutineOutScanLineMasked, row, mask, form);
}

} // namespace neld
