// neld: lists and extracts the images of PDF documents, and decodes JBIG2 and JPEG 2000 files.
//
// The program itself answers --version and --help, and loads the library that holds the command
// for everything else. It is written against the C library alone (no C++ runtime is linked),
// because loading and setting up the C++ runtime is most of what starting a small program
// costs; the command libraries bring it when a command runs.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/neld/help.h"

extern "C" {
using CommandMain = int (*)(int, char**);
}

namespace {

bool Is(const char* argument, const char* word) {
    return std::strcmp(argument, word) == 0;
}

// Writes folder/name into path (of `size` bytes); false when it does not fit.
bool Join(char* path, std::size_t size, const char* folder, const char* name) {
    const int n = std::snprintf(path, size, "%s/%s", folder, name);
    return n > 0 && static_cast<std::size_t>(n) < size;
}

// The command library `name` beside the program (its build tree), else where it is installed
// relative to the program, else by name for the run path; NELD_COMMANDS names another folder
// that holds it. Found from the program's own file: a sanitizer's dlopen interceptor applies
// no run path.
void CommandLibraryPath(const char* name, char* path, std::size_t size) {
    if (const char* env = std::getenv("NELD_COMMANDS"); env != nullptr && *env != '\0') {
        if (Join(path, size, env, name)) {
            return;
        }
    }
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length > 0) {
        program[length] = '\0';
        if (char* slash = std::strrchr(program, '/'); slash != nullptr) {
            *slash = '\0';
            const char* const folders[] = {".", NELD_INSTALLED_COMMANDS};
            for (const char* below : folders) {
                char folder[PATH_MAX];
                if (Join(folder, sizeof folder, program, below) && Join(path, size, folder, name) &&
                    access(path, F_OK) == 0) {
                    return;
                }
            }
        }
    }
    std::snprintf(path, size, "%s", name);
}

// Loaded for the process's lifetime, never closed: the commands' statics live in it. Global,
// because the filter that the commands load takes its host services from the host library
// that comes with them.
CommandMain LoadCommands(const char* name) {
    char path[PATH_MAX + 64];
    CommandLibraryPath(name, path, sizeof path);
    void* library = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    if (library == nullptr) {
        std::fprintf(stderr, "neld: cannot load %s: %s\n", path, dlerror());
        return nullptr;
    }
    auto entry = reinterpret_cast<CommandMain>(dlsym(library, "neld_main"));
    if (entry == nullptr) {
        std::fprintf(stderr, "neld: %s has no neld_main\n", path);
    }
    return entry;
}

} // namespace

int main(int argc, char** argv) {
    // As the command line's reader has them: the first argument alone asks for these.
    if (argc >= 2 && (Is(argv[1], "-h") || Is(argv[1], "--help") || Is(argv[1], "help"))) {
        std::fputs(neld::tool::kHelp, stdout);
        return 0;
    }
    if (argc >= 2 && Is(argv[1], "--version")) {
        std::printf("neld %s\n", NELD_TOOL_VERSION);
        return 0;
    }
    // The PDF commands need the PDF host and qpdf, which are most of what loading costs; every
    // other command line, decode and any usage error, is read without them.
    const bool readsDocuments = argc >= 2 && (Is(argv[1], "list") || Is(argv[1], "extract"));
    const CommandMain run =
        LoadCommands(readsDocuments ? "libneldcommands.so" : "libnelddecode.so");
    if (run == nullptr) {
        return 2;
    }
    std::fflush(stdout);
    return run(argc, argv);
}
