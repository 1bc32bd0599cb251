// The JBIG2 and JPX branches of the image stream, one function per step. The section set-up,
// the announcement and the scanline reader call these; the decoders' own code lives in src/jbig2
// and src/jpx, reached through the entry points of neld/decoders.h.
#pragma once

#include "interface/filter_proc.h"

namespace neld {

// Before the row sizes: the host's answers the decoders need.
void PrepareJbig2Image(HostIO* stream, FilterProc* proc);
void PrepareJpxImage(HostIO* stream, FilterProc* proc);

// After the buffers: the decoder's own set-up of the image. 0 or the status to return.
NeldStatus SetUpJbig2Image(HostIO* stream, FilterProc* proc);
NeldStatus SetUpJpxImage(HostIO* stream, FilterProc* proc);

// The whole mask into maskData (maskBytes bytes). 0 or the status to return; the caller
// releases the row buffers on failure.
NeldStatus ObtainJbig2Mask(HostIO* stream, FilterProc* proc);
NeldStatus ObtainJpxMask(HostIO* stream, FilterProc* proc);

// Bitmap header fields that come from the decoder; the announcement sets the rest.
// JBIG2: bitmapWidth, rowWidth and bitmapHeight from the image page. JPX: fields 0 to 3 and 6
// to 12 copied from the image's JPX header.
void FillJbig2Header(const FilterProc* proc, BitmapHeader* header);
void FillJpxHeader(const FilterProc* proc, BitmapHeader* header);

// First read call of a section: the whole image. 0 or 0xFFF7 on success.
NeldStatus DecodeJbig2Image(HostIO* stream, FilterProc* proc);
NeldStatus DecodeJpxImage(FilterProc* proc);
// After DecodeJpxImage: re-locks the alpha rows; 0, or 18 when the lock failed.
NeldStatus RelockJpxAlpha(FilterProc* proc);

// Row `sourceRow` of the decoded image into srcRow (at most srcRowBytes bytes).
void TakeJbig2Row(FilterProc* proc);
void TakeJpxRow(FilterProc* proc);

// Whether the JPX image carries alpha rows, and row `rowsDelivered` of them into maskRow.
bool HasJpxAlpha(const FilterProc* proc);
void TakeJpxAlphaRow(FilterProc* proc);

} // namespace neld
