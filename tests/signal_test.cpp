// Breaks and the signals that ask a run to end, each coming during a long
// pass: the run finishes the pass and stores the count before it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "program_run.h"

namespace {

constexpr int kPairs = 20000;

struct Interruption {
    const char* What;
    // Done once the count line is on the screen, that is while the pass runs.
    bool (*Interrupt)(int terminal, pid_t program);
    bool HangsUp;
};

bool Type(int terminal, char key) { return write(terminal, &key, 1) == 1; }

const Interruption kInterruptions[] = {
    {"CtrlC", [](int terminal, pid_t) { return Type(terminal, 0x03); }, false},
    {"CtrlBackslash", [](int terminal, pid_t) { return Type(terminal, 0x1C); }, false},  // SIGQUIT
    {"Terminate", [](int, pid_t program) { return kill(program, SIGTERM) == 0; }, false},
    {"HangUpSignal", [](int, pid_t program) { return kill(program, SIGHUP) == 0; }, false},
    {"TerminalClosed", [](int, pid_t) { return true; }, true},
};

class Interrupted : public ProgramTest, public ::testing::WithParamInterface<Interruption> {};

TEST_P(Interrupted, RunEndsAtItsNextLineWithTheCollectionWhole)
{
    const Interruption& interruption = GetParam();
    Put("vesk.cfg", "0");
    PutPairs("p", kPairs);
    bool interrupted = false;
    RunResult run = RunOnTerminal([&](const std::string& screen, int terminal, pid_t program) {
        if (interrupted || screen.find("prompts installed.") == std::string::npos)
            return true;
        interrupted = true;
        EXPECT_TRUE(interruption.Interrupt(terminal, program));
        return !interruption.HangsUp;
    });
    ASSERT_TRUE(interrupted);
    EXPECT_EQ(run.ExitCode, 255);
    EXPECT_EQ(run.StandardOutput, "");
    if (interruption.HangsUp) {
        EXPECT_EQ(run.Screen, CountBlock(0));
    } else {
        EXPECT_EQ(run.Screen, Joined({CountBlock(0), {"^C"}}));
    }
    // Every pair installed and counted: the break waited for the pass and
    // the count file, and no temporary file is left.
    EXPECT_EQ(InstalledPairs(Contents(), 1).size(), static_cast<size_t>(kPairs));
}

void PrintTo(const Interruption& interruption, std::ostream* out) { *out << interruption.What; }

INSTANTIATE_TEST_SUITE_P(EndToEnd, Interrupted, ::testing::ValuesIn(kInterruptions),
                         [](const ::testing::TestParamInfo<Interruption>& test) { return test.param.What; });

}  // namespace
