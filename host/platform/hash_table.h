// Accounting and fault injection for the host's hash tables (the SPHash functions).
#pragma once

#include <cstddef>
#include <cstdint>

namespace neld::host {

// Tables created and not yet destroyed.
std::size_t LiveHashTables();
// The nth SPHashCreate from now on returns 0; 0 clears.
void FailHashCreate(uint64_t nth);

} // namespace neld::host
