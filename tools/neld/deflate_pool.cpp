#include "tools/neld/deflate_pool.h"

#include <algorithm>
#include <utility>

#include "host/jasper/limits.h"

namespace neld::tool {

DeflatePool::DeflatePool(unsigned threads) : limit_(std::max(1U, threads)) {
    // Room made now, so that a thread going idle never allocates.
    idle_.reserve(limit_);
    threads_.reserve(limit_);
}

DeflatePool::~DeflatePool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (Waiting* waiting : idle_) {
            waiting->wake.notify_one();
        }
    }
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

DeflatePool& DeflatePool::ForProcess() {
    static DeflatePool pool(std::max(1U, host::AvailableProcessors() - 1));
    return pool;
}

unsigned DeflatePool::started() {
    std::lock_guard lock(mutex_);
    return static_cast<unsigned>(threads_.size());
}

bool DeflatePool::TryClaim() {
    std::lock_guard lock(mutex_);
    if (claimed_ == limit_) {
        return false;
    }
    ++claimed_;
    return true;
}

void DeflatePool::GiveBack() {
    std::lock_guard lock(mutex_);
    --claimed_;
}

void DeflatePool::Run(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
        Waiting* waiting = idle_.back();
        idle_.pop_back();
        waiting->job = std::move(job);
        waiting->wake.notify_one();
        return;
    }
    try {
        jobs_.push_back(std::move(job));
    } catch (...) {
        --claimed_;
        throw;
    }
    // Threads start as claims need them, so that a run of small images starts none. A thread
    // is started for each queued job beyond the threads not yet waiting.
    if (threads_.size() < limit_) {
        try {
            threads_.emplace_back([this] { Serve(); });
        } catch (...) {
            if (threads_.empty()) {
                // No thread will ever take it.
                jobs_.pop_back();
                --claimed_;
                throw;
            }
            // A running thread takes it when it finishes its own.
        }
    }
}

void DeflatePool::Serve() {
    Waiting waiting;
    std::unique_lock lock(mutex_);
    for (;;) {
        std::function<void()> job;
        if (!jobs_.empty()) {
            job = std::move(jobs_.front());
            jobs_.pop_front();
        } else {
            if (stopping_) {
                return;
            }
            idle_.push_back(&waiting);
            waiting.wake.wait(lock, [&] { return stopping_ || waiting.job; });
            if (!waiting.job) {
                std::erase(idle_, &waiting);
                return;
            }
            job = std::move(waiting.job);
            waiting.job = nullptr;
        }
        lock.unlock();
        job();
        job = nullptr; // what it holds goes before the claim ends
        lock.lock();
        --claimed_;
    }
}

} // namespace neld::tool
