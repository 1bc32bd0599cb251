/*
 * Hands out malloc blocks as handles and keeps each live one in a table with its size and lock
 * depth. One allocator, under one mutex, holds the table, the counters and the fault settings, so
 * the C entry points and the test controls may be called from different threads. Alloc and lock
 * calls are numbered as they arrive, and a fault is a number to compare with. Unlocking or freeing
 * a handle that is not live aborts the process.
 */
#include "host/platform/memory.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "host/platform/block_table.h"
#include "neld/host_services.h"

namespace neld::host {
namespace {

struct Allocator {
    std::mutex mutex;
    BlockTable blocks;
    MemoryStats stats;
    uint64_t allocFaultAt = 0; // absolute call number, 0 for none
    bool allocFaultAfter = false;
    uint64_t lockFaultAt = 0;
    std::size_t blockLimit = 0; // 0 for none
};

Allocator& TheAllocator() {
    static Allocator allocator;
    return allocator;
}

[[noreturn]] void Misuse(const char* what, uint64_t handle) {
    std::fprintf(stderr, "neldhost: %s of handle 0x%llx\n", what,
                 static_cast<unsigned long long>(handle));
    std::abort();
}

// The live block of the handle; any other handle is a misuse by the caller.
Block& LiveBlock(Allocator& a, uint64_t handle, const char* use) {
    Block* block = a.blocks.Find(handle);
    if (block == nullptr) {
        Misuse(use, handle);
    }
    return *block;
}

} // namespace

MemoryStats CurrentMemoryStats() {
    Allocator& a = TheAllocator();
    std::lock_guard lock(a.mutex);
    MemoryStats stats = a.stats;
    // Lock depths live in the blocks, so this figure is counted afresh at each request.
    stats.lockedBlocks = 0;
    a.blocks.ForEach(
        [&](uint64_t, const Block& block) { stats.lockedBlocks += block.lockDepth > 0 ? 1 : 0; });
    return stats;
}

void FailAllocation(uint64_t nth, bool andAfter) {
    Allocator& a = TheAllocator();
    std::lock_guard lock(a.mutex);
    // After 10 allocations, nth = 2 stores 12, and the call that becomes number 12 fails.
    a.allocFaultAt = nth == 0 ? 0 : a.stats.allocations + nth;
    a.allocFaultAfter = andAfter;
}

void FailLock(uint64_t nth) {
    Allocator& a = TheAllocator();
    std::lock_guard lock(a.mutex);
    a.lockFaultAt = nth == 0 ? 0 : a.stats.locks + nth;
}

void ClearMemoryFaults() {
    // Each call takes the mutex itself; holding it here as well would deadlock.
    FailAllocation(0);
    FailLock(0);
}

void LimitBlockSize(std::size_t maxBytes) {
    Allocator& a = TheAllocator();
    std::lock_guard lock(a.mutex);
    a.blockLimit = maxBytes;
}

bool IsLiveBlock(uint64_t handle) {
    Allocator& a = TheAllocator();
    std::lock_guard lock(a.mutex);
    return a.blocks.Find(handle) != nullptr;
}

} // namespace neld::host

using neld::host::LiveBlock;
using neld::host::TheAllocator;

extern "C" {

NeldHandle SYSNativeAlloc(uint32_t size) {
    auto& a = TheAllocator();
    std::lock_guard lock(a.mutex);
    // Counted before any check, so refused calls use up numbers too.
    const uint64_t call = ++a.stats.allocations;
    if (a.allocFaultAt != 0 &&
        (call == a.allocFaultAt || (a.allocFaultAfter && call > a.allocFaultAt))) {
        return 0;
    }
    if (a.blockLimit != 0 && size > a.blockLimit) {
        return 0;
    }
    // Blocks arrive unzeroed; a zero-byte block still gets an address of its own.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        return 0;
    }
    const auto handle = reinterpret_cast<NeldHandle>(block);
    // No exception may leave through a C entry point: the table's own memory running out is
    // the block's.
    try {
        a.blocks.Insert(handle, neld::host::Block{size, 0});
    } catch (const std::bad_alloc&) {
        std::free(block);
        return 0;
    }
    ++a.stats.liveBlocks;
    a.stats.liveBytes += size;
    return handle;
}

void* SYSNativeLock(NeldHandle handle) {
    auto& a = TheAllocator();
    std::lock_guard lock(a.mutex);
    const uint64_t call = ++a.stats.locks;
    // A lock made to fail returns before the handle is looked up, so the depth stays as it was and
    // no unlock is owed.
    if (a.lockFaultAt != 0 && call == a.lockFaultAt) {
        return nullptr;
    }
    ++LiveBlock(a, handle, "lock").lockDepth;
    return reinterpret_cast<void*>(handle);
}

void SYSNativeUnlock(NeldHandle handle) {
    auto& a = TheAllocator();
    std::lock_guard lock(a.mutex);
    neld::host::Block& block = LiveBlock(a, handle, "unlock");
    // Surplus unlocks are ignored, so the depth never falls below 0.
    if (block.lockDepth > 0) {
        --block.lockDepth;
    }
}

void SYSNativeFree(NeldHandle handle) {
    auto& a = TheAllocator();
    std::lock_guard lock(a.mutex);
    neld::host::Block& block = LiveBlock(a, handle, "free");
    --a.stats.liveBlocks;
    // The size has to be read before Erase, which may put another block's entry in this slot. The
    // lock depth is not consulted: a locked block is freed as well.
    a.stats.liveBytes -= block.size;
    a.blocks.Erase(&block);
    std::free(reinterpret_cast<void*>(handle));
}

} // extern "C"
