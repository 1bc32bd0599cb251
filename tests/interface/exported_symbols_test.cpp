// libneld.so exports exactly the filter's interface and takes the host services from the
// process that loads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

struct DynamicSymbols {
    std::set<std::string> defined;
    std::set<std::string> undefined;
};

DynamicSymbols ReadDynamicSymbols(const std::string& library) {
    const std::string command = "nm -D --format=posix " + library;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    EXPECT_NE(pipe, nullptr);
    DynamicSymbols symbols;
    char line[512];
    while (pipe && std::fgets(line, sizeof line, pipe.get())) {
        std::istringstream fields(line);
        std::string name, type;
        fields >> name >> type;
        (type == "U" || type == "w" || type == "v" ? symbols.undefined : symbols.defined)
            .insert(name.substr(0, name.find('@')));
    }
    return symbols;
}

std::set<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::set<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.insert(line);
        }
    }
    return lines;
}

TEST(ExportedSymbols, ExactlyTheInterface) {
    const DynamicSymbols symbols = ReadDynamicSymbols(NELD_LIBRARY_PATH);
    EXPECT_EQ(symbols.defined, ReadLines(NELD_EXPECTED_EXPORTS));
}

TEST(ExportedSymbols, HostServicesComeFromTheHost) {
    const DynamicSymbols symbols = ReadDynamicSymbols(NELD_LIBRARY_PATH);
    for (const char* service :
         {"SYSNativeAlloc", "SYSNativeLock", "SYSNativeUnlock", "SYSNativeFree"}) {
        EXPECT_TRUE(symbols.undefined.contains(service)) << service;
        EXPECT_FALSE(symbols.defined.contains(service)) << service;
    }
}

} // namespace
