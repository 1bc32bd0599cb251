// PNG files are written under a temporary name and renamed into place: a failed write leaves
// nothing behind, a planted symlink is replaced and never followed, and a file already there
// is replaced only with --force (or by the same bytes).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "host/t88/encoder.h"
#include "pdf_helpers.h"
#include "tools/neld/temporary_file.h"

namespace neld::testing {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    std::string bytes(fs::file_size(path), '\0');
    std::ifstream(path, std::ios::binary)
        .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// One 128 x 128 RGB image of noise, which no PNG compresses below 48 KB.
fs::path NoisePdf(const fs::path& dir) {
    std::mt19937 random(7);
    std::string samples(128 * 128 * 3, '\0');
    for (char& c : samples) {
        c = static_cast<char>(random());
    }
    sample::PdfBuilder b;
    b.Page({b.Image("<< /Width 128 /Height 128 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>",
                    samples)});
    return WritePdf(b, dir, "noise.pdf");
}

// What the folder holds besides the run's manifest.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename() != "manifest.jsonl") {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(OutputFiles, AFailedWriteLeavesNoFile) {
    auto dir = FreshDir("output-failed-write");
    auto pdf = NoisePdf(dir);
    fs::create_directories(dir / "out");
    // Files may grow to 16 KB only: the PNG's write fails part way.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 16 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = RunCommand({"extract", pdf.string(), "-o", (dir / "out").string()});
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("page 1, image 0: cannot write"), std::string::npos) << r.err;
    EXPECT_TRUE(Names(dir / "out").empty());
}

TEST(OutputFiles, ASymlinkIsReplacedNeverFollowed) {
    auto dir = FreshDir("output-symlink");
    auto pdf = NoisePdf(dir);
    fs::create_directories(dir / "out");
    std::ofstream(dir / "victim") << "keep me";
    fs::create_symlink(dir / "victim", dir / "out" / "p001-000.png");

    auto r = RunCommand({"extract", pdf.string(), "-o", (dir / "out").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("p001-000.png exists; --force replaces it"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "out" / "p001-000.png"));

    r = RunCommand({"extract", pdf.string(), "-o", (dir / "out").string(), "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadAll(dir / "victim"), "keep me");
    EXPECT_FALSE(fs::is_symlink(dir / "out" / "p001-000.png"));
    EXPECT_TRUE(ReadPng(dir / "out" / "p001-000.png").has_value());
    EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{"p001-000.png"});
}

TEST(OutputFiles, AnExistingFileIsKeptWithoutForce) {
    auto dir = FreshDir("output-existing");
    auto pdf = NoisePdf(dir);
    const auto png = dir / "decoded.png";
    std::ofstream(png) << "an earlier file";
    fs::create_directories(dir / "out");
    std::ofstream(dir / "out" / "p001-000.png") << "an earlier file";
    struct Case {
        std::vector<std::string> args;
        fs::path file;
    };
    const auto jbig2 = host::t88::Jbig2FileOfPage(host::t88::Bitmap(16, 8));
    std::ofstream(dir / "page.jb2", std::ios::binary)
        .write(reinterpret_cast<const char*>(jbig2.data()),
               static_cast<std::streamsize>(jbig2.size()));
    const Case cases[] = {
        {{"decode", (dir / "page.jb2").string(), png.string()}, png},
        {{"extract", pdf.string(), "-o", (dir / "out").string()}, dir / "out" / "p001-000.png"},
    };
    for (const auto& c : cases) {
        auto r = RunCommand(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("exists; --force replaces it"), std::string::npos) << r.err;
        EXPECT_EQ(ReadAll(c.file), "an earlier file");
        auto forced = c.args;
        forced.push_back("--force");
        r = RunCommand(forced);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(ReadPng(c.file).has_value());
        // The same file made again, as a resumed run makes it, loses nothing.
        const std::string made = ReadAll(c.file);
        r = RunCommand(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadAll(c.file), made);
    }
}

// A process that writes a temporary file beside `target` and hands its name back; it ends at
// once, or waits until `Release`.
class Writer {
public:
    Writer(const fs::path& target, bool waits) {
        int names[2], hold[2];
        if (pipe(names) != 0 || pipe(hold) != 0) {
            throw std::runtime_error("no pipe");
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(names[0]);
            close(hold[1]);
            const std::string name = tool::TemporaryNameFor(target).string();
            std::ofstream(name) << "partial";
            (void)!write(names[1], name.data(), name.size());
            close(names[1]);
            char byte;
            (void)!(waits && read(hold[0], &byte, 1));
            _exit(0);
        }
        close(names[1]);
        close(hold[0]);
        hold_ = hold[1];
        char buffer[4096];
        ssize_t n;
        std::string name;
        while ((n = read(names[0], buffer, sizeof buffer)) > 0) {
            name.append(buffer, static_cast<size_t>(n));
        }
        close(names[0]);
        path_ = name;
    }
    ~Writer() { Release(true); }

    const fs::path& path() const { return path_; }
    pid_t pid() const { return pid_; }
    // Lets the process end, and reaps it when asked.
    void Release(bool reap) {
        if (hold_ >= 0) {
            close(hold_);
            hold_ = -1;
        }
        if (reap && pid_ > 0) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
    fs::path path_;
};

bool IsZombie(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    return line.size() > line.rfind(')') + 2 && line[line.rfind(')') + 2] == 'Z';
}

// A document done again clears what writers that ended left in its folder, and nothing of a
// writer that may still finish: one at work, this process, another machine, or names not ours.
TEST(OutputFiles, OnlyTemporariesOfWritersThatEndedAreCleared) {
    const auto dir = FreshDir("leftovers");
    const fs::path target = dir / "p001-000.png";
    Writer ended(target, false);
    ended.Release(true);
    Writer zombie(target, false);
    zombie.Release(false);
    while (!IsZombie(zombie.pid())) {
        usleep(1000);
    }
    Writer working(target, true);
    const fs::path mine = tool::TemporaryNameFor(target);
    std::string elsewhere = ended.path().filename().string();
    elsewhere.replace(elsewhere.rfind('@'), std::string::npos, "@elsewhere.example.part");
    const std::vector<fs::path> kept = {mine, dir / elsewhere, dir / ".p001-000.png.1-0.part",
                                        dir / ".p001-000.png.part", target};
    for (const fs::path& p : kept) {
        std::ofstream(p) << "x";
    }

    tool::RemoveLeftoverTemporaries(dir);
    EXPECT_FALSE(fs::exists(ended.path()));
    EXPECT_FALSE(fs::exists(zombie.path()));
    EXPECT_TRUE(fs::exists(working.path()));
    for (const fs::path& p : kept) {
        EXPECT_TRUE(fs::exists(p)) << p;
    }
}

} // namespace
} // namespace neld::testing
