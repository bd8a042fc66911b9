// glent.exe under wine in real directories, started on the console that
// this test shares with it (on_terminal.sh gives both one): what a sysop
// sees, read back from the console, what is left on the disk, the exit code.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "console_run.h"

namespace {

using Lines = ScreenLines;
using WindowsEndToEnd = WindowsProgramTest;

TEST_F(WindowsEndToEnd, EachRunShowsItsLinesAndLeavesTheCollectionAsItSays)
{
    struct Case {
        const char* What;
        Files Before;
        bool ReadOnlyCount;
        Lines Screen;
        Files After;
    };
    const Case cases[] = {
        {"a normal run",
         {{"vesk.cfg", "7\r\n"},
          {"vesk7.ans", "seven"},
          {"Storm.an-", "storm screen"},
          {"STORM.CF-", "storm config"},
          {"breeze.an-", "breeze screen"},
          {"breeze.cf-", "breeze config"}},
         false,
         Joined({CountBlock(7), SummaryBlock(2)}),
         {{"vesk.cfg", "9"},
          {"vesk7.ans", "seven"},
          {"vesk8.ans", "breeze screen"},
          {"vesk8.cfg", "breeze config"},
          {"vesk9.ans", "storm screen"},
          {"vesk9.cfg", "storm config"}}},
        {"no count file", {{"a.an-", "a"}, {"a.cf-", "b"}}, false, PlacementNotice(), {{"a.an-", "a"}, {"a.cf-", "b"}}},
        {"a pair without its companion",
         {{"vesk.cfg", "7"},
          {"a.an-", "a screen"},
          {"a.cf-", "a config"},
          {"b.an-", "b screen"},
          {"c.an-", "c screen"},
          {"c.cf-", "c config"}},
         false,
         Joined({CountBlock(7), FailureBlock(2)}),
         {{"vesk.cfg", "8"},
          {"vesk8.ans", "a screen"},
          {"vesk8.cfg", "a config"},
          {"b.an-", "b screen"},
          {"c.an-", "c screen"},
          {"c.cf-", "c config"}}},
        {"a count that is no number",
         {{"vesk.cfg", "twelve"}, {"a.an-", "a"}, {"a.cf-", "b"}},
         false,
         UnreadableCount(106),
         {{"vesk.cfg", "twelve"}, {"a.an-", "a"}, {"a.cf-", "b"}}},
        {"a read-only count file",
         {{"vesk.cfg", "1"}, {"a.an-", "a"}, {"a.cf-", "b"}},
         true,
         ReadOnlyCount(),
         // Nothing is renamed that the count could not count.
         {{"vesk.cfg", "1"}, {"a.an-", "a"}, {"a.cf-", "b"}}},
        {"a read-only count file with nothing delivered: the count it holds is right",
         {{"vesk.cfg", "4"}, {"vesk4.ans", "four"}, {"vesk4.cfg", "four config"}},
         true,
         Joined({CountBlock(4), SummaryBlock(0)}),
         {{"vesk.cfg", "4"}, {"vesk4.ans", "four"}, {"vesk4.cfg", "four config"}}},
        {"a stray file under the next number: every pair waits, as its number stays taken",
         {{"vesk.cfg", "7"}, {"vesk8.cfg", "stray"}, {"a.an-", "a"}, {"a.cf-", "b"}, {"c.an-", "c"}, {"c.cf-", "d"}},
         false,
         Joined({CountBlock(7), SummaryBlock(0)}),
         {{"vesk.cfg", "7"}, {"vesk8.cfg", "stray"}, {"a.an-", "a"}, {"a.cf-", "b"}, {"c.an-", "c"}, {"c.cf-", "d"}}},
    };
    for (const Case& c : cases) {
        ClearCollection();
        for (const auto& [name, content] : c.Before)
            Put(name, content);
        if (c.ReadOnlyCount) {
            ASSERT_TRUE(SetFileAttributesW((collection_ / "vesk.cfg").c_str(), FILE_ATTRIBUTE_READONLY));
        }
        RunResult run = Run();
        EXPECT_EQ(run.ExitCode, 0u) << c.What;
        EXPECT_EQ(run.Screen, AsShown(c.Screen)) << c.What;
        EXPECT_EQ(run.StandardOutput, "") << c.What;
        EXPECT_EQ(CollectionFiles(), c.After) << c.What;
        if (c.ReadOnlyCount) {
            EXPECT_NE(GetFileAttributesW((collection_ / "vesk.cfg").c_str()) & FILE_ATTRIBUTE_READONLY, 0u) << c.What;
        }
    }
}

TEST_F(WindowsEndToEnd, WithoutAConsoleTheLinesGoToStandardOutput)
{
    Put("vesk.cfg", "12");
    RunResult run = Run(DETACHED_PROCESS);
    EXPECT_EQ(run.ExitCode, 0u);
    EXPECT_EQ(run.Screen, Lines{});
    EXPECT_EQ(SplitLines(run.StandardOutput), Joined({CountBlock(12), SummaryBlock(0)}));
}

TEST_F(WindowsEndToEnd, CtrlCDuringALongPassEndsTheRunWithTheCollectionWhole)
{
    // Enough pairs for Ctrl-C to come in the middle of the pass; under wine
    // each rename reads the whole directory, so not many more. (Wine cannot
    // send Ctrl-Break this way; glent.exe takes it as it takes Ctrl-C.)
    constexpr int kPairs = 400;
    Put("vesk.cfg", "0");
    PutPairs("p", kPairs);
    const Lines countShown = AsShown(CountBlock(0));
    RunResult run = Run(0, [&] {
        // The pass begins once the count is on the screen.
        for (int wait = 0; wait < 30000 && ScreenRows() != countShown; ++wait)
            Sleep(1);
        EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    });
    EXPECT_EQ(run.ExitCode, 255u);
    Lines expected = countShown;
    expected.push_back("^C");
    EXPECT_EQ(run.Screen, expected);
    EXPECT_EQ(run.StandardOutput, "");

    // The break came only after the pass and the count file were done.
    EXPECT_EQ(ExpectWholePairs(CollectionFiles(), 1), kPairs);
}

}  // namespace
