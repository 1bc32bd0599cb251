// The commands that read documents and images, as the `neld` program reaches them: in libraries
// of their own that it loads only when one of them runs, so that `neld --version` and `--help`
// start with the C library alone. `list` and `extract` are in libneldcommands.so, with the PDF
// host and qpdf; `decode` is in libnelddecode.so, which reads standalone files with the host
// library alone. Each library reads the command line itself.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "tools/neld/options.h"

namespace neld::tool {

// The commands a library holds; the others are null.
struct CommandTable {
    int (*list)(const Options&, std::ostream& out, std::ostream& err);
    int (*extract)(const Options&, std::ostream& out, std::ostream& err, bool terminal);
    int (*decode)(const Options&, std::ostream& out, std::ostream& err);
};

// Runs the command line `args` (without the program's name) with the commands of `table`:
// usage errors are told on err with exit status 2, --help prints the help on out. `terminal`
// says whether err is a terminal, for the progress bar; `processEnds`, that the process ends
// when the command returns (see Options).
int RunCommandLine(const std::vector<std::string>& args, const CommandTable& table,
                   std::ostream& out, std::ostream& err, bool terminal, bool processEnds = false);

// RunCommandLine on the process's own arguments and standard streams.
int RunProcessCommandLine(int argc, char** argv, const CommandTable& table);

} // namespace neld::tool

// Each library's one entry point: runs the command line of argv (argv[0] the program) and
// returns the exit status. Plain C, because the program that calls it has no C++ runtime.
extern "C" int neld_main(int argc, char** argv);
