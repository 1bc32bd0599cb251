// The JPX branches before their decoder is linked in: such images are refused at the section
// set-up with 9, so the reader's branches are never reached. The JBIG2 ones are in src/jbig2.
#include "image/decoder_branches.h"

namespace neld {

void PrepareJpxImage(HostIO* /*stream*/, FilterProc* /*proc*/) {}

NeldStatus SetUpJpxImage(HostIO* /*stream*/, FilterProc* /*proc*/) {
    return NeldErrData;
}

NeldStatus ObtainJpxMask(HostIO* /*stream*/, FilterProc* /*proc*/) {
    return NeldErrData;
}

void FillJpxHeader(const FilterProc* /*proc*/, BitmapHeader* /*header*/) {}

NeldStatus DecodeJpxImage(FilterProc* /*proc*/) {
    return NeldErrData;
}
NeldStatus RelockJpxAlpha(FilterProc* /*proc*/) {
    return NeldOk;
}

void TakeJpxRow(FilterProc* /*proc*/) {}

bool HasJpxAlpha(const FilterProc* /*proc*/) {
    return false;
}
void TakeJpxAlphaRow(FilterProc* /*proc*/) {}

} // namespace neld
