#include "interface/stream_lifecycle.h"

#include <cstring>

#include "image/image_stream.h"
#include "interface/output_calls.h"
#include "jbig2/symbol_store.h"
#include "neld/decoders.h"
#include "neld/host_services.h"

namespace neld {

namespace {

void FreeHandle(NeldHandle& handle) {
    if (handle != 0) {
        SYSNativeFree(handle);
        handle = 0;
    }
}

} // namespace

NeldStatus ReleaseRowBuffers(FilterProc* proc) {
    ImageState& image = proc->work.image;
    FreeHandle(image.srcRowBuffer);
    FreeHandle(image.outRowBuffer);
    FreeHandle(image.maskRowBuffer);
    if (image.maskBuffer != 0) {
        SYSNativeUnlock(image.maskBuffer);
        FreeHandle(image.maskBuffer);
    }
    // An image collected for a rescale that the host never read to its last row.
    if (image.scaledImage != nullptr) {
        SYSNativeFree(reinterpret_cast<NeldHandle>(image.scaledImage));
        image.scaledImage = nullptr;
    }
    image.srcRow = nullptr;
    image.outRow = nullptr;
    image.maskRow = nullptr;
    image.maskData = nullptr;
    return NeldOk;
}

uint32_t TellRowBytes(const FilterProc* proc) {
    const DescriptorA& d = proc->descA;
    const uint32_t components = d.isImageMask != 0 ? 1u : (d.componentCount & 0xFFu);
    return (components * d.bitsPerComponent * d.width + 7) / 8;
}

} // namespace neld

extern "C" {

NeldStatus VwStreamOpen(HostIO* stream, uint32_t fileKind, uint64_t /*hostValue*/,
                        FileInfo* fileInfo, FilterProc* proc) {
    const uint16_t kind = static_cast<uint16_t>(fileKind);
    if (kind != FileKindNeld && kind != FileKindJpx) {
        return NeldErrData;
    }
    std::memset(proc, 0, PerStreamSize);

    fileInfo->kind = 4;
    fileInfo->version = 0x30100;
    std::strcpy(fileInfo->filterName, reinterpret_cast<const char*>(neld_id_name) + 3);

    if (kind == FileKindNeld) {
        // The host may put a stream here; the filter does not keep it.
        HostIO* derived = stream;
        if (stream->openDerived(&derived, DeriveKind23, nullptr, 1) != 0) {
            return NeldErrData;
        }
    }
    return NeldOk;
}

NeldStatus VwStreamTell(HostIO* /*stream*/, FilterProc* proc) {
    proc->save.savedDataOffset = neld::TellRowBytes(proc) * proc->save.rowsDelivered;
    return NeldOk;
}

NeldStatus VwStreamSeek(HostIO* stream, FilterProc* proc) {
    // Raw rows that cannot be read from the saved position are said so, as a failure to read
    // them would be: the rows read on would not be those of the saved row.
    if (stream->seek(stream, SeekImageData, static_cast<int32_t>(proc->save.savedDataOffset)) !=
            0 &&
        neld::ReadsRowsFromStream(proc->descA)) {
        neld::OutReportError(proc, NeldErrData);
        return NeldErrData;
    }
    if (proc->work.image.sourceRow != proc->save.rowsDelivered) {
        proc->work.image.sourceRow = proc->save.rowsDelivered;
    }
    return NeldOk;
}

NeldStatus VwStreamClose(HostIO* stream, FilterProc* proc) {
    if (proc->descA.imageEncoding == EncodingJbig2 || proc->descA.maskEncoding == EncodingJbig2) {
        JBIG2VwStreamCloseFunc(stream, proc);
    }
    neld::JBIG2DestroyDictionaryTable(proc);
    if (proc->descA.imageEncoding == EncodingJpx || proc->descA.maskEncoding == EncodingJpx) {
        JPXVwStreamCloseFunc(stream, proc);
    }
    return neld::ReleaseRowBuffers(proc);
}

} // extern "C"
