/*
 * Keeps symbols and dictionaries alive by two separate reference counts: a symbol counts the array
 * entries that hold it, a CSD record counts its own holders. Emptying a dictionary and destroying
 * its record are distinct steps, and the first must come before the last reference is dropped,
 * because destroying frees the record alone. Creating and copying end in a bail-out when memory
 * runs out, whereas appending reports it with null. Since a bail-out does not return, whatever is
 * held locally is given back before it.
 */
#include "jbig2/symbol_store.h"

#include <cstring>

#include "neld/host_services.h"

namespace neld {

namespace {

constexpr uint32_t PointerBytes = sizeof(JBIG2Symbol*);

// A new record holding the array as it is; null when no memory is left.
CSD* NewRecord(uint32_t count, JBIG2Symbol** array) {
    // The record starts with one reference, the caller's, and takes over the array with the
    // references its entries already carry. On null the array still belongs to the caller.
    const NeldHandle handle = SYSNativeAlloc(sizeof(CSD));
    if (handle == 0) {
        return nullptr;
    }
    auto* csd = reinterpret_cast<CSD*>(handle);
    csd->symbolCount = count;
    csd->symbols = array;
    csd->referenceCount = 1;
    return csd;
}

NeldHandle HandleOf(const void* block) {
    // Records and arrays are used without a lock, their handle cast straight to a pointer; this is
    // the way back, needed to free them.
    return reinterpret_cast<NeldHandle>(block);
}

// Gives back the references an array holds and frees it.
void ReleaseArray(JBIG2Symbol** array, uint32_t count) {
    if (array == nullptr) {
        return;
    }
    JBIG2ReleaseEntries(array, count);
    SYSNativeFree(HandleOf(array));
}

// An array block of count pointers, or null (also when its size does not fit 32 bits).
JBIG2Symbol** NewArray(uint32_t count) {
    // The entries come back unset, so the caller must fill or clear them before anything releases
    // the array.
    uint32_t bytes = 0;
    if (!BlockSize(count, PointerBytes, &bytes)) {
        return nullptr;
    }
    return reinterpret_cast<JBIG2Symbol**>(SYSNativeAlloc(bytes));
}

} // namespace

NeldStatus JBIG2ReleaseSymbol(JBIG2Symbol* symbol) {
    // The caller's reference is the last one at exactly 1. The bits go first, as their handle
    // lives in the record.
    if (symbol->referenceCount == 1) {
        if (symbol->bits != 0) {
            SYSNativeFree(symbol->bits);
        }
        SYSNativeFree(HandleOf(symbol));
    } else {
        --symbol->referenceCount;
    }
    return NeldOk;
}

NeldStatus JBIG2ReleaseCSDSymbols(CSD* csd) {
    if (csd == nullptr || csd->symbols == nullptr) {
        return NeldOk;
    }
    for (uint32_t i = 0; i < csd->symbolCount; ++i) {
        if (csd->symbols[i] != nullptr) {
            JBIG2ReleaseSymbol(csd->symbols[i]);
            csd->symbols[i] = nullptr;
        }
    }
    SYSNativeFree(HandleOf(csd->symbols));
    // The record survives as an empty dictionary, so a second call returns at the first check.
    csd->symbols = nullptr;
    csd->symbolCount = 0;
    return NeldOk;
}

void JBIG2ShareEntries(JBIG2Symbol** to, JBIG2Symbol* const* from, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        // Whatever the target slot held is overwritten without being released. Empty entries are
        // copied too, which keeps the symbols' positions.
        to[i] = from[i];
        if (to[i] != nullptr) {
            ++to[i]->referenceCount;
        }
    }
}

void JBIG2ReleaseEntries(JBIG2Symbol* const* entries, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (entries[i] != nullptr) {
            JBIG2ReleaseSymbol(entries[i]);
        }
    }
}

bool JBIG2HoldsDictionary(SPHash* table, uint32_t number) {
    // Only the low 16 bits of the result carry the answer.
    return (SPHashContainsLongKey(table, number) & 0xFFFF) != 0;
}

bool JBIG2FindDictionary(SPHash* table, uint32_t number, CSD** dictionary) {
    void* value = nullptr;
    // The record found is borrowed: its reference count is not raised, and *dictionary stays
    // untouched on failure.
    if (!JBIG2HoldsDictionary(table, number) || SPHashGetByLong(table, number, &value) != 0) {
        return false;
    }
    *dictionary = static_cast<CSD*>(value);
    return true;
}

void JBIG2DisposeCSD(CSD*& csd) {
    JBIG2ReleaseCSDSymbols(csd);
    JBIG2DestroyCSD(csd);
    csd = nullptr;
}

