// The built program in real directories, with a pseudo-terminal as its
// screen or none at all: what a sysop sees, what is left on the disk, the
// exit code.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "screen_blocks.h"

using Files = std::map<std::string, std::string>;

// What a folder holds, name by name: a file's bytes, or "<directory>".
Files ContentsOf(const std::filesystem::path& folder);

struct RunResult {
    ScreenLines Screen;
    std::string StandardOutput;
    int ExitCode = -1;
};

// Sees the screen so far, may type into the terminal or signal the
// program, and gives false to hang the terminal up.
using WhileRunning = std::function<bool(const std::string& screen, int terminal, pid_t program)>;

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void Put(const std::string& name, const std::string& content);
    // Pairs NAME.an- / NAME.cf- holding "screen NAME" and "config NAME", so
    // that a test can tell where every byte went.
    void PutPairs(const std::string& prefix, int count);
    Files Contents();

    // Runs glent in the collection with a pseudo-terminal as its terminal and
    // standard output sent to a file.
    RunResult RunOnTerminal(const WhileRunning& whileRunning = nullptr);
    // Starts glent in the collection in a session of its own, with no
    // terminal and standard output on the given descriptor. With a start
    // pipe it first waits until the pipe's write end is closed, so that
    // several runs can be let go at once. Environment is NAME=value
    // settings for it.
    pid_t StartWithoutTerminal(int standardOutput, const int* startPipe = nullptr,
                               const std::vector<std::string>& environment = {});
    // Where a run is started: its directory, and what makes its process
    // (fork where none is given), which may put it on another machine.
    struct RunPlace {
        std::filesystem::path Directory;
        std::function<pid_t()> Fork;
    };
    // Starts glent that way in another place than the collection.
    pid_t StartWithoutTerminal(const RunPlace& place, int standardOutput, const int* startPipe = nullptr,
                               const std::vector<std::string>& environment = {});
    // Runs glent that way to its end, its lines read from standard output.
    RunResult RunWithoutTerminal(const std::vector<std::string>& environment = {});
    RunResult RunWithoutTerminal(const RunPlace& place, const std::vector<std::string>& environment = {});

    std::filesystem::path root_;
    std::filesystem::path collection_;
};

// The filesystems a collection is tried on: the system's temporary
// directory, and two without the kernel's no-replace rename, mounted through
// FUSE in the test's own folder: FAT (fusefat: no links, no permission bits,
// names without regard to case) and bindfs (no links to a directory).
// Without root, /dev/fuse or the tools the mounted ones report themselves
// skipped.
enum class Filesystem { Local, Fat, Bind };

class OnEachFilesystem : public ProgramTest, public ::testing::WithParamInterface<Filesystem> {
protected:
    void SetUp() override;
    void TearDown() override;
    bool mounted_ = false;
};

const char* FilesystemName(Filesystem filesystem);
void PrintTo(Filesystem filesystem, std::ostream* out);

std::string ReadWhole(const std::filesystem::path& path);
// Starts a tool, what it says on standard output and standard error going
// to the log. prepare, where given, runs in the child first; where it
// gives false the child ends with exit code 126.
pid_t StartTool(const std::vector<std::string>& arguments, const std::filesystem::path& log,
                const std::function<bool()>& prepare = nullptr);
// Runs a tool to its end and gives its exit code; what it said goes to the
// log and to `said`.
int RunTool(const std::vector<std::string>& arguments, const std::filesystem::path& log, std::string& said);
// Gives the exit code, or 1000 plus the signal that ended the program.
int WaitForExit(pid_t program);
ScreenLines SplitLines(const std::string& text, const std::string& lineEnd);

// Expects the directory to hold the count file and the installed pairs
// numbered from firstNumber up to the count, each pair whole, and nothing
// else; gives back the delivered names of the pairs in number order.
std::vector<std::string> InstalledPairs(const Files& files, int firstNumber);
