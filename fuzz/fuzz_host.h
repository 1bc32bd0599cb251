// What the fuzz targets share: a lean host that runs one stream through the filter, and the
// seed writer every target offers through --write-seeds DIR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/loader/loader.h"
#include "neld/descriptor.h"
#include "neld/host_io.h"

namespace neld::fuzz {

// Pixels of one image the lean host takes, as a host with a budget per image would.
inline constexpr uint64_t kPixelBudget = uint64_t{1} << 22;

// Host memory as it stands when made; Check aborts when it is not back there, naming `after`.
class HostMemoryMark {
public:
    HostMemoryMark();
    void Check(const char* after) const;

private:
    std::size_t liveBlocks_;
};

// Opens, sets up, reads to the end and closes one stream on a fresh instance whose routines do
// nothing but let the rows flow. Aborts when the run leaves host memory behind. The host stops
// reading once some millions of pixels have gone, each row counted at the larger of the
// announced width and rowPixels (the widest row the descriptor makes the filter work on).
void RunImage(HostIO* stream, uint32_t fileKind = FileKindNeld, uint64_t rowPixels = 0);

// The filter linked into the target, reached through its table as the tool reaches the library
// it loads.
const host::Filter& LinkedFilter();

// Descriptor block A from the first bytes of a fuzz input (zero-padded when short).
DescriptorA DescriptorFrom(std::span<const uint8_t> bytes);

struct Seed {
    std::string name;
    std::vector<uint8_t> bytes;
};

} // namespace neld::fuzz

// Each target defines its seeds.
std::vector<neld::fuzz::Seed> NeldFuzzSeeds();
