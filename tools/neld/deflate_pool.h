// The threads that compress PNG bands for every image a process writes. They start as work
// first needs them, up to a bound, and live until the pool ends, so that images written at
// once share one set of threads, bounded by the processors, instead of each starting its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace neld::tool {

class DeflatePool {
public:
    // At most `threads` threads (at least one), none started yet.
    explicit DeflatePool(unsigned threads);
    // Waits for the jobs it was given.
    ~DeflatePool();
    DeflatePool(const DeflatePool&) = delete;
    DeflatePool& operator=(const DeflatePool&) = delete;

    // The process's pool: one thread fewer than the processors it may run on, since the
    // thread that writes an image compresses too. Made on first use; a process forked after
    // that must not write on threads.
    static DeflatePool& ForProcess();

    unsigned threads() const { return limit_; }
    // The threads started so far.
    unsigned started();

    // Claims a thread for one job, when one is free: a claimed job starts at once rather than
    // waiting behind others, so its submitter never waits for work that is not its own.
    bool TryClaim();
    // Runs `job` on a thread claimed for it; the claim ends when the job returns. The job must
    // not throw. Throws, with the claim given back, when the job cannot be queued or no thread
    // could be started for it.
    void Run(std::function<void()> job);
    // Gives back a claim whose job will not come.
    void GiveBack();

private:
    // A thread's own wake-up, so that a job goes to the thread that went idle last, whose
    // caches still hold its last job's state, rather than to the one idle longest.
    struct Waiting {
        std::condition_variable wake;
        std::function<void()> job;
    };

    void Serve();

    const unsigned limit_;
    std::mutex mutex_;
    std::vector<Waiting*> idle_;             // the last to go idle at the back
    std::deque<std::function<void()>> jobs_; // for threads not yet waiting
    unsigned claimed_ = 0;                   // claims whose jobs have not ended
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace neld::tool
