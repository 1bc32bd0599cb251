#include "tools/neld/temporary_file.h"

#include "tools/neld/folder_entries.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace neld::tool {
namespace {

constexpr std::string_view kSuffix = ".part";

// The machine a temporary name records, so that a writer's process is only ever judged on the
// machine that ran it (outputs may sit on a folder that several machines share).
const std::string& HostName() {
    static const std::string name = [] {
        std::array<char, 256> buffer{};
        if (gethostname(buffer.data(), buffer.size() - 1) != 0 || buffer[0] == '\0') {
            return std::string("localhost");
        }
        return std::string(buffer.data());
    }();
    return name;
}

// The process that wrote a temporary file of ours from this machine, read from its name.
std::optional<pid_t> WriterHere(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(kSuffix)) {
        return std::nullopt;
    }
    name.remove_suffix(kSuffix.size());
    const size_t at = name.rfind('@');
    if (at == std::string_view::npos || name.substr(at + 1) != HostName()) {
        return std::nullopt;
    }
    const size_t dot = name.rfind('.', at);
    const size_t dash = name.find('-', dot);
    if (dot == std::string_view::npos || dash == std::string_view::npos || dash > at) {
        return std::nullopt;
    }
    pid_t pid = 0;
    const char* first = name.data() + dot + 1;
    const char* last = name.data() + dash;
    const auto [end, ec] = std::from_chars(first, last, pid);
    if (ec != std::errc() || end != last || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

// A process that no longer exists, or has ended and only waits to be reaped: it writes nothing
// more. A process of another user still exists.
bool HasEnded(pid_t pid) {
    if (kill(pid, 0) != 0) {
        return errno == ESRCH;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // "pid (command) state ...": the command may hold spaces and parentheses.
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

} // namespace

std::filesystem::path TemporaryNameFor(const std::filesystem::path& target) {
    static std::atomic<unsigned long> count{0};
    std::string name = "." + target.filename().string() + "." + std::to_string(getpid()) + "-" +
                       std::to_string(count++) + "@" + HostName() + std::string(kSuffix);
    return target.parent_path() / name;
}

void CommitTemporary(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    std::error_code ec;
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        throw std::runtime_error("cannot rename the finished file to " + target.string());
    }
}

void RemoveLeftoverTemporaries(const std::filesystem::path& folder) {
    std::vector<FolderEntry> entries;
    try {
        entries = EntriesOf(folder);
    } catch (const std::system_error&) {
        return; // no folder yet: nothing was ever written there
    }
    for (const auto& entry : entries) {
        const auto writer = WriterHere(entry.path.filename().string());
        if (writer && *writer != getpid() && HasEnded(*writer)) {
            std::error_code ec;
            std::filesystem::remove(entry.path, ec);
        }
    }
}

void WriteFileAtomically(const std::filesystem::path& target, const std::string& text) {
    auto temporary = TemporaryNameFor(target);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::error_code ec;
            std::filesystem::remove(temporary, ec);
            throw std::runtime_error("cannot write " + target.string());
        }
    }
    CommitTemporary(temporary, target);
}

} // namespace neld::tool
