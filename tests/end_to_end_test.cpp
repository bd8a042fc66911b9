// The built program in real directories, with a pseudo-terminal as its
// screen: what a sysop sees, what is left on the disk, the exit code.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "screen_blocks.h"

namespace {

namespace fs = std::filesystem;
using Lines = ScreenLines;
using Files = std::map<std::string, std::string>;

struct RunResult {
    Lines Screen;
    std::string StandardOutput;
    int ExitCode = -1;
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/glent-e2e-XXXXXX";
        root_ = mkdtemp(pattern);
        collection_ = root_ / "collection";
        fs::create_directory(collection_);
    }
    void TearDown() override { fs::remove_all(root_); }

    void Put(const std::string& name, const std::string& content)
    {
        std::ofstream(collection_ / name, std::ios::binary) << content;
    }

    Files Contents()
    {
        Files files;
        for (const auto& entry : fs::directory_iterator(collection_)) {
            std::ifstream file(entry.path(), std::ios::binary);
            std::stringstream content;
            content << file.rdbuf();
            files[entry.path().filename().string()] = content.str();
        }
        return files;
    }

    // Runs glent in the collection with a pseudo-terminal as its terminal and
    // standard output sent to a file; whileRunning sees the screen so far
    // and may type into the terminal.
    RunResult RunOnTerminal(const std::function<void(const std::string&, int)>& whileRunning = nullptr)
    {
        fs::path output = root_ / "stdout.txt";
        int terminal = -1;
        pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
        if (child == 0) {
            int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            if (chdir(collection_.c_str()) == 0)
                execl(GLENT_PROGRAM, "glent", "ignored", "arguments", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::string screen;
        char buffer[4096];
        for (;;) {
            ssize_t count = read(terminal, buffer, sizeof buffer);
            if (count > 0) {
                screen.append(buffer, static_cast<size_t>(count));
                if (whileRunning)
                    whileRunning(screen, terminal);
            } else if (count < 0 && errno == EINTR) {
                continue;
            } else {
                break;  // EIO once the program has closed the terminal
            }
        }
        close(terminal);
        RunResult run;
        int status = 0;
        waitpid(child, &status, 0);
        run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        run.Screen = SplitLines(screen, "\r\n");
        std::ifstream file(output, std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        run.StandardOutput = content.str();
        return run;
    }

    static Lines SplitLines(const std::string& text, const std::string& lineEnd)
    {
        Lines lines;
        size_t start = 0;
        for (size_t end; (end = text.find(lineEnd, start)) != std::string::npos; start = end + lineEnd.size())
            lines.push_back(text.substr(start, end - start));
        if (start < text.size())
            lines.push_back(text.substr(start) + "<no line end>");
        return lines;
    }

    fs::path root_;
    fs::path collection_;
};

TEST_F(EndToEnd, NormalRunInstallsThePairsAndStoresTheCount)
{
    Put("vesk.cfg", "7\r\n");
    Put("vesk7.ans", "seven");
    Put("Storm.an-", "storm screen");
    Put("STORM.CF-", "storm config");
    Put("breeze.an-", "breeze screen");
    Put("breeze.cf-", "breeze config");
    RunResult run = RunOnTerminal();
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Screen, Joined({CountBlock(7), SummaryBlock(2)}));
    EXPECT_EQ(run.StandardOutput, "");
    EXPECT_EQ(Contents(), (Files{{"vesk.cfg", "9"},
                                 {"vesk7.ans", "seven"},
                                 {"vesk8.ans", "breeze screen"},
                                 {"vesk8.cfg", "breeze config"},
                                 {"vesk9.ans", "storm screen"},
                                 {"vesk9.cfg", "storm config"}}));
}

TEST_F(EndToEnd, MissingCountFileShowsThePlacementNoticeOnly)
{
    Put("a.an-", "a");
    Put("a.cf-", "b");
    RunResult run = RunOnTerminal();
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Screen, PlacementNotice());
    EXPECT_EQ(run.StandardOutput, "");
    EXPECT_EQ(Contents(), (Files{{"a.an-", "a"}, {"a.cf-", "b"}}));
}

TEST_F(EndToEnd, PairWithoutCompanionStopsTheRunAndTheCountCoversWhatIsInstalled)
{
    Put("vesk.cfg", "7");
    Put("a.an-", "a screen");
    Put("a.cf-", "a config");
    Put("b.an-", "b screen");
    Put("c.an-", "c screen");
    Put("c.cf-", "c config");
    RunResult run = RunOnTerminal();
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Screen, Joined({CountBlock(7), FailureBlock(2)}));
    EXPECT_EQ(Contents(), (Files{{"vesk.cfg", "8"},
                                 {"vesk8.ans", "a screen"},
                                 {"vesk8.cfg", "a config"},
                                 {"b.an-", "b screen"},
                                 {"c.an-", "c screen"},
                                 {"c.cf-", "c config"}}));
}

