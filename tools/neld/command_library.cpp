// libneldcommands.so: the commands that read PDF documents.
#include "tools/neld/command_library.h"

#include "tools/neld/commands.h"

extern "C" __attribute__((visibility("default"))) int neld_main(int argc, char** argv) {
    static constexpr neld::tool::CommandTable kTable{&neld::tool::RunList, &neld::tool::RunExtract,
                                                     nullptr};
    return neld::tool::RunProcessCommandLine(argc, argv, kTable);
}
