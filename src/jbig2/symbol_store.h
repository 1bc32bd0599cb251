// Reference-counted symbol dictionaries and symbols, and the per-instance table of the
// dictionaries a page's symbol dictionary segments produced.
#pragma once

#include "interface/filter_proc.h"

namespace neld {

// Removes one reference; the last frees the symbol's bits and record.
NeldStatus JBIG2ReleaseSymbol(JBIG2Symbol* symbol);

// Releases every symbol of the dictionary and frees its array. Other holders of the same
// record see it empty afterwards.
NeldStatus JBIG2ReleaseCSDSymbols(CSD* csd);

// Empties and destroys every dictionary of symbolDictionaries, then the table itself.
NeldStatus JBIG2DestroyDictionaryTable(FilterProc* proc);

// Empties and destroys a dictionary the caller holds, clearing the caller's pointer.
void JBIG2DisposeCSD(CSD*& csd);

// count * size as a 32-bit block size; false when it does not fit.
constexpr bool BlockSize(uint32_t count, uint32_t size, uint32_t* bytes) {
    const uint64_t total = static_cast<uint64_t>(count) * size;
    if (total > UINT32_MAX) {
        return false;
    }
    *bytes = static_cast<uint32_t>(total);
    return true;
}

} // namespace neld
