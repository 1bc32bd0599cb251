// Hash tables with 32-bit keys. The table holds values, never owns them; the iterator walks
// the entries in key order so that teardowns are repeatable.
#include "host/platform/hash_table.h"

#include <atomic>
#include <map>
#include <new>

#include "neld/host_services.h"

struct SPHash {
    std::map<uint32_t, void*> entries;
    std::map<uint32_t, void*>::const_iterator cursor;
};

namespace neld::host {
namespace {

std::atomic<std::size_t> liveTables{0};
std::atomic<uint64_t> creates{0};
std::atomic<uint64_t> createFaultAt{0}; // absolute call number, 0 for none

} // namespace

std::size_t LiveHashTables() {
    return liveTables;
}

void FailHashCreate(uint64_t nth) {
    createFaultAt = nth == 0 ? 0 : creates + nth;
}

} // namespace neld::host

extern "C" {

SPHash* SPHashCreate(int32_t /*kind*/) {
    using namespace neld::host;
    const uint64_t call = ++creates;
    if (createFaultAt != 0 && call == createFaultAt) {
        return nullptr;
    }
    auto* table = new (std::nothrow) SPHash;
    if (table != nullptr) {
        table->cursor = table->entries.end();
        ++liveTables;
    }
    return table;
}

int32_t SPHashAddReferenceByLong(SPHash* table, uint32_t key, void* value) {
    if (table == nullptr) {
        return -1;
    }
    // No exception may leave through a C entry point.
    try {
        table->entries.insert_or_assign(key, value);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    table->cursor = table->entries.end();
    return 0;
}

int32_t SPHashContainsLongKey(SPHash* table, uint32_t key) {
    return table != nullptr && table->entries.contains(key) ? 1 : 0;
}

int32_t SPHashGetByLong(SPHash* table, uint32_t key, void** value) {
    if (table == nullptr) {
        return -1;
    }
    auto it = table->entries.find(key);
    if (it == table->entries.end()) {
        return -1;
    }
    *value = it->second;
    return 0;
}

void SPHashResetIterator(SPHash* table) {
    if (table != nullptr) {
        table->cursor = table->entries.begin();
    }
}

int32_t SPHashNext(SPHash* table, void* /*key*/, void** value) {
    if (table == nullptr || table->cursor == table->entries.end()) {
        return -1;
    }
    *value = table->cursor->second;
    ++table->cursor;
    return 0;
}

void SPHashDestroy(SPHash* table) {
    if (table != nullptr) {
        --neld::host::liveTables;
    }
    delete table;
}

} // extern "C"
