// The processors of one run, shared out among the pool's threads at work. Each busy thread's
// image may have an equal share of them, rounded up so that no processor idles while images
// are written, and its share grows back as the others finish: the last image of a run is
// written on every processor, as the one image of `--jobs 1` is.
#pragma once

#include <atomic>

namespace neld::tool {

class ProcessorShare {
public:
    explicit ProcessorShare(unsigned processors) : processors_(processors == 0 ? 1 : processors) {}

    // Held by a thread while it works; the share of each busy thread counts it.
    class Seat {
    public:
        Seat(Seat&& other) noexcept : share_(other.share_) { other.share_ = nullptr; }
        Seat& operator=(Seat&&) = delete;
        ~Seat();

        // The threads its holder's image may use now, at least one.
        unsigned Threads() const;

    private:
        friend class ProcessorShare;
        explicit Seat(ProcessorShare* share) : share_(share) {}
        ProcessorShare* share_;
    };

    Seat Take();

private:
    unsigned processors_;
    std::atomic<unsigned> seated_{0};
};

} // namespace neld::tool
