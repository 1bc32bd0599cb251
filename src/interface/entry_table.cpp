// The entry-point table, the filter's information items and its exported data.
#include <cstring>

#include "build_info.h"
#include "interface/filter_proc.h"
#include "neld/maths.h"

extern "C" {

// File kind 1609 (little-endian), the name's length, the name with its NUL, zeros to 36 bytes.
const uint8_t neld_id_name[36] = {0x49, 0x06, 4, 'N', 'E', 'L', 'D', 0};

namespace {
// A NUL byte first, so the marker can be found in the binary and is never printed by accident.
constexpr char versionMarker[] = "\0QMV_VER=" NELD_VERSION_STRING;
} // namespace

const char* const version = versionMarker;

void VwGetRtns(NeldEntryTable* table, uint32_t count) {
    table->unused[34 - 19] = nullptr;
    table->unused[35 - 19] = nullptr;
    const uint16_t slots = static_cast<uint16_t>(count);
    if (slots == 0) {
        return;
    }
    table->streamOpen = VwStreamOpen;
    table->streamSection = VwStreamSection;
    table->streamRead = VwStreamRead;
    table->streamTell = VwStreamTell;
    table->streamSeek = VwStreamSeek;
    table->getInfo = VwGetInfo;
    table->getData = VwGetData;
    table->setData = VwSetData;
    table->localUp = VwLocalUp;
    table->localDown = VwLocalDown;
    table->allocProc = VwAllocProc;
    table->freeProc = VwFreeProc;
    table->setUser = VwSetUser;
    table->setSoRtn = VwSetSoRtn;
    table->streamClose = VwStreamClose;
    table->getSectionData = VwGetSectionData;
    table->setSectionData = VwSetSectionData;
    table->streamReadRecord = VwStreamReadRecord;
    if (slots > 18) {
        table->doSpecial = VwDoSpecial;
    }
    if (slots > 22) {
        for (int slot = 19; slot <= 22; ++slot) {
            table->unused[slot - 19] = nullptr;
        }
    }
    if (slots > 29) {
        for (int slot = 23; slot <= 33; ++slot) {
            table->unused[slot - 19] = nullptr;
        }
    }
}

namespace {
void PutU16(void* out, uint16_t value) {
    std::memcpy(out, &value, sizeof value);
}

// A 32-bit value as its low half followed by its high half.
void PutU32Halves(void* out, uint32_t value) {
    PutU16(out, static_cast<uint16_t>(value));
    PutU16(static_cast<uint8_t*>(out) + 2, static_cast<uint16_t>(value >> 16));
}
} // namespace

uint16_t VwGetInfo(void* out, uint32_t item) {
    static_assert(sizeof(__DATE__) == 12 && sizeof(__TIME__) == 9);
    switch (static_cast<uint16_t>(item)) {
    case 1:
        PutU16(out, SaveDataSize);
        break;
    case 2:
        PutU16(out, PerStreamSize);
        break;
    case 3:
        PutU16(out, sizeof NeldInit);
        break;
    case 4:
        PutU16(out, 400);
        break;
    case 5:
        PutU16(out, 440);
        break;
    case 6:
        PutU16(out, 1);
        break;
    case 7: {
        uint16_t kind;
        std::memcpy(&kind, neld_id_name, sizeof kind);
        PutU16(out, kind);
        break;
    }
    case 8:
        std::memcpy(out, __DATE__, sizeof(__DATE__));
        break;
    case 9:
        std::memcpy(out, __TIME__, sizeof(__TIME__));
        break;
    case 10:
        PutU16(out, 0);
        break;
    case 11:
        PutU16(out, sizeof neld_id_name);
        break;
    case 12:
        PutU32Halves(out, 0x12345678);
        break;
    case 13:
        PutU32Halves(out, 0);
        break;
    default:
        return 0;
    }
    return 1;
}

NeldStatus VwDoSpecial(void) {
    return 0;
}

void VwStreamReadRecord(void) {}

} // extern "C"
