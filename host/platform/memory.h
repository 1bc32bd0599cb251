// The host's memory handles: a handle is the block's address, and locking returns it.
// Every block is accounted for, so that a test can tell that an operation leaked nothing, and
// allocations and locks can be made to fail on purpose.
#pragma once

#include <cstddef>
#include <cstdint>

namespace neld::host {

struct MemoryStats {
    std::size_t liveBlocks = 0;
    std::size_t liveBytes = 0;
    std::size_t lockedBlocks = 0; // blocks with more locks than unlocks
    uint64_t allocations = 0;     // calls to SYSNativeAlloc so far, failed ones included
    uint64_t locks = 0;           // calls to SYSNativeLock so far
};

MemoryStats CurrentMemoryStats();

// Faults count calls from the moment they are set, starting at 1.
// The nth allocation fails; with `andAfter`, every one from the nth on.
void FailAllocation(uint64_t nth, bool andAfter = false);
void FailLock(uint64_t nth);
void ClearMemoryFaults();

// Blocks larger than maxBytes are refused, as a host that bounds what one document may take
// would; 0 (the default) sets no bound. Not cleared by ClearMemoryFaults.
void LimitBlockSize(std::size_t maxBytes);

// Whether a handle is a live block of this allocator.
bool IsLiveBlock(uint64_t handle);

} // namespace neld::host
