// neld_paired_runs: times command A against command B as whole processes, run in turn
// (A B A B ...), so that a machine whose speed drifts moves both alike. Each run's user and
// system seconds and its peak resident size come from the kernel's accounting of the reaped
// child; wall seconds from a monotonic clock around the start and the reaping. The report gives
// min, median and max of each figure, and of the ratio A/B taken pair by pair: quote medians.
//
//   neld_paired_runs [-n RUNS] [--warmup RUNS] [--timeout SECONDS] --vs 'COMMAND_B' -- COMMAND_A...
//
// COMMAND_B is one string split into words as a shell splits them (no expansion, no commands);
// a pipe or a redirection needs sh -c '...'. Both commands read an empty standard input and
// their output is thrown away. Each runs in a process group of its own, killed when the command
// exits, so nothing it leaves behind runs into the next run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wordexp.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    int exitStatus = -1; // -1: did not start or did not exit
    double user = 0, sys = 0, wall = 0, peakMiB = 0;
};

std::optional<std::vector<std::string>> SplitWords(const char* text) {
    wordexp_t words{};
    if (wordexp(text, &words, WRDE_NOCMD | WRDE_UNDEF) != 0) {
        return std::nullopt;
    }
    std::vector<std::string> out(words.we_wordv, words.we_wordv + words.we_wordc);
    wordfree(&words);
    return out;
}

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

Run RunOnce(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    Run run;
    pid_t pid = 0;
    const auto start = Clock::now();
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        return run;
    }
    int status = 0;
    rusage usage{};
    const pid_t reaped = wait4(pid, &status, 0, &usage);
    run.wall = std::chrono::duration<double>(Clock::now() - start).count();
    kill(-pid, SIGKILL); // whatever the command left running in its group
    if (reaped != pid) {
        return run;
    }
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.user = Seconds(usage.ru_utime);
    run.sys = Seconds(usage.ru_stime);
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0; // the kernel counts KiB
    return run;
}

struct Spread {
    double min = 0, median = 0, max = 0;
};

std::optional<Spread> SpreadOf(std::vector<double> values) {
    if (values.empty()) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return Spread{values.front(), median, values.back()};
}

template <typename Figure>
void PrintRow(const char* label, const std::vector<Run>& runs, Figure figure, int digits) {
    std::vector<double> values;
    for (const Run& run : runs) {
        values.push_back(figure(run));
    }
    if (const auto s = SpreadOf(values)) {
        std::printf("%-14s %11.*f %11.*f %11.*f\n", label, digits, s->min, digits, s->median,
                    digits, s->max);
    }
}

template <typename Figure>
void PrintRatio(const char* label, const std::vector<Run>& a, const std::vector<Run>& b,
                Figure figure) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (figure(b[i]) <= 0) {
            std::printf("%-14s n/a: B's figure was 0 in a pair\n", label);
            return;
        }
        ratios.push_back(figure(a[i]) / figure(b[i]));
    }
    if (const auto s = SpreadOf(ratios)) {
        std::printf("%-14s %11.4f %11.4f %11.4f\n", label, s->min, s->median, s->max);
    }
}

void PrintExits(const char* side, const std::vector<Run>& runs) {
    int zero = 0, last = 0;
    for (const Run& run : runs) {
        zero += run.exitStatus == 0 ? 1 : 0;
        last = run.exitStatus;
    }
    if (zero == static_cast<int>(runs.size())) {
        std::printf("%s exit 0 (%d of %zu)\n", side, zero, runs.size());
    } else {
        std::printf("%s exit %d (%d of %zu exited 0; -1: did not start)\n", side, last, zero,
                    runs.size());
    }
}

int Usage() {
    std::fprintf(stderr, "usage: neld_paired_runs [-n RUNS] [--warmup RUNS] [--timeout SECONDS] "
                         "--vs 'COMMAND_B' -- COMMAND_A [ARG...]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5, warmup = 1;
    double timeout = 100;
    const char* baseline = nullptr;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc) {
            return Usage();
        }
        if (arg == "-n") {
            runs = std::atoi(argv[++i]);
        } else if (arg == "--warmup") {
            warmup = std::atoi(argv[++i]);
        } else if (arg == "--timeout") {
            timeout = std::atof(argv[++i]);
        } else if (arg == "--vs") {
            baseline = argv[++i];
        } else {
            return Usage();
        }
    }
    if (i >= argc || baseline == nullptr || runs < 1 || warmup < 0) {
        return Usage();
    }
    const std::vector<std::string> a(argv + i, argv + argc);
    const auto b = SplitWords(baseline);
    if (!b || b->empty()) {
        std::fprintf(stderr, "neld_paired_runs: cannot split the baseline command into words\n");
        return 2;
    }

    for (int w = 0; w < warmup; ++w) {
        RunOnce(a);
        RunOnce(*b);
    }
    std::vector<Run> ranA, ranB;
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeout);
    for (int r = 0; r < runs && Clock::now() < deadline; ++r) {
        ranA.push_back(RunOnce(a));
        ranB.push_back(RunOnce(*b));
    }

    std::printf("pairs counted: %zu of %d asked for, after %d warm-up pairs\n", ranA.size(), runs,
                warmup);
    PrintExits("A", ranA);
    PrintExits("B", ranB);
    std::printf("%-14s %11s %11s %11s\n", "", "min", "median", "max");
    const auto cpu = [](const Run& r) { return r.user + r.sys; };
    const auto wall = [](const Run& r) { return r.wall; };
    for (const auto& [side, ran] : {std::pair{"A", &ranA}, std::pair{"B", &ranB}}) {
        const std::string s = side;
        PrintRow((s + " user s").c_str(), *ran, [](const Run& r) { return r.user; }, 3);
        PrintRow((s + " sys s").c_str(), *ran, [](const Run& r) { return r.sys; }, 3);
        PrintRow((s + " cpu s").c_str(), *ran, cpu, 3);
        PrintRow((s + " wall s").c_str(), *ran, wall, 3);
        PrintRow((s + " peak MiB").c_str(), *ran, [](const Run& r) { return r.peakMiB; }, 1);
    }
    PrintRatio("A/B cpu", ranA, ranB, cpu);
    PrintRatio("A/B wall", ranA, ranB, wall);
    return ranA.size() == static_cast<std::size_t>(runs) ? 0 : 3;
}
