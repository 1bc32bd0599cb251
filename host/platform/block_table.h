// The host allocator's table of live blocks, keyed by handle: open addressing in one array, so
// that recording a block allocates nothing of its own (the array doubles now and then) and a
// look-up is a multiply and, mostly, one probe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace neld::host {

// The sizes a host block can have fit 32 bits, so that a slot of the table is 16 bytes.
struct Block {
    uint32_t size;
    int32_t lockDepth;
};

class BlockTable {
public:
    // The block of a live handle; nullptr for any other.
    Block* Find(uint64_t handle) {
        if (handle == kEmpty || slots_.empty()) {
            return nullptr;
        }
        for (std::size_t i = Home(handle);; i = Next(i)) {
            if (slots_[i].handle == handle) {
                return &slots_[i].block;
            }
            if (slots_[i].handle == kEmpty) {
                return nullptr;
            }
        }
    }

    // Records a new handle (never 0, never live). Throws std::bad_alloc when the table cannot
    // grow, having recorded nothing.
    void Insert(uint64_t handle, Block block) {
        if ((count_ + 1) * 2 > slots_.size()) {
            Grow();
        }
        Place(handle, block);
        ++count_;
    }

    // Forgets a live handle's block.
    void Erase(Block* block) {
        auto i = static_cast<std::size_t>(reinterpret_cast<Slot*>(block) - slots_.data());
        // Entries after it that probed past it move back into the gap, so that every probe
        // still reaches its entry before an empty slot.
        for (std::size_t j = Next(i); slots_[j].handle != kEmpty; j = Next(j)) {
            const std::size_t home = Home(slots_[j].handle);
            // j's entry may fill the gap at i unless its home lies cyclically in (i, j].
            const bool homeBetween = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (!homeBetween) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i].handle = kEmpty;
        --count_;
    }

    template <typename Visit>
    void ForEach(Visit&& visit) const {
        for (const Slot& slot : slots_) {
            if (slot.handle != kEmpty) {
                visit(slot.handle, slot.block);
            }
        }
    }

private:
    static constexpr uint64_t kEmpty = 0;

    struct Slot {
        Block block; // first, so that a Block* is its slot's address
        uint64_t handle;
    };
    static_assert(sizeof(Slot) == 16);

    std::size_t Home(uint64_t handle) const {
        // Fibonacci hashing: the product's top bits mix every bit of the address.
        return static_cast<std::size_t>((handle * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    std::size_t Next(std::size_t i) const { return (i + 1) & (slots_.size() - 1); }

    void Place(uint64_t handle, Block block) {
        std::size_t i = Home(handle);
        while (slots_[i].handle != kEmpty) {
            i = Next(i);
        }
        slots_[i] = Slot{block, handle};
    }

    void Grow() {
        std::vector<Slot> old(slots_.empty() ? std::size_t{64} : slots_.size() * 2,
                              Slot{{0, 0}, kEmpty});
        old.swap(slots_);
        int bits = 0;
        while ((std::size_t{1} << bits) < slots_.size()) {
            ++bits;
        }
        shift_ = 64 - bits;
        for (const Slot& slot : old) {
            if (slot.handle != kEmpty) {
                Place(slot.handle, slot.block);
            }
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    int shift_ = 64;
};

} // namespace neld::host
