// The built program's runs as a sysop meets them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_run.h"

namespace {

// Tests on this fixture run once; those on OnEachFilesystem run once for each filesystem listed in
// the instantiation below.
class EndToEnd : public ProgramTest {};

// The runs that every filesystem must give alike.
TEST_P(OnEachFilesystem, NormalRunInstallsThePairsAndStoresTheCount)
{
    // The line end after the count must not disturb reading it; the new count is stored without
    // one.
    Put("vesk.cfg", "7\r\n");
    Put("vesk7.ans", "seven");
    // Storm is put first and breeze later, yet breeze gets 8 and storm 10: numbers follow the
    // names, not the order of creation. The mixed case checks that a pair is matched whatever the
    // case of its two names.
    Put("Storm.an-", "storm screen");
    Put("STORM.CF-", "storm config");
    Put("breeze.an-", "breeze screen");
    Put("breeze.cf-", "breeze config");
    // Two directories with matching names count as a pair as well. They take number 9 between
    // breeze and storm, so the count goes from 7 to 10.
    std::filesystem::create_directory(collection_ / "folder.an-");
    std::filesystem::create_directory(collection_ / "folder.cf-");
    RunResult run = RunOnTerminal();
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Screen, Joined({CountBlock(7), SummaryBlock(3)}));
    EXPECT_EQ(run.StandardOutput, "");
    EXPECT_EQ(Contents(), (Files{{"vesk.cfg", "10"},
                                 {"vesk7.ans", "seven"},
                                 {"vesk8.ans", "breeze screen"},
                                 {"vesk8.cfg", "breeze config"},
                                 {"vesk9.ans", "<directory>"},
                                 {"vesk9.cfg", "<directory>"},
                                 {"vesk10.ans", "storm screen"},
                                 {"vesk10.cfg", "storm config"}}));
}

TEST_P(OnEachFilesystem, TakenNameIsNeverReplaced)
{
    Put("vesk.cfg", "1");
    // Only the config name of number 3 is taken, and in upper case, so a clash must be seen even
    // where the filesystem tells cases apart. Pair a still gets 2; b would be 3, and its screen
    // name is free.
    Put("VESK3.CFG", "old config");
    Put("a.an-", "a screen");
    Put("a.cf-", "a config");
    Put("b.an-", "b screen");
    Put("b.cf-", "b config");
    RunResult run = RunOnTerminal();
    EXPECT_EQ(run.ExitCode, 0);
    // A taken name ends the run with the ordinary summary for the one pair installed, not with the
    // failure block.
    EXPECT_EQ(run.Screen, Joined({CountBlock(1), SummaryBlock(1)}));
    // b's screen file got its delivered name back when its companion could not follow.
    EXPECT_EQ(Contents(), (Files{{"vesk.cfg", "2"},
                                 {"vesk2.ans", "a screen"},
                                 {"vesk2.cfg", "a config"},
                                 {"VESK3.CFG", "old config"},
                                 {"b.an-", "b screen"},
                                 {"b.cf-", "b config"}}));
}

TEST_P(OnEachFilesystem, PairWithoutCompanionStopsTheRunAndTheCountCoversWhatIsInstalled)
{
    Put("vesk.cfg", "7");
    Put("a.an-", "a screen");
    Put("a.cf-", "a config");
    // b.cf- is left out on purpose. Pair a before it is installed as 8 and counted; c after it is
    // complete but stays untouched, because the run stops at b.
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

// The third argument names each instance after its filesystem, so a failure shows which one it
// came from.
INSTANTIATE_TEST_SUITE_P(EndToEnd, OnEachFilesystem,
                         ::testing::Values(Filesystem::Local, Filesystem::Fat, Filesystem::Bind),
                         [](const ::testing::TestParamInfo<Filesystem>& test) { return FilesystemName(test.param); });

TEST_F(EndToEnd, MissingCountFileShowsThePlacementNoticeOnly)
{
    // A complete pair lies ready, so the unchanged directory shows that the missing count file
    // alone held the run back.
    Put("a.an-", "a");
    Put("a.cf-", "b");
    RunResult run = RunOnTerminal();
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Screen, PlacementNotice());
    EXPECT_EQ(run.StandardOutput, "");
    EXPECT_EQ(Contents(), (Files{{"a.an-", "a"}, {"a.cf-", "b"}}));
}

TEST_F(EndToEnd, UnreadableCountChangesNothing)
{
    // The content is no number, so the run can't tell which number comes next: neither the pair
    // nor the file itself may change, though the exit code is still 0.
    Put("vesk.cfg", "twelve");
    Put("a.an-", "a");
    Put("a.cf-", "b");
    RunResult run = RunOnTerminal();
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Screen, UnreadableCount(106));
    EXPECT_EQ(Contents(), (Files{{"vesk.cfg", "twelve"}, {"a.an-", "a"}, {"a.cf-", "b"}}));
}

TEST_F(EndToEnd, ReadOnlyCountFileStopsTheRunBeforeAnyRename)
{
    Put("vesk.cfg", "1");
    // The count can still be read as 1, but a new one could not be stored. The run has to find
    // this out before the first rename, or installed pairs would go uncounted.
    chmod((collection_ / "vesk.cfg").c_str(), 0444);
    Put("a.an-", "a");
    Put("a.cf-", "b");
    RunResult run = RunOnTerminal();
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Screen, ReadOnlyCount());
    EXPECT_EQ(Contents(), (Files{{"vesk.cfg", "1"}, {"a.an-", "a"}, {"a.cf-", "b"}}));

    // With nothing to install, the count it holds is right: nothing is asked.
    std::filesystem::remove(collection_ / "a.an-");
    std::filesystem::remove(collection_ / "a.cf-");
    run = RunOnTerminal();
    EXPECT_EQ(run.Screen, Joined({CountBlock(1), SummaryBlock(0)}));
    EXPECT_EQ(Contents(), (Files{{"vesk.cfg", "1"}}));
}

TEST_F(EndToEnd, WithoutATerminalTheLinesGoToStandardOutput)
{
    Put("vesk.cfg", "12");
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    pid_t program = StartWithoutTerminal(pipeEnds[1]);
    // The parent has to give up its own writing end: while it is open, read never reports the end
    // and the loop below would hang.
    close(pipeEnds[1]);
    std::string output;
    char buffer[4096];
    // Reads until the program's end of the pipe closes, and only then waits for the exit, so a
    // full pipe can't block the program.
    for (ssize_t count; (count = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<size_t>(count));
    close(pipeEnds[0]);
    EXPECT_EQ(WaitForExit(program), 0);
    EXPECT_EQ(SplitLines(output, "\n"), Joined({CountBlock(12), SummaryBlock(0)}));
}

TEST_F(EndToEnd, StandardOutputClosedEarlyDoesNotStopTheRun)
{
    Put("vesk.cfg", "12");
    PutPairs("p", 2);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // Closed before the start, so the program can't inherit a reading end that would keep the pipe
    // whole.
    close(pipeEnds[0]);  // nobody reads: every line meets a broken pipe
    pid_t program = StartWithoutTerminal(pipeEnds[1]);
    close(pipeEnds[1]);
    EXPECT_EQ(WaitForExit(program), 0);
    // The count was 12, so 13 is the first new number: p0 and p1 must both be installed although
    // no line could be delivered.
    EXPECT_EQ(InstalledPairs(Contents(), 13), (std::vector<std::string>{"p0", "p1"}));
}

}  // namespace
