// libnelddecode.so: the command that decodes standalone JBIG2 and JPEG 2000 files.
#include "tools/neld/command_library.h"

#include "tools/neld/commands.h"

extern "C" __attribute__((visibility("default"))) const neld::tool::CommandTable*
neld_command_table() {
    static constexpr neld::tool::CommandTable kTable{nullptr, nullptr, &neld::tool::RunDecode};
    return &kTable;
}
