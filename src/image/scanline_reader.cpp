// Scanline reader: delivers the section's rows.
#include "interface/filter_proc.h"

extern "C" NeldStatus VwStreamRead(HostIO* /*stream*/, FilterProc* /*proc*/) {
    return NeldErrData; // not built yet
}
