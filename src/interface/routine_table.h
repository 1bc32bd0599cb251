// Where each routine id a host installs lands in the instance's routine table.
#pragma once

#include <cstdint>
#include <optional>

namespace neld {

// The table entry for a routine id, or nothing for ids that have none (0, 119, 120, above 148).
constexpr std::optional<uint16_t> RoutineEntry(uint16_t id) {
    struct Range {
        uint16_t firstId, lastId, firstEntry;
    };
    constexpr Range ranges[] = {
        {1, 1, 0},       {2, 4, 7},       {5, 26, 10},     {27, 30, 34},    {31, 35, 43},
        {36, 69, 49},    {70, 75, 84},    {76, 103, 91},   {104, 104, 48},  {105, 108, 119},
        {109, 112, 39},  {113, 113, 38},  {114, 114, 90},  {115, 118, 123}, {121, 121, 129},
        {122, 122, 83},  {123, 128, 130}, {129, 129, 3},   {130, 130, 136}, {131, 132, 5},
        {133, 134, 137}, {135, 136, 32},  {137, 137, 139}, {138, 139, 1},   {140, 140, 140},
        {141, 141, 142}, {142, 142, 143}, {143, 143, 141}, {144, 145, 144}, {146, 146, 4},
        {147, 148, 146},
    };
    for (const Range& r : ranges) {
        if (id >= r.firstId && id <= r.lastId) {
            return static_cast<uint16_t>(r.firstEntry + (id - r.firstId));
        }
    }
    return std::nullopt;
}

// Entries that no routine id reaches; VwLocalUp leaves them as they are.
constexpr bool IsUnreachedEntry(uint16_t entry) {
    return entry == 127 || entry == 128;
}

} // namespace neld
