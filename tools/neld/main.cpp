// neld: lists and extracts the images of PDF documents, and decodes JBIG2 and JPEG 2000 files.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "tools/neld/command_library.h"

namespace {

// The command library `name` beside the program (its build tree), else where it is installed
// relative to the program, else by name for the run path; NELD_COMMANDS names another folder
// that holds it. Found from the program's own file: a sanitizer's dlopen interceptor applies no
// run path.
std::string CommandLibraryPath(const std::string& name) {
    if (const char* env = std::getenv("NELD_COMMANDS"); env != nullptr && *env != '\0') {
        return (std::filesystem::path(env) / name).string();
    }
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        for (const std::filesystem::path folder : {".", NELD_INSTALLED_COMMANDS}) {
            const std::filesystem::path candidate = program.parent_path() / folder / name;
            if (std::filesystem::exists(candidate, ec)) {
                return candidate.string();
            }
        }
    }
    return name;
}

// Loaded for the process's lifetime, never closed: the commands' statics live in it. Global,
// because the filter that the commands load takes its host services from the host library
// that comes with them.
const neld::tool::CommandTable* LoadCommands(const std::string& name) {
    const std::string path = CommandLibraryPath(name);
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (library == nullptr) {
        std::cerr << "neld: cannot load " << path << ": " << dlerror() << "\n";
        return nullptr;
    }
    auto entry =
        reinterpret_cast<decltype(&neld_command_table)>(dlsym(library, "neld_command_table"));
    if (entry == nullptr) {
        std::cerr << "neld: " << path << " has no neld_command_table\n";
        return nullptr;
    }
    return entry();
}

} // namespace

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
    default:
        break;
    }
    // Decoding a standalone file needs neither the PDF host nor qpdf, which are most of what
    // loading costs.
    const CommandTable* commands = LoadCommands(
        options.command == Command::Decode ? "libnelddecode.so" : "libneldcommands.so");
    if (commands == nullptr) {
        return 2;
    }
    switch (options.command) {
    case Command::List:
        return commands->list(options, std::cout, std::cerr);
    case Command::Extract:
        return commands->extract(options, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
    case Command::Decode:
        return commands->decode(options, std::cout, std::cerr);
    default:
        return 2;
    }
}
