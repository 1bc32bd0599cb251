// The filter's non-returning failure exit. A host wraps each call into the filter in
// CallWithBailOut; UTBailOutEx jumps back there with longjmp. The filter's frames hold no
// destructors and every buffer it owns is reachable from its instance record, so skipping them
// is safe; what the abandoned call had allocated is released by the stream's close.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <optional>

namespace neld::host {

// The frame UTBailOutEx returns to; one per thread, nested calls keep the outer one aside.
struct BailOutFrame {
    std::jmp_buf jump;
    BailOutFrame* outer;
    int32_t code;
};

BailOutFrame*& CurrentBailOutFrame();

// Runs fn; returns the bail-out code if the filter bailed out, nothing otherwise.
template <typename Fn>
std::optional<int32_t> CallWithBailOut(Fn&& fn) {
    BailOutFrame frame{};
    frame.outer = CurrentBailOutFrame();
    CurrentBailOutFrame() = &frame;
    if (setjmp(frame.jump) != 0) {
        CurrentBailOutFrame() = frame.outer;
        return frame.code;
    }
    fn();
    CurrentBailOutFrame() = frame.outer;
    return std::nullopt;
}

} // namespace neld::host
