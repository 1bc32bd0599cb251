// `neld extract` over many documents, and the one-document step that neld.batch runs as a
// task: each image decoded and written as a PNG under the document's output folder, each
// described by a manifest record.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>

#include "host/loader/loader.h"
#include "tools/neld/manifest.h"
#include "tools/neld/memory_budget.h"
#include "tools/neld/options.h"
#include "tools/neld/sources.h"

namespace neld::tool {

struct ExtractSettings {
    std::filesystem::path outputRoot;
    int firstPage = 1;
    std::optional<int> lastPage;
    int compression = 1;
    // Replace PNG files already there; without it such an image fails, the file kept.
    bool replace = false;
    // Shared by every image decoded at once; none: no bound.
    MemoryBudget* budget = nullptr;
    // Threads one image may decode and compress on.
    unsigned threadsPerImage = 1;
    // Shared by the readings of the documents open at once; none: no bound.
    MemoryBudget* readings = nullptr;

    // The pages as the manifest names them: "all", "2-5", "3-".
    std::string Pages() const;
};

// Every image of one document, one after the other. Never throws: a document that cannot be
// read comes back as a failed document record with the reason.
DocumentLines ExtractDocument(const Source& source, const ExtractSettings& settings,
                              const host::Filter& filter);

// The whole command: the sources of the options, resumed from the manifest unless --force,
// over one pool of --jobs threads. Returns the exit status.
int RunExtractSources(const Options& options, std::ostream& out, std::ostream& err, bool terminal);

} // namespace neld::tool
