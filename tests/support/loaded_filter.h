// libneld.so of this build, loaded once per test program with dlopen, as a host loads it.
#pragma once

#include "host/loader/loader.h"

namespace neld::test {

inline const neld::host::Filter& LoadedFilter() {
    static const neld::host::Filter filter(NELD_LIBRARY_PATH);
    return filter;
}

} // namespace neld::test
