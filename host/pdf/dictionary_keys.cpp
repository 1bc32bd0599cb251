#include "host/pdf/dictionary_keys.h"

#include <cstdint>

namespace neld::host::pdf {

int IntKey(QPDFObjectHandle dict, const char* key, int fallback) {
    auto o = dict.getKey(key);
    if (o.isInteger()) {
        long long v = o.getIntValue();
        if (v >= INT32_MIN && v <= INT32_MAX) {
            return static_cast<int>(v);
        }
    }
    if (o.isReal()) {
        return static_cast<int>(o.getNumericValue());
    }
    return fallback;
}

bool BoolKey(QPDFObjectHandle dict, const char* key, bool fallback) {
    auto o = dict.getKey(key);
    return o.isBool() ? o.getBoolValue() : fallback;
}

QPDFObjectHandle ColourSpaceOf(QPDFObjectHandle dict) {
    auto cs = dict.getKey("/ColorSpace");
    return cs.isNull() ? dict.getKey("/CS") : cs;
}

} // namespace neld::host::pdf
