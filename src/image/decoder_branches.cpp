// The JBIG2 and JPX branches before their decoders are linked in: such images are refused at
// the section set-up with 9, so the reader's branches are never reached.
#include "image/decoder_branches.h"

namespace neld {

void PrepareJbig2Image(HostIO* stream, FilterProc* proc) {
    // The status is not examined: a host without an answer leaves the image as it is.
    stream->getInfo(stream, InfoJbig2Invert, &proc->invertFlag);
}

void PrepareJpxImage(HostIO* /*stream*/, FilterProc* /*proc*/) {}

NeldStatus SetUpJbig2Image(HostIO* /*stream*/, FilterProc* /*proc*/) {
    return NeldErrData;
}
NeldStatus SetUpJpxImage(HostIO* /*stream*/, FilterProc* /*proc*/) {
    return NeldErrData;
}

NeldStatus ObtainJbig2Mask(HostIO* /*stream*/, FilterProc* /*proc*/) {
    return NeldErrData;
}
NeldStatus ObtainJpxMask(HostIO* /*stream*/, FilterProc* /*proc*/) {
    return NeldErrData;
}

void FillJbig2Header(const FilterProc* /*proc*/, BitmapHeader* /*header*/) {}
void FillJpxHeader(const FilterProc* /*proc*/, BitmapHeader* /*header*/) {}

NeldStatus DecodeJbig2Image(HostIO* /*stream*/, FilterProc* /*proc*/) {
    return NeldErrData;
}
NeldStatus DecodeJpxImage(FilterProc* /*proc*/) {
    return NeldErrData;
}
NeldStatus RelockJpxAlpha(FilterProc* /*proc*/) {
    return NeldOk;
}

void TakeJbig2Row(FilterProc* /*proc*/) {}
void TakeJpxRow(FilterProc* /*proc*/) {}

bool HasJpxAlpha(const FilterProc* /*proc*/) {
    return false;
}
void TakeJpxAlphaRow(FilterProc* /*proc*/) {}

} // namespace neld
