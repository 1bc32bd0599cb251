// The commands that read documents and images, as the `neld` program reaches them: in a library
// of their own that it loads only when one of them runs, so that `neld --version`, `--help`
// and a usage error start without the PDF host, qpdf and the decoders.
#pragma once

#include <iosfwd>

#include "tools/neld/options.h"

namespace neld::tool {

struct CommandTable {
    int (*list)(const Options&, std::ostream& out, std::ostream& err);
    int (*extract)(const Options&, std::ostream& out, std::ostream& err, bool terminal);
    int (*decode)(const Options&, std::ostream& out, std::ostream& err);
};

} // namespace neld::tool

// The library's one entry point. The program and the library are built together, with the
// same compiler and standard library, so C++ types may cross it.
extern "C" const neld::tool::CommandTable* neld_command_table();
