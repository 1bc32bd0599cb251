/* The JPEG 2000 and JBIG2 decoders' entry points, exported beside the stream entry points.
 * Each works on its own region of the instance record; selector is SelectImage, or
 * SelectMask (JPEG 2000) or SelectJbig2Mask (JBIG2) for the mask. */
#ifndef NELD_DECODERS_H
#define NELD_DECODERS_H

#include "neld/entry.h"
#include "neld/host_io.h"
#include "neld/types.h"

#ifdef __cplusplus
extern "C" {
#endif

NELD_EXPORT NeldStatus JPXVwStreamSectionFunc(HostIO* io, uint32_t selector, FilterProc* proc);
NELD_EXPORT NeldStatus JPXVwStreamReadFunc(HostIO* io, uint32_t selector, FilterProc* proc);
NELD_EXPORT NeldStatus JPXVwStreamCloseFunc(HostIO* io, FilterProc* proc);
NELD_EXPORT NeldStatus JPXVwStreamSeekFunc(HostIO* io, FilterProc* proc);
NELD_EXPORT NeldStatus JPXVwStreamTellFunc(HostIO* io, FilterProc* proc);

NELD_EXPORT NeldStatus JBIG2VwStreamSectionFunc(HostIO* io, uint32_t selector, FilterProc* proc);
NELD_EXPORT NeldStatus JBIG2VwStreamReadFunc(HostIO* io, uint32_t selector, FilterProc* proc);
NELD_EXPORT NeldStatus JBIG2VwStreamCloseFunc(HostIO* io, FilterProc* proc);
NELD_EXPORT NeldStatus JBIG2VwStreamSeekFunc(HostIO* io, FilterProc* proc);
NELD_EXPORT NeldStatus JBIG2VwStreamTellFunc(HostIO* io, FilterProc* proc);

#ifdef __cplusplus
}
#endif

#endif
