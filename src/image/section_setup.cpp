// Section set-up: reads the descriptors and chooses the output format.
#include "interface/filter_proc.h"

extern "C" NeldStatus VwStreamSection(HostIO* /*stream*/, FilterProc* /*proc*/) {
    return NeldErrData; // not built yet
}
