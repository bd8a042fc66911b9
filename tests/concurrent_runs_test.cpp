// Several runs started together in one collection take turns: each pair is
// installed once, and the count keeps up with the installed pairs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"

namespace {

constexpr int kStartCount = 100;
constexpr int kPairsPerRound = 2000;

struct Turn {
    int CountAtStart;
    int Added;
    bool operator<(const Turn& other) const { return CountAtStart < other.CountAtStart; }
};

// Whether the program waits for a lock that another holds: Linux lists
// such a waiter in /proc/locks, marked "->".
bool WaitsForALock(pid_t program)
{
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, arrow, kind, advisory, access, pid;
        fields >> number >> arrow >> kind >> advisory >> access >> pid;
        if (arrow == "->" && kind == "FLOCK" && pid == std::to_string(program))
            return true;
    }
    return false;
}

class ConcurrentRuns : public ProgramTest {
protected:
    void TearDown() override
    {
        if (earlierRun_ >= 0)
            close(earlierRun_);
        ProgramTest::TearDown();
    }

    // Standard output of the run with this number.
    std::filesystem::path OutputPath(int run) const { return root_ / ("run" + std::to_string(run) + ".txt"); }
    pid_t Start(int run, const int* startPipe = nullptr)
    {
        int out = open(OutputPath(run).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t program = StartWithoutTerminal(out, startPipe);
        close(out);
        return program;
    }

    // Starts the runs at one moment; each must end normally with a summary,
    // whose count and number added it gives back.
    std::vector<Turn> RunTogether(int runs)
    {
        int start[2];
        EXPECT_EQ(pipe(start), 0);
        std::vector<pid_t> programs;
        for (int i = 0; i < runs; ++i)
            programs.push_back(Start(i, start));
        close(start[0]);
        close(start[1]);  // lets them all go
        std::vector<Turn> turns;
        for (int i = 0; i < runs; ++i) {
            EXPECT_EQ(WaitForExit(programs[i]), 0) << "run " << i;
            ScreenLines screen = SplitLines(ReadWhole(OutputPath(i)), "\n");
            Turn turn{-1, -1};
            if (screen.size() > 3) {
                sscanf(screen[1].c_str(), "You currently have %d", &turn.CountAtStart);
                sscanf(screen[3].c_str(), "%d", &turn.Added);
            }
            EXPECT_EQ(screen, Joined({CountBlock(turn.CountAtStart), SummaryBlock(turn.Added)})) << "run " << i;
            turns.push_back(turn);
        }
        return turns;
    }

    // Locks the collection as an earlier run would, starts glent and gives
    // it back once it waits; -1 where it did not wait.
    pid_t StartBehindAnEarlierRun()
    {
        earlierRun_ = open(collection_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_EQ(flock(earlierRun_, LOCK_EX), 0);
        pid_t program = Start(0);
        int status = 0;
        while (!WaitsForALock(program)) {
            if (waitpid(program, &status, WNOHANG) == program) {
                ADD_FAILURE() << "glent ran without waiting for the earlier run";
                return -1;
            }
            usleep(1000);
        }
        return program;
    }

    int earlierRun_ = -1;
};

TEST_F(ConcurrentRuns, RunsTakeTurnsAndEveryPairIsInstalledOnceAndCounted)
{
    Put("vesk.cfg", std::to_string(kStartCount));
    std::vector<std::string> delivered;
    int round = 0;
    for (int runs : {2, 4, 2, 4}) {
        std::string prefix = "r" + std::to_string(++round) + "-";
        PutPairs(prefix, kPairsPerRound);
        for (int i = 0; i < kPairsPerRound; ++i)
            delivered.push_back(prefix + std::to_string(i));
        std::vector<Turn> turns = RunTogether(runs);

        // Each run found the count the one before it left.
        std::sort(turns.begin(), turns.end());
        int count = kStartCount + (round - 1) * kPairsPerRound;
        for (const Turn& turn : turns) {
            EXPECT_EQ(turn.CountAtStart, count) << runs << " runs in round " << round;
            count += turn.Added;
        }
        EXPECT_EQ(count, kStartCount + round * kPairsPerRound) << runs << " runs in round " << round;

        std::vector<std::string> installed = InstalledPairs(Contents(), kStartCount + 1);
        std::sort(installed.begin(), installed.end());
        std::vector<std::string> expected = delivered;
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(installed, expected) << runs << " runs in round " << round;
    }
}

TEST_F(ConcurrentRuns, LaterRunWaitsAndThenWorksOnWhatTheEarlierLeft)
{
    Put("vesk.cfg", "5");
    PutPairs("p", 1);
    pid_t program = StartBehindAnEarlierRun();
    ASSERT_GT(program, 0);
    // What the earlier run does meanwhile: it installs a pair of its own.
    Put("vesk6.ans", "screen earlier");
    Put("vesk6.cfg", "config earlier");
    Put("vesk.cfg", "6");
    close(earlierRun_);
    earlierRun_ = -1;
    EXPECT_EQ(WaitForExit(program), 0);
    EXPECT_EQ(SplitLines(ReadWhole(OutputPath(0)), "\n"), Joined({CountBlock(6), SummaryBlock(1)}));
    EXPECT_EQ(InstalledPairs(Contents(), 6), (std::vector<std::string>{"earlier", "p0"}));
}

TEST_F(ConcurrentRuns, BreakWhileWaitingEndsTheRunWithNothingChanged)
{
    Put("vesk.cfg", "5");
    PutPairs("p", 1);
    Files before = Contents();
    pid_t program = StartBehindAnEarlierRun();
    ASSERT_GT(program, 0);
    kill(program, SIGTERM);
    // It must end while the earlier run still holds the directory; should it
    // go on waiting, the directory is let go after a while so that the test
    // fails instead of hanging.
    int status = 0;
    for (int wait = 0; waitpid(program, &status, WNOHANG) == 0; ++wait) {
        if (wait == 30000) {
            ADD_FAILURE() << "the break did not end the wait";
            close(earlierRun_);
            earlierRun_ = -1;
            waitpid(program, &status, 0);
            break;
        }
        usleep(1000);
    }
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 255);
    EXPECT_EQ(ReadWhole(OutputPath(0)), "^C\n");
    EXPECT_EQ(Contents(), before);
}

}  // namespace
