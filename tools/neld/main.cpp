// neld: lists and extracts the images of PDF documents, and decodes JBIG2 and JPEG 2000 files.
#include <unistd.h>

#include <iostream>

#include "tools/neld/commands.h"

int main(int argc, char** argv) {
    using namespace neld::tool;
    Options options;
    try {
        options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (UsageError& e) {
        std::cerr << "neld: " << e.what() << "\nTry 'neld --help'.\n";
        return 2;
    }
    switch (options.command) {
    case Command::Help:
        std::cout << kHelp;
        return 0;
    case Command::Version:
        std::cout << "neld " << NELD_TOOL_VERSION << "\n";
        return 0;
    case Command::List:
        return RunList(options, std::cout, std::cerr);
    case Command::Extract:
        return RunExtract(options, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
    case Command::Decode:
        return RunDecode(options, std::cout, std::cerr);
    }
    return 2;
}
