// libnelddecode.so: the command that decodes standalone JBIG2 and JPEG 2000 files, and the one
// that reads any command line that names no PDF command (so that its usage errors are told
// without loading the PDF host).
#include "tools/neld/command_library.h"

#include "tools/neld/commands.h"

extern "C" __attribute__((visibility("default"))) int neld_main(int argc, char** argv) {
    static constexpr neld::tool::CommandTable kTable{nullptr, nullptr, &neld::tool::RunDecode};
    return neld::tool::RunProcessCommandLine(argc, argv, kTable);
}
