// Handlers of the segment dispatcher. Each is entered with the segment's header pending in
// jbig2Header and the stream at the segment's first data byte; on success it leaves the stream
// at the next header with nothing pending.
#pragma once

#include "interface/filter_proc.h"

namespace neld {

NeldStatus JBIG2HandleGenericRegion(HostIO* io, FilterProc* proc);
NeldStatus JBIG2HandleSymbolDictionary(HostIO* io, FilterProc* proc);
NeldStatus JBIG2HandleTextRegion(HostIO* io, FilterProc* proc);

// Frees the text region's instance buffer and dictionary list, those that exist.
void JBIG2ReleaseTextRegion(FilterProc* proc);

} // namespace neld
