/*
 * Keeps a pointer per thread to the innermost guarded call; UTBailOutEx stores its code there and
 * jumps back, or prints the code and aborts when the thread has no such frame.
 */
#include "host/platform/bail_out.h"

#include <cstdio>
#include <cstdlib>

#include "neld/host_services.h"

namespace neld::host {

BailOutFrame*& CurrentBailOutFrame() {
    thread_local BailOutFrame* frame = nullptr;
    return frame;
}

} // namespace neld::host

extern "C" void UTBailOutEx(int32_t code, int32_t /*arg1*/, int32_t /*arg2*/) {
    neld::host::BailOutFrame* frame = neld::host::CurrentBailOutFrame();
    if (frame == nullptr) {
        std::fprintf(stderr, "neldhost: bail-out %d outside a guarded call\n", code);
        std::abort();
    }
    frame->code = code;
    std::longjmp(frame->jump, 1);
}
