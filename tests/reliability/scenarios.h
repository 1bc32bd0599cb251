// End-to-end images for the reliability suites: each one is built with the project's own
// fixtures and runs through the stream entry points, so that the fault sweeps and the
// concurrency test can drive every path the test suites take from open to close.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/stream/memory_stream.h"
#include "neld/entry.h"

namespace neld::test {

// How a host drives the reads of one section.
struct ReadPlan {
    bool stopEveryRow = false; // the host stops after every row and calls again
    bool savePosition = false; // tell and get data, then set data and seek, between reads
};

// The stream of one run and what it refers to (host blocks of a descriptor, the data streams
// of JPEG 2000 images, the document of a PDF image), all of which `keep` owns.
struct PreparedStream {
    neld::host::MemoryStream* stream = nullptr;
    std::shared_ptr<void> keep;
    // Further streams the filter reads (JPEG 2000 data), whose reads are made to fail too.
    std::vector<neld::host::MemoryStream*> dataStreams;
};

struct Scenario {
    std::string name;
    // Builds a fresh stream for each run.
    std::function<PreparedStream()> prepare;
    ReadPlan plan;
    uint32_t fileKind = FileKindNeld;
    // Image or mask goes through a decoder, whose failures the set-up turns into 9.
    bool decoded = false;
    // The symbol dictionary store may bail out (codes 30 and 147) when memory runs out.
    bool mayBailOut = false;
    // Preparing the stream reads a document through the host: memory and lock faults are
    // armed before it, and a preparation that fails is the run's outcome.
    bool preparedByHost = false;
};

// Every scenario; names are unique and usable as test names.
const std::vector<Scenario>& Scenarios();

// What one run through open, section, reads and close left behind and handed over.
struct Outcome {
    // Why the document could not be prepared (a host that fails before the filter is opened).
    std::string prepareFailure;
    NeldStatus openStatus = 0;
    NeldStatus sectionStatus = 0;
    NeldStatus readStatus = 0; // of the last read call
    int readCalls = 0;
    bool ended = false; // the section-end break arrived
    bool bailedOut = false;
    std::vector<int32_t> errors; // reported through OutReportError
    std::vector<std::vector<uint8_t>> rows;
    std::vector<std::vector<uint8_t>> maskRows;
    // Host blocks and locks still held after the close, against the count before the open.
    std::ptrdiff_t leakedBlocks = 0;
    std::ptrdiff_t leakedLocks = 0;
    // JasPer objects still alive after the close, against the count before the open.
    long leakedJasperObjects = 0;
    // Host calls made during the run; reads, seeks and tells per stream, the input first.
    uint64_t allocations = 0;
    uint64_t locks = 0;
    std::vector<uint64_t> reads;
    std::vector<uint64_t> seeks;
    std::vector<uint64_t> tells;
};

// ShortReads: every read of the stream delivers at most nth bytes and returns 0; from the open,
// or, for ShortRowReads, once the section is set up, so that they reach the reads of rows.
enum class Fault {
    None,
    Allocation,
    AllocationOnward,
    Lock,
    Read,
    Seek,
    Tell,
    ShortReads,
    ShortRowReads
};
const char* FaultName(Fault fault);

// Runs a scenario once with the nth call of the fault's kind failing (counted from the open);
// read, seek and tell faults hit the stream of that index (0 the input, then the data
// streams). Read calls beyond `maxReadCalls` count as a hang: the run stops there.
Outcome RunScenario(const Scenario& scenario, Fault fault = Fault::None, uint64_t nth = 0,
                    std::size_t streamIndex = 0, int maxReadCalls = 1 << 16);

} // namespace neld::test
