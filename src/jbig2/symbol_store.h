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

// Copies count entries, each non-empty one gaining a reference.
void JBIG2ShareEntries(JBIG2Symbol** to, JBIG2Symbol* const* from, uint32_t count);

// Gives back the reference of each non-empty entry; the entries themselves stay.
void JBIG2ReleaseEntries(JBIG2Symbol* const* entries, uint32_t count);

// Whether the table holds a dictionary under the segment number.
bool JBIG2HoldsDictionary(SPHash* table, uint32_t number);

// The dictionary stored under the segment number; false when the table holds none.
bool JBIG2FindDictionary(SPHash* table, uint32_t number, CSD** dictionary);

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
