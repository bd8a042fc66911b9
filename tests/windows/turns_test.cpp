// Runs of glent.exe in one folder take turns: started together or one
// after the other, each pair is installed once and counted; a run that
// waits ends at once on a break, and a run that is ended by force does not
// keep the next one waiting.
#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../platform/dos.h"
#include "../../platform/host_windows.h"
#include "console_run.h"

namespace {

namespace fs = std::filesystem;

// The turn this test takes as an earlier run of glent would, through the
// backend's own first file call.
HANDLE gHeldTurn = nullptr;

HANDLE WINAPI NoteTurn(LPSECURITY_ATTRIBUTES security, LPCWSTR name, DWORD flags, DWORD access)
{
    gHeldTurn = kRealWin32Calls.CreateMutex(security, name, flags, access);
    return gHeldTurn;
}

// How many handles there are of the turn: ours, and one of each run that waits for it.
ULONG HandlesOfTheTurn()
{
    PUBLIC_OBJECT_BASIC_INFORMATION info = {};
    ULONG size = 0;
    if (!NT_SUCCESS(NtQueryObject(gHeldTurn, ObjectBasicInformation, &info, sizeof info, &size)))
        return 0;
    return info.HandleCount;
}

struct Turn {
    int CountAtStart;
    int Added;
    bool operator<(const Turn& other) const { return CountAtStart < other.CountAtStart; }
};

class WindowsTurns : public WindowsProgramTest {
protected:
    void TearDown() override
    {
        LetGoOfTheTurn();
        WindowsProgramTest::TearDown();
    }

    void TakeTheTurn()
    {
        gWin32Calls.CreateMutex = NoteTurn;
        fs::path previous = fs::current_path();
        fs::current_path(collection_);
        HostForgetDirectory();
        EXPECT_EQ(DosLookUp(TextOf("vesk.cfg")), kStatusOk);
        fs::current_path(previous);
        gWin32Calls = kRealWin32Calls;
        ASSERT_NE(gHeldTurn, nullptr);
        ASSERT_EQ(HandlesOfTheTurn(), 1u);
    }
    void LetGoOfTheTurn()
    {
        HostForgetDirectory();
        gHeldTurn = nullptr;
    }
    // Waits until a run has the turn open, which it then waits for.
    void WaitUntilARunWaits()
    {
        for (int wait = 0; wait < 30000 && HandlesOfTheTurn() < 2; ++wait)
            Sleep(1);
        ASSERT_EQ(HandlesOfTheTurn(), 2u) << "no run waits for the turn";
    }

    // A run on no console, its lines in a file of its own.
    StartedRun StartAlone(int run, DWORD flags = 0)
    {
        return Start(DETACHED_PROCESS | flags, root_ / ("run" + std::to_string(run) + ".txt"));
    }
    // The run's count at its start and the pairs it added, from its lines,
    // which must be those of a whole run.
    Turn TurnOf(StartedRun& started)
    {
        RunResult run = Finish(started);
        EXPECT_EQ(run.ExitCode, 0u);
        ScreenLines lines = SplitLines(run.StandardOutput);
        Turn turn{-1, -1};
        if (lines.size() > 3) {
            sscanf(lines[1].c_str(), "You currently have %d", &turn.CountAtStart);
            sscanf(lines[3].c_str(), "%d", &turn.Added);
        }
        EXPECT_EQ(lines, Joined({CountBlock(turn.CountAtStart), SummaryBlock(turn.Added)}));
        return turn;
    }
};

TEST_F(WindowsTurns, RunsStartedTogetherOrOneAfterTheOtherTakeTurns)
{
    // Enough pairs for a run to last over a second under wine. The installed
    // pairs are cleared after each round: wine's renames slow down as the
    // folder grows.
    constexpr int kPairs = 300;
    int count = 0;
    for (DWORD stagger : {0, 250, 0, 600, 1000}) {
        ClearCollection();
        Put("vesk.cfg", std::to_string(count));
        PutPairs(std::to_string(count) + "-", kPairs);
        // Started held, and let go at once or a little later.
        StartedRun first = StartAlone(1, CREATE_SUSPENDED);
        StartedRun second = StartAlone(2, CREATE_SUSPENDED);
        ResumeThread(first.Thread);
        Sleep(stagger);
        ResumeThread(second.Thread);
        std::vector<Turn> turns = {TurnOf(first), TurnOf(second)};
        std::sort(turns.begin(), turns.end());
        // The later run starts from what the earlier one left.
        EXPECT_EQ(turns[0].CountAtStart, count) << "stagger " << stagger;
        EXPECT_EQ(turns[1].CountAtStart, count + turns[0].Added) << "stagger " << stagger;
        EXPECT_EQ(turns[0].Added + turns[1].Added, kPairs) << "stagger " << stagger;
        EXPECT_EQ(ExpectWholePairs(CollectionFiles(), count + 1), kPairs) << "stagger " << stagger;
        count += kPairs;
    }
}

TEST_F(WindowsTurns, BreakWhileARunWaitsEndsItAtOnceWithNothingChanged)
{
    Put("vesk.cfg", "3");
    PutPairs("p", 2);
    const Files before = CollectionFiles();
    TakeTheTurn();
    RunResult run = Run(0, [&] {
        WaitUntilARunWaits();
        // It waits without a word.
        EXPECT_EQ(ScreenRows(), ScreenLines{});
        EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    });
    EXPECT_EQ(run.ExitCode, 255u);
    EXPECT_EQ(run.Screen, ScreenLines{"^C"});
    EXPECT_EQ(run.StandardOutput, "");
    EXPECT_EQ(CollectionFiles(), before);
}

TEST_F(WindowsTurns, ARunEndedByForceDoesNotKeepTheNextWaiting)
{
    constexpr int kPairs = 300;
    Put("vesk.cfg", "0");
    PutPairs("p", kPairs);
    StartedRun ended = StartAlone(1);
    // Ended in the middle of its pass, once it has installed a pair.
    for (int wait = 0; wait < 30000 && !fs::exists(collection_ / "vesk1.cfg"); ++wait)
        Sleep(1);
    ASSERT_TRUE(TerminateProcess(ended.Process, 1));
    RunResult cut = Finish(ended);
    EXPECT_EQ(cut.ExitCode, 1u);
    // Its lock is left; the next run finds its process gone and removes it.
    EXPECT_TRUE(fs::exists(collection_ / "GLENT.LCK"));

    StartedRun next = StartAlone(2);
    Turn turn = TurnOf(next);
    // It finishes the cut run from its record, then installs the rest.
    EXPECT_EQ(turn.CountAtStart + turn.Added, kPairs);
    EXPECT_EQ(ExpectWholePairs(CollectionFiles(), 1), kPairs);
}

}  // namespace