NeldStatus JBIG2DestroyDictionaryTable(FilterProc* proc) {
    SPHash*& table = proc->work.jbig2.symbolDictionaries;
    if (table == nullptr) {
        return NeldOk;
    }
    SPHashResetIterator(table);
    void* value = nullptr;
    while (SPHashNext(table, nullptr, &value) == 0) {
        // Disposal clears this local pointer, not the table's entry, so the table must not be
        // searched again before it is destroyed.
        CSD* csd = static_cast<CSD*>(value);
        JBIG2DisposeCSD(csd);
    }
    SPHashDestroy(table);
    table = nullptr;
    return NeldOk;
}

} // namespace neld

using namespace neld;

extern "C" {

CSD* JBIG2CreateCSD(uint32_t count, JBIG2Symbol** array) {
    CSD* csd = NewRecord(count, array);
    if (csd == nullptr) {
        UTBailOutEx(BailOutNoDictionaryMemory, 0, 0);
    }
    return csd;
}

CSD* JBIG2CreateEmptyCSD(uint32_t count) {
    CSD* csd = JBIG2CreateCSD(count, nullptr);
    if (count == 0) {
        return csd;
    }
    JBIG2Symbol** array = NewArray(count);
    if (array == nullptr) {
        SYSNativeFree(HandleOf(csd));
        UTBailOutEx(BailOutNoDictionaryMemory, 0, 0);
    }
    // A null entry means an empty slot, which the release loops skip.
    std::memset(array, 0, static_cast<std::size_t>(count) * PointerBytes);
    csd->symbols = array;
    return csd;
}

CSD* JBIG2CopyCSD(CSD* csd) {
    if (csd == nullptr) {
        return nullptr;
    }
    const uint32_t count = csd->symbolCount;
    JBIG2Symbol** array = NewArray(count);
    // A null array is acceptable for an empty dictionary. The copy shares the symbols themselves,
    // not duplicates of their bitmaps.
    if (array == nullptr && count > 0) {
        UTBailOutEx(BailOutNoDictionaryMemory, 0, 0);
    }
    if (array != nullptr) {
        JBIG2ShareEntries(array, csd->symbols, count);
    }
    CSD* copy = NewRecord(count, array);
    if (copy == nullptr) {
        // Give the references back first: the bail-out does not return.
        ReleaseArray(array, count);
        UTBailOutEx(BailOutNoDictionaryMemory, 0, 0);
    }
    return copy;
}

CSD* JBIG2CopyCSDRef(CSD* csd) {
    if (csd != nullptr) {
        ++csd->referenceCount;
    }
    return csd;
}

CSD* JBIG2AppendCSD(CSD* destination, CSD* source) {
    if (destination == nullptr || source == nullptr) {
        return destination;
    }
    const uint32_t nd = destination->symbolCount;
    const uint32_t ns = source->symbolCount;
    // Compared by subtraction because nd + ns could wrap. On null the destination is unchanged and
    // still the caller's, so its pointer must not be overwritten with the result.
    if (nd > UINT32_MAX - ns) {
        return nullptr;
    }
    JBIG2Symbol** array = NewArray(nd + ns);
    if (array == nullptr) {
        return nullptr;
    }
    JBIG2Symbol** old = destination->symbols;
    // With nd = 2 and ns = 3, the old entries fill slots 0 and 1 and the source's fill 2 to 4.
    // Both copies precede the swap, so a dictionary can be appended to itself.
    JBIG2ShareEntries(array, old, nd);
    JBIG2ShareEntries(array + nd, source->symbols, ns);
    destination->symbols = array;
    destination->symbolCount = nd + ns;
    // Undoes the references added for the destination's own entries.
    ReleaseArray(old, nd);
    return destination;
}

CSD* JBIG2DestroyCSD(CSD* csd) {
    if (csd == nullptr) {
        return nullptr;
    }
    // Checked before the decrement, so a record without holders bails out instead of being counted
    // below zero.
    if (csd->referenceCount < 1) {
        UTBailOutEx(BailOutDictionaryUnheld, 0, 0);
    }
    --csd->referenceCount;
    if (csd->referenceCount > 0) {
        return csd;
    }
    SYSNativeFree(HandleOf(csd));
    return nullptr;
}

JBIG2Symbol** JBIG2GetSymbols(CSD* csd) {
    // The array stays the dictionary's own and no references are added; appending to or emptying
    // the dictionary frees it.
    return csd == nullptr ? nullptr : csd->symbols;
}

uint32_t JBIG2GetSymbolCount(CSD* csd) {
    return csd == nullptr ? 0 : csd->symbolCount;
}

} // extern "C"
