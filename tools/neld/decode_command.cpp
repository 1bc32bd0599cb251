#include "tools/neld/commands.h"

#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "host/image/errors.h"
#include "host/image/standalone.h"
#include "host/jasper/limits.h"
#include "tools/neld/input_file.h"
#include "tools/neld/png_writer.h"
#include "tools/neld/runner.h"

namespace neld::tool {

namespace {

int Decode(const Options& o, std::ostream& out, std::ostream& err) {
    std::unique_ptr<host::PreparedImage> prepared;
    try {
        // JPEG 2000 data stays in a regular file until the decoder reads it; anything else,
        // and input that is no regular file, is read whole.
        prepared = host::PrepareStandaloneFile(o.input);
        if (!prepared) {
            std::optional<std::vector<uint8_t>> bytes = ReadWholeFile(o.input);
            if (!bytes) {
                err << "neld: " << o.input << ": cannot read the file\n";
                return 2;
            }
            prepared = host::PrepareStandalone(std::move(*bytes));
        }
    } catch (const host::DocumentError& e) {
        err << "neld: " << o.input << ": " << WordsOf(e) << "\n";
        return 2; // not an image file at all
    } catch (const std::exception& e) {
        err << "neld: " << o.input << ": " << WordsOf(e) << "\n";
        return 1; // image data that cannot be decoded
    }
    auto filter = LoadFilter(err);
    if (!filter) {
        return 2;
    }
    MemoryBudget budget(o.maxMemory);
    host::LimitJasperSamples(o.maxMemory / sizeof(int32_t));
    const ImageOutcome r =
        RunToPng(std::move(prepared), *filter,
                 PngOutput{o.output, PngSettings{o.compression, host::AvailableProcessors()},
                           o.force, &budget});
    if (!r.ok) {
        err << "neld: " << o.input << ": " << r.reason << "\n";
        return 1;
    }
    if (!r.warning.empty()) {
        err << "neld: " << o.input << ": warning: " << r.warning << "\n";
    }
    out << "neld: " << o.input << ": " << r.width << "x" << r.height << " written to " << o.output;
    if (!r.jbig2Paths.empty()) {
        out << " (JBIG2 " << r.jbig2Paths << ")";
    }
    out << "\n";
    return 0;
}

} // namespace

int RunDecode(const Options& o, std::ostream& out, std::ostream& err) {
    // The image's own failures are named inside; this catches what fails around them.
    int status = 1;
    if (auto failure = FailureOf([&] { status = Decode(o, out, err); })) {
        err << "neld: " << o.input << ": " << *failure << "\n";
        return 1;
    }
    return status;
}

} // namespace neld::tool
