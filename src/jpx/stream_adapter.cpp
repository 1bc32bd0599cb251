// JasPer reads JPEG 2000 data through these operations, each a call on a host stream.
#include "jpx/jpx_internal.h"

#include "neld/decoders.h"
#include "neld/host_services.h"

namespace neld {

namespace {

HostIO* HostStreamOf(jas_stream_obj_t* obj) {
    return static_cast<HostIO*>(static_cast<jas_zarnex_stream_obj_t*>(obj)->hostStream);
}

} // namespace

const jas_stream_ops_t jpxStreamOps = {JpxStreamRead, JpxStreamWrite, JpxStreamSeek,
                                       JpxStreamClose};
const jas_zarnex_create_stream_t jpxCreateCallbacks[1] = {JpxCreateHostStream};

// The count travels to the host as 16 bits; a larger request is cut to 65535 bytes rather than
// wrapped (65536 would reach the host as 0 and read as the end of the data). The host's status
// is not looked at: at the end it delivers fewer bytes or none, which JasPer takes as the end.
int JpxStreamRead(jas_stream_obj_t* obj, char* buffer, unsigned count) {
    HostIO* io = HostStreamOf(obj);
    uint32_t got = 0;
    const uint32_t size = count > 0xFFFFu ? 0xFFFFu : count;
    io->read(io, buffer, size, &got);
    return static_cast<uint16_t>(got);
}

int JpxStreamWrite(jas_stream_obj_t* /*obj*/, const char* /*buffer*/, unsigned /*count*/) {
    return 0;
}

// Origins 0, 1 and 2 pass through unchanged; positions are 32-bit.
long JpxStreamSeek(jas_stream_obj_t* obj, long offset, int origin) {
    HostIO* io = HostStreamOf(obj);
    if (io->seek(io, static_cast<uint16_t>(origin), static_cast<int32_t>(offset)) != 0) {
        return -1;
    }
    uint32_t position = 0;
    if (io->tell(io, &position) != 0) {
        return -1;
    }
    return static_cast<int32_t>(position);
}

// The host stream stays open: it belongs to whoever handed it to the set-up.
int JpxStreamClose(jas_stream_obj_t* obj) {
    if (obj != nullptr) {
        jas_free(obj);
    }
    return 0;
}

void* JpxCreateHostStream(void** out) {
    HostIO* io = nullptr;
    uint8_t scratch[2048];
    IOCreate(&io, 7, scratch, 7);
    *out = io;
    return io;
}

jas_stream_t* OpenJpxStream(HostIO* io) {
    jas_stream_t* stream = jas_zarnex_stream_fopen("rb");
    if (stream == nullptr) {
        return nullptr;
    }
    static_cast<jas_zarnex_stream_obj_t*>(stream->obj_)->hostStream = io;
    stream->ops_ = &jpxStreamOps;
    return stream;
}

} // namespace neld

extern "C" {

NeldStatus JPXVwStreamTellFunc(HostIO* io, FilterProc* proc) {
    uint32_t position = 0;
    proc->work.jpx.jpxSavedPosition = io->tell(io, &position) == 0 ? position : 0xFFFFFFFFu;
    return NeldOk;
}

NeldStatus JPXVwStreamSeekFunc(HostIO* io, FilterProc* proc) {
    const int32_t status =
        io->seek(io, SeekStart, static_cast<int32_t>(proc->work.jpx.jpxSavedPosition));
    return static_cast<NeldStatus>(status == 0 ? 0 : 0xFFFF);
}

} // extern "C"