TEST_F(EndToEnd, UnreadableCountChangesNothing)
{
    Put("vesk.cfg", "twelve");
    Put("a.an-", "a");
    Put("a.cf-", "b");
    RunResult run = RunOnTerminal();
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Screen, UnreadableCount(106));
    EXPECT_EQ(Contents(), (Files{{"vesk.cfg", "twelve"}, {"a.an-", "a"}, {"a.cf-", "b"}}));
}

TEST_F(EndToEnd, ReadOnlyCountFileIsReportedAndKept)
{
    Put("vesk.cfg", "1");
    chmod((collection_ / "vesk.cfg").c_str(), 0444);
    Put("a.an-", "a");
    Put("a.cf-", "b");
    RunResult run = RunOnTerminal();
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Screen,
              Joined({CountBlock(1), SummaryBlock(1), CountNotSaved(2, 5)}));
    // The record of the run stays, for the next run to finish the job.
    EXPECT_EQ(Contents(), (Files{{"vesk.cfg", "1"},
                                 {"vesk2.ans", "a"},
                                 {"vesk2.cfg", "b"},
                                 {"glent.jnl", "GLENT record of a run in progress\r\ncount 1\r\n5 a.an-\r\nend\r\n"}}));
}

TEST_F(EndToEnd, WithoutATerminalTheLinesGoToStandardOutput)
{
    Put("vesk.cfg", "12");
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    pid_t child = fork();
    if (child == 0) {
        setsid();  // no controlling terminal, as under cron
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        if (chdir(collection_.c_str()) == 0)
            execl(GLENT_PROGRAM, "glent", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeEnds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t count; (count = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<size_t>(count));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(SplitLines(output, "\n"), Joined({CountBlock(12), SummaryBlock(0)}));
}

TEST_F(EndToEnd, CtrlCDuringALongPassEndsTheRunWithTheCollectionWhole)
{
    constexpr int kPairs = 20000;
    Put("vesk.cfg", "0");
    for (int i = 0; i < kPairs; ++i) {
        std::string base = "p" + std::to_string(i);
        Put(base + ".an-", "s" + std::to_string(i));
        Put(base + ".cf-", "c" + std::to_string(i));
    }
    bool typed = false;
    RunResult run = RunOnTerminal([&typed](const std::string& screen, int terminal) {
        if (!typed && screen.find("prompts installed.") != std::string::npos) {
            typed = true;
            char interrupt = 0x03;  // what Ctrl-C sends down the terminal
            EXPECT_EQ(write(terminal, &interrupt, 1), 1);
        }
    });
    EXPECT_EQ(run.ExitCode, 255);
    ASSERT_FALSE(run.Screen.empty());
    EXPECT_EQ(run.Screen.back(), "^C");
    EXPECT_EQ(Lines(run.Screen.begin(), run.Screen.begin() + 2), CountBlock(0));

    // The break came only after the pass and the count file were done.
    Files files = Contents();
    int installed = 0;
    for (const auto& [name, content] : files) {
        if (name.size() > 4 && name.substr(name.size() - 4) == ".ans") {
            ++installed;
            std::string number = content.substr(1);
            EXPECT_EQ(files[name.substr(0, name.size() - 4) + ".cfg"], "c" + number) << name;
        }
    }
    EXPECT_EQ(installed, kPairs);
    EXPECT_EQ(files["vesk.cfg"], std::to_string(installed));
    EXPECT_EQ(files.size(), static_cast<size_t>(2 * kPairs + 1));
}

}  // namespace
