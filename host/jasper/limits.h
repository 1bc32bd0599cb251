// Bounds on the images the JasPer interface decodes. What a file declares (its JP2 image header,
// its codestream's SIZ segment) is held to them before any sample is decoded, and OpenJPEG is
// stopped at them after it has read the header of what it is about to decode. A host that bounds
// what one document may take sets them once, for every decode that follows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace neld::host {

// Each bound of 0 sets none. The defaults are what the filter can deliver (rows of at most 65535
// pixels, at most 65535 of them) and what the reference host holds any image to.
struct JasperLimits {
    uint32_t maxWidth = 65535;               // reference-grid columns
    uint32_t maxHeight = 65535;              // reference-grid rows
    uint64_t maxSamples = uint64_t{1} << 31; // over all components; OpenJPEG holds 4 bytes each
};

void SetJasperLimits(const JasperLimits& limits);
JasperLimits CurrentJasperLimits();

// Sets the sample bound alone.
void LimitJasperSamples(uint64_t samples);

// Threads OpenJPEG may decode one image on; 0, the default, gives it every processor this
// process may run on. A host that decodes several images at once gives each its share.
void SetJasperThreads(unsigned threads);
// The threads OpenJPEG may decode on for this thread: what a JasperThreadsHere of this thread
// says, else what SetJasperThreads set last.
unsigned JasperThreads();

// While it lives, the images this thread decodes get `threads` OpenJPEG threads (0: every
// processor) in place of SetJasperThreads's, so that a host that shares the processors among the
// images decoded at once can give each what is its share when it starts.
class JasperThreadsHere {
public:
    explicit JasperThreadsHere(unsigned threads);
    ~JasperThreadsHere();
    JasperThreadsHere(const JasperThreadsHere&) = delete;
    JasperThreadsHere& operator=(const JasperThreadsHere&) = delete;

private:
    std::optional<unsigned> outer_;
};

// The processors this process may run on (its affinity mask), at least 1.
unsigned AvailableProcessors();

// Why an image of this size is beyond the limits in force ("larger than this host decodes: ..."),
// or none when it is within them.
std::optional<std::string> JasperLimitFault(uint64_t width, uint64_t height, uint64_t samples);

} // namespace neld::host
