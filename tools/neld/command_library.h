// The commands that read documents and images, as the `neld` program reaches them: in libraries
// of their own that it loads only when one of them runs, so that `neld --version`, `--help` and
// a usage error start without any decoder. `list` and `extract` are in libneldcommands.so, with
// the PDF host and qpdf; `decode` is in libnelddecode.so, which reads standalone files with the
// host library alone.
#pragma once

#include <iosfwd>

#include "tools/neld/options.h"

namespace neld::tool {

// Each library fills in the commands it holds; the others are null.
struct CommandTable {
    int (*list)(const Options&, std::ostream& out, std::ostream& err);
    int (*extract)(const Options&, std::ostream& out, std::ostream& err, bool terminal);
    int (*decode)(const Options&, std::ostream& out, std::ostream& err);
};

} // namespace neld::tool

// Each library's one entry point. The program and the libraries are built together, with the
// same compiler and standard library, so C++ types may cross it.
extern "C" const neld::tool::CommandTable* neld_command_table();
