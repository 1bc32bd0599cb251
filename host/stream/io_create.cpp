/*
 * Makes streams through a replaceable maker, kept in one slot under a mutex; when the slot is
 * empty, IOCreate builds an empty memory stream instead. A maker that throws or returns null makes
 * IOCreate report StreamFailure.
 */
#include "host/stream/io_create.h"

#include <mutex>

#include "host/stream/memory_stream.h"
#include "neld/host_services.h"

namespace neld::host {
namespace {

struct MakerSlot {
    std::mutex mutex;
    StreamMaker maker;
};

MakerSlot& TheMaker() {
    static MakerSlot slot;
    return slot;
}

HostIO* MakeEmptyStream() {
    auto* stream = new MemoryStream(0);
    stream->SetPart(0, std::vector<uint8_t>{});
    stream->SetDefaultPart(0);
    stream->setDeleteOnClose(true);
    return stream->io();
}

} // namespace

void SetIOCreateMaker(StreamMaker maker) {
    MakerSlot& slot = TheMaker();
    std::lock_guard lock(slot.mutex);
    slot.maker = std::move(maker);
}

} // namespace neld::host

extern "C" int32_t IOCreate(HostIO** stream, int32_t /*kind*/, void* /*scratch*/,
                            int32_t /*flags*/) {
    if (stream == nullptr) {
        return neld::host::StreamFailure;
    }
    neld::host::StreamMaker maker;
    {
        auto& slot = neld::host::TheMaker();
        std::lock_guard lock(slot.mutex);
        // The maker is copied so that it runs after the mutex is released; it may then call
        // SetIOCreateMaker itself without deadlock.
        maker = slot.maker;
    }
    // No exception may leave through a C entry point.
    try {
        *stream = maker ? maker() : neld::host::MakeEmptyStream();
    } catch (...) {
        *stream = nullptr;
    }
    return *stream == nullptr ? neld::host::StreamFailure : 0;
}
