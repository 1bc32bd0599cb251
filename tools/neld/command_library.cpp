// libneldcommands.so: the commands that read PDF documents.
#include "tools/neld/command_library.h"

#include "tools/neld/commands.h"

extern "C" __attribute__((visibility("default"))) const neld::tool::CommandTable*
neld_command_table() {
    static constexpr neld::tool::CommandTable kTable{&neld::tool::RunList, &neld::tool::RunExtract,
                                                     nullptr};
    return &kTable;
}
