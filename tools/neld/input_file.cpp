#include "tools/neld/input_file.h"

#include <cstdio>
#include <memory>

#include <sys/stat.h>

namespace neld::tool {

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path) {
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return std::nullopt;
    }
    // The size is a first guess only: a pipe or a file still growing is read to its end.
    struct stat status {};
    std::size_t guess = 0;
    if (fstat(fileno(file.get()), &status) == 0 && S_ISREG(status.st_mode)) {
        guess = static_cast<std::size_t>(status.st_size);
    }
    std::vector<uint8_t> bytes(guess + 1);
    std::size_t have = 0;
    for (;;) {
        have += std::fread(bytes.data() + have, 1, bytes.size() - have, file.get());
        if (have < bytes.size()) {
            break;
        }
        bytes.resize(bytes.size() * 2);
    }
    if (std::ferror(file.get())) {
        return std::nullopt;
    }
    bytes.resize(have);
    return bytes;
}

} // namespace neld::tool
