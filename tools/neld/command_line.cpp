#include <malloc.h>
#include <unistd.h>

#include <iostream>

#include "tools/neld/command_library.h"

namespace neld::tool {
namespace {

// Blocks of a MiB or more come from the system and go back to it the moment they are freed.
// The allocator otherwise raises that bound to the largest block freed so far and serves large
// blocks from the arena of the thread that asks, where no other thread reuses them once free:
// over a run of many images on many threads the process then holds the sum of every arena's
// peak, far above the memory budget, rather than what the images at hand hold. Set only for
// the process of a command, as it sets the allocator of the whole process; setting the bound
// keeps the allocator from moving it.
void ReturnLargeBlocksToTheSystem() {
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

} // namespace

int RunCommandLine(const std::vector<std::string>& args, const CommandTable& table,
                   std::ostream& out, std::ostream& err, bool terminal, bool processEnds) {
    Options options;
    try {
        options = ParseOptions(args);
    } catch (UsageError& e) {
        err << "neld: " << e.what() << "\nTry 'neld --help'.\n";
        return 2;
    }
    options.processEnds = processEnds;
    switch (options.command) {
    case Command::Help:
        out << kHelp;
        return 0;
    case Command::Version:
        out << "neld " << NELD_TOOL_VERSION << "\n";
        return 0;
    case Command::List:
        if (table.list != nullptr) {
            return table.list(options, out, err);
        }
        break;
    case Command::Extract:
        if (table.extract != nullptr) {
            return table.extract(options, out, err, terminal);
        }
        break;
    case Command::Decode:
        if (table.decode != nullptr) {
            return table.decode(options, out, err);
        }
        break;
    }
    // The program chooses the library by the command, so this is a build out of step.
    err << "neld: this command library does not hold the command " << args.front() << "\n";
    return 2;
}

int RunProcessCommandLine(int argc, char** argv, const CommandTable& table) {
    ReturnLargeBlocksToTheSystem();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int status =
        RunCommandLine(args, table, std::cout, std::cerr, isatty(STDERR_FILENO) != 0, true);
    std::cout.flush();
    return status;
}

} // namespace neld::tool
