// Runs one image through the filter's stream entry points with the recording host.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/platform/memory.h"
#include "interface/filter_proc.h"
#include "support/descriptor_builder.h"
#include "support/recording_host.h"

namespace neld::test {

struct ImageRun {
    std::unique_ptr<RecordingHost> host = std::make_unique<RecordingHost>();
    std::unique_ptr<neld::host::MemoryStream> stream;
    SectionData section{};
    NeldStatus sectionStatus = 0;
    NeldStatus readStatus = 0;
    // Blocks still held after the close, beyond those the descriptor builder keeps.
    std::ptrdiff_t leakedBlocks = 0;
    // Blocks left locked after the close.
    std::ptrdiff_t leakedLocks = 0;

    const CallLog& calls() const { return host->calls(); }
    std::vector<std::vector<uint8_t>> Rows() const { return host->calls().Rows(); }
};

// Open, section, reads to the end of the section, close.
inline ImageRun RunImage(const DescriptorBuilder& d, const std::vector<uint8_t>& image,
                         const std::vector<uint8_t>& mask = {},
                         void (*prepare)(neld::host::MemoryStream&) = nullptr) {
    ImageRun run;
    run.stream = d.Stream(image, mask);
    if (prepare != nullptr) {
        prepare(*run.stream);
    }
    const auto before = neld::host::CurrentMemoryStats();
    HostIO* io = run.stream->io();
    run.host->Open(io);
    run.sectionStatus = run.host->Section(io);
    VwGetSectionData(&run.section, run.host->proc());
    if (run.sectionStatus == NeldOk) {
        run.readStatus = run.host->ReadToEnd(io);
    }
    run.host->Close(io);
    const auto after = neld::host::CurrentMemoryStats();
    run.leakedBlocks = static_cast<std::ptrdiff_t>(after.liveBlocks) -
                       static_cast<std::ptrdiff_t>(before.liveBlocks);
    run.leakedLocks = static_cast<std::ptrdiff_t>(after.lockedBlocks) -
                      static_cast<std::ptrdiff_t>(before.lockedBlocks);
    return run;
}

inline std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) {
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

// A row as the host receives it: the bytes, then zero padding to `stride`.
inline std::vector<uint8_t> Padded(std::vector<uint8_t> row, std::size_t stride) {
    row.resize(stride, 0);
    return row;
}

} // namespace neld::test
