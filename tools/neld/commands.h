// The three commands of `neld`; each returns the exit status.
#pragma once

#include <iosfwd>

#include "tools/neld/options.h"

namespace neld::tool {

// `terminal` says whether `err` is a terminal, for the progress bar.
int RunList(const Options& options, std::ostream& out, std::ostream& err);
int RunExtract(const Options& options, std::ostream& out, std::ostream& err, bool terminal);
int RunDecode(const Options& options, std::ostream& out, std::ostream& err);

} // namespace neld::tool
