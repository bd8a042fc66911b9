// Runs taking turns through GLENT.LCK, over the simulated DOS: its clock
// moves on with every pause, so that two minutes of waiting take no time.
#include "sim_helpers.h"

namespace {

std::string Lock(const std::string& system, const std::string& machine, const std::string& instance,
                 const std::string& process, const std::string& progress = "0000000000")
{
    return "GLENT lock of a collection in use\r\nsystem " + system + "\r\nmachine " + machine + "\r\ninstance " +
           instance + "\r\nprocess " + process + "\r\nprogress " + progress + "\r\nend\r\n";
}

class RunLockTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        SimAddFile("vesk.cfg", "7");
        AddPairs({"A", "B"});
    }

    // The collection but the lock, to show that a run changed nothing.
    static std::vector<SimEntry> WithoutLock()
    {
        std::vector<SimEntry> entries = SimDirectory();
        std::erase_if(entries, [](const SimEntry& entry) { return entry.Name == "GLENT.LCK"; });
        return entries;
    }

    static void ExpectUnchanged(const std::vector<SimEntry>& before)
    {
        std::vector<SimEntry> after = WithoutLock();
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].Name, before[i].Name);
            EXPECT_EQ(after[i].Content, before[i].Content);
        }
    }

    static ScreenLines UsualScreen() { return Joined({CountBlock(7), SummaryBlock(2)}); }
};

TEST_F(RunLockTest, ARunHoldsItsLockWhileItWorksAndRemovesItAtTheEnd)
{
    SimSetRunner("DOS", "NODE1", "", "");
    std::string held;
    SimOnOperation([&](SimOp) {
        if (held.empty() && SimContent("GLENT.LCK").find("end\r\n") != std::string::npos)
            held = SimContent("GLENT.LCK");
    });
    EXPECT_EQ(SimRunInstall(), 0);
    EXPECT_EQ(Lines(SimScreen()), Lines(UsualScreen()));
    EXPECT_EQ(held, Lock("DOS", "NODE1", "", ""));
    EXPECT_FALSE(SimHas("GLENT.LCK"));
}

TEST_F(RunLockTest, ValuesOutsidePrintableAsciiAreWrittenAsEscapes)
{
    SimSetRunner("Windows", "K\xC3\x9C" "CHE 100%", "", "12 34");
    std::string held;
    SimOnOperation([&](SimOp) {
        if (held.empty() && SimContent("GLENT.LCK").find("end\r\n") != std::string::npos)
            held = SimContent("GLENT.LCK");
    });
    EXPECT_EQ(SimRunInstall(), 0);
    EXPECT_EQ(held, Lock("Windows", "K%C3%9CCHE 100%25", "", "12 34"));
}

// While the run works its progress line changes at least every five
// seconds, so that a run waiting elsewhere knows it still works.
TEST_F(RunLockTest, TheHolderShowsProgressWhileItWorks)
{
    AddPairs({"C", "D", "E", "F", "G", "H", "I", "J", "K", "L"});
    SimSetOperationMilliseconds(700);
    std::string last;
    uint32_t changedAt = 0;
    uint32_t longestStill = 0;
    int changes = 0;
    SimOnOperation([&](SimOp) {
        std::string now = SimContent("GLENT.LCK");
        if (now.find("end\r\n") == std::string::npos || now == last)
            return;
        if (!last.empty()) {
            longestStill = std::max(longestStill, SimClock() - changedAt);
            ++changes;
        }
        last = now;
        changedAt = SimClock();
    });
    EXPECT_EQ(SimRunInstall(), 0);
    EXPECT_GT(changes, 3);
    EXPECT_LE(longestStill, 5000u);
}

// Another machine's run, or another system's, or a process of this machine
// that still runs: the run waits, and gives up once the lock has not
// changed for two minutes, with nothing changed.
TEST_F(RunLockTest, ALockThatDoesNotChangeForTwoMinutesEndsTheRunWithNothingChanged)
{
    struct Case {
        const char* What;
        std::vector<std::string> Runner;
        std::vector<std::string> Live;
        std::string Lock;
        std::string Holder;
    };
    const std::vector<Case> cases = {
        {"another DOS machine", {"DOS", "NODE1", "", ""}, {}, Lock("DOS", "NODE2", "", ""), "NODE2 (DOS)"},
        {"a DOS machine without a name, seen from one with a name", {"DOS", "NODE1", "", ""}, {},
         Lock("DOS", "", "", ""), "an unnamed machine (DOS)"},
        {"another system on this machine", {"Windows", "NODE1", "", "5 6"}, {}, Lock("Linux", "NODE1", "b 1", "5 6"),
         "NODE1 (Linux)"},
        {"the same name booted anew", {"Linux", "pi", "boot2 1", "7 8"}, {}, Lock("Linux", "pi", "boot1 1", "5 6"),
         "pi (Linux)"},
        {"a process of this machine that lives", {"Linux", "pi", "b 1", "7 8"}, {"5 6"},
         Lock("Linux", "pi", "b 1", "5 6"), "pi (Linux)"},
        {"a name that the screen shows escaped", {"DOS", "", "", ""}, {}, Lock("DOS", "N%1B[2J", "", ""),
         "N%1B[2J (DOS)"},
        {"a name too long for a line", {"DOS", "", "", ""}, {}, Lock("DOS", std::string(100, 'n'), "", ""),
         std::string(61, 'n') + "... (DOS)"},
    };
    for (const Case& c : cases) {
        SetUp();
        SimSetRunner(c.Runner[0], c.Runner[1], c.Runner[2], c.Runner[3]);
        SimSetLiveProcesses(c.Live);
        SimAddFile("GLENT.LCK", c.Lock);
        const std::vector<SimEntry> before = WithoutLock();
        EXPECT_EQ(SimRunInstall(), 0) << c.What;
        EXPECT_EQ(Lines(SimScreen()), Lines(Joined({WaitingFor(c.Holder), GaveUpOn(c.Holder)}))) << c.What;
        ExpectUnchanged(before);
        EXPECT_EQ(SimContent("GLENT.LCK"), c.Lock) << c.What;
        EXPECT_GE(SimClock(), 120000u) << c.What;
        EXPECT_LT(SimClock(), 122000u) << c.What;
    }
}

// A lock that cannot be read (being written, damaged, a directory): the
// run waits as well, and says what it waits for.
TEST_F(RunLockTest, ALockThatCannotBeReadIsWaitedForAndNamed)
{
    const std::string good = Lock("DOS", "NODE2", "", "");
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"cut before its closing line", good.substr(0, good.size() - 5)},
        {"bytes after the closing line", good + "x"},
        {"an escape of a byte that stands as it is", Lock("DOS", "N%41", "", "")},
        {"an escape in lower case", Lock("DOS", "K%c3", "", "")},
        {"a control byte as it is", Lock("DOS", "N\x1B", "", "")},
        {"no system", Lock("", "N", "", "")},
        {"a progress of nine digits", Lock("DOS", "N", "", "", "000000001")},
        {"a value of more than 255 bytes", Lock("DOS", std::string(256, 'n'), "", "")},
        {"another first line", "GLENT lock\r\n" + good.substr(good.find("system"))},
    };
    for (const auto& [what, content] : cases) {
        SetUp();
        SimAddFile("GLENT.LCK", content);
        const std::vector<SimEntry> before = WithoutLock();
        EXPECT_EQ(SimRunInstall(), 0) << what;
        EXPECT_EQ(Lines(SimScreen()), Lines(Joined({WaitingForUnreadableLock(), GaveUpOnUnreadableLock()}))) << what;
        ExpectUnchanged(before);
        EXPECT_EQ(SimContent("GLENT.LCK"), content) << what;
    }
    SetUp();
    SimAddDirectory("GLENT.LCK");
    EXPECT_EQ(SimRunInstall(), 0);
    EXPECT_EQ(Lines(SimScreen()), Lines(Joined({WaitingForUnreadableLock(), GaveUpOnUnreadableLock()})));
}

// A lock removed (by a run that did not move it aside first) while a
// machine that lost its power held it open: the share keeps its name taken
// and finds no file under it. Waited for as one that cannot be read, and
// given up; once the share lets go, the next run goes on as usual.
TEST_F(RunLockTest, ALockWhoseNameAShareKeepsTakenIsWaitedForAndGivenUp)
{
    SimAddFile("GLENT.LCK", Lock("DOS", "NODE2", "", ""));
    SimLeaveDeletePending("GLENT.LCK");
    const std::vector<SimEntry> before = WithoutLock();
    EXPECT_EQ(SimRunInstall(), 0);
    EXPECT_EQ(Lines(SimScreen()), Lines(Joined({WaitingForUnreadableLock(), GaveUpOnUnreadableLock()})));
    ExpectUnchanged(before);
    SimLetGoOfHeldFiles();
    EXPECT_EQ(SimRunInstall(), 0);
    EXPECT_EQ(Lines(LastRunScreen()), Lines(UsualScreen()));
}

TEST_F(RunLockTest, LineEndsOfLfAloneAreReadAsTheRecordsAre)
{
    std::string lock = Lock("DOS", "NODE2", "", "");
    std::erase(lock, '\r');
    SimAddFile("GLENT.LCK", lock);
    EXPECT_EQ(SimRunInstall(), 0);
    EXPECT_EQ(Lines(SimScreen()), Lines(Joined({WaitingFor("NODE2 (DOS)"), GaveUpOn("NODE2 (DOS)")})));
}

// The holder elsewhere works on for longer than two minutes, showing
// progress, and then ends: the waiting run goes on with its usual screen.
TEST_F(RunLockTest, AHolderThatShowsProgressIsWaitedOutHoweverLongItTakes)
{
    SimAddFile("GLENT.LCK", Lock("Linux", "node-b", "b 1", "5 6"));
    SimOnPause([](int pause) {
        SimRemove("GLENT.LCK");
        // Every ten seconds a new progress line, for five minutes; then it is done.
        if (pause < 600) {
            char progress[16];
            snprintf(progress, sizeof progress, "%010d", pause / 20);
            SimAddFile("GLENT.LCK", Lock("Linux", "node-b", "b 1", "5 6", progress));
        }
    });
    EXPECT_EQ(SimRunInstall(), 0);
    EXPECT_EQ(Lines(SimScreen()), Lines(Joined({WaitingFor("node-b (Linux)"), UsualScreen()})));
    EXPECT_GE(SimClock(), 300000u);
    EXPECT_FALSE(SimHas("GLENT.LCK"));
}

// A new lock is written within moments: one that cannot be read at first
// is read again before the user hears of it.
TEST_F(RunLockTest, ALockBeingWrittenIsNamedOnceItCanBeRead)
{
    SimAddFile("GLENT.LCK", "GLENT lock of a coll");
    SimOnPause([](int pause) {
        if (pause == 1) {
            SimRemove("GLENT.LCK");
            SimAddFile("GLENT.LCK", Lock("DOS", "NODE2", "", ""));
        } else if (pause == 10) {
            SimRemove("GLENT.LCK");
        }
    });
    EXPECT_EQ(SimRunInstall(), 0);
    EXPECT_EQ(Lines(SimScreen()), Lines(Joined({WaitingFor("NODE2 (DOS)"), UsualScreen()})));
}

// One line for each holder: a second one that takes the collection first
// is named when the wait for it begins.
TEST_F(RunLockTest, EachNewHolderIsNamedOnce)
{
    SimAddFile("GLENT.LCK", Lock("DOS", "NODE2", "", ""));
    SimOnPause([](int pause) {
        if (pause == 3) {
            SimRemove("GLENT.LCK");
            SimAddFile("GLENT.LCK", Lock("Windows", "DESK", "", "1 2"));
        } else if (pause == 6) {
            SimRemove("GLENT.LCK");
        }
    });
    EXPECT_EQ(SimRunInstall(), 0);
    EXPECT_EQ(Lines(SimScreen()),
              Lines(Joined({WaitingFor("NODE2 (DOS)"), WaitingFor("DESK (Windows)"), UsualScreen()})));
}

// Left by a run of this system on this machine whose process is gone (DOS
// runs one program at a time): the lock is removed and the run goes on as
// usual, finishing what the dead run recorded.
TEST_F(RunLockTest, AStaleLockOfThisMachineIsRemovedAndTheRunGoesOn)
{
    struct Case {
        const char* What;
        std::vector<std::string> Runner;
        std::string Lock;
    };
    const std::vector<Case> cases = {
        {"DOS without a network name", {"DOS", "", "", ""}, Lock("DOS", "", "", "")},
        {"DOS with this machine's name", {"DOS", "NODE1", "", ""}, Lock("DOS", "NODE1", "", "")},
        {"a process of this machine that is gone", {"Linux", "pi", "b 1", "7 8"}, Lock("Linux", "pi", "b 1", "5 6")},
        {"this very process", {"Windows", "DESK", "", "7 8"}, Lock("Windows", "DESK", "", "7 8")},
    };
    for (const Case& c : cases) {
        SetUp();
        SimSetRunner(c.Runner[0], c.Runner[1], c.Runner[2], c.Runner[3]);
        SimAddFile("GLENT.LCK", c.Lock);
        EXPECT_EQ(SimRunInstall(), 0) << c.What;
        EXPECT_EQ(Lines(SimScreen()), Lines(UsualScreen())) << c.What;
        EXPECT_EQ(SortedNames(), (Names{"VESK.CFG", "VESK8.ANS", "VESK8.CFG", "VESK9.ANS", "VESK9.CFG"})) << c.What;
    }
}

TEST_F(RunLockTest, TheRecordOfTheDeadHolderIsFinished)
{
    SimRemove("A.AN-");
    SimAddFile("vesk8.ans", "screen of A");
    SimAddFile("glent.jnl", "GLENT record of a run in progress\r\ncount 7\r\n5 A.AN-\r\n5 B.AN-\r\nend\r\n");
    SimAddFile("GLENT.LCK", Lock("DOS", "", "", ""));
    EXPECT_EQ(SimRunInstall(), 0);
    EXPECT_EQ(Lines(SimScreen()), Lines(Joined({CountBlock(8), SummaryBlock(1)})));
    EXPECT_EQ(SortedNames(), (Names{"VESK.CFG", "VESK8.ANS", "VESK8.CFG", "VESK9.ANS", "VESK9.CFG"}));
}

// Left by a boot of this machine that has ended (a power cut, a reboot):
// the holder cannot be told from another machine made from the same disk
// image but by its lock, which a run that lives rewrites every second. Once
// the lock has stayed as it is for ten seconds it is stale, and the dead
// run's record is finished.
TEST_F(RunLockTest, ALockOfABootThatHasEndedIsStaleOnceItHasStayedTheSameForTenSeconds)
{
    struct Case {
        const char* What;
        int RewrittenForPauses;  // the lock's progress moves on every second pause until then
        uint32_t RemovedAfter;
    };
    const Case cases[] = {
        {"a lock that stays as it is", 0, 10000},
        {"a lock that shows progress for half a minute, then none", 60, 39000},
    };
    for (const Case& c : cases) {
        SetUp();
        SimSetRunner("Linux", "pi", "inst boot2 1", "7 8");
        SimSetEndedBoots({"inst boot1 1"});
        SimRemove("A.AN-");
        SimAddFile("vesk8.ans", "screen of A");
        SimAddFile("glent.jnl", "GLENT record of a run in progress\r\ncount 7\r\n5 A.AN-\r\n5 B.AN-\r\nend\r\n");
        SimAddFile("GLENT.LCK", Lock("Linux", "pi", "inst boot1 1", "5 6"));
        SimOnPause([&c](int pause) {
            if (pause < c.RewrittenForPauses && pause % 2 == 0) {
                char progress[16];
                snprintf(progress, sizeof progress, "%010d", pause / 2);
                SimRemove("GLENT.LCK");
                SimAddFile("GLENT.LCK", Lock("Linux", "pi", "inst boot1 1", "5 6", progress));
            }
        });
        EXPECT_EQ(SimRunInstall(), 0) << c.What;
        EXPECT_EQ(Lines(SimScreen()), Lines(Joined({WaitingFor("pi (Linux)"), CountBlock(8), SummaryBlock(1)})))
            << c.What;
        EXPECT_EQ(SortedNames(), (Names{"VESK.CFG", "VESK8.ANS", "VESK8.CFG", "VESK9.ANS", "VESK9.CFG"})) << c.What;
        EXPECT_GE(SimClock(), c.RemovedAfter) << c.What;
        EXPECT_LT(SimClock(), c.RemovedAfter + 2000) << c.What;
    }
}

// Only the very lock judged stale is removed: one that another run put in
// its place meanwhile is put back, and waited for.
TEST_F(RunLockTest, ALockThatTakesTheStaleOnesPlaceIsKept)
{
    const std::string other = Lock("DOS", "NODE2", "", "");
    SimAddFile("GLENT.LCK", Lock("DOS", "", "", ""));
    bool swapped = false;
    SimOnOperation([&](SimOp op) {
        if (op == SimOp::Rename && !swapped) {
            swapped = true;
            SimRemove("GLENT.LCK");
            SimAddFile("GLENT.LCK", other);
        }
    });
    const std::vector<SimEntry> before = WithoutLock();
    EXPECT_EQ(SimRunInstall(), 0);
    EXPECT_EQ(Lines(SimScreen()), Lines(Joined({WaitingFor("NODE2 (DOS)"), GaveUpOn("NODE2 (DOS)")})));
    EXPECT_EQ(SimContent("GLENT.LCK"), other);
    ExpectUnchanged(before);
}

TEST_F(RunLockTest, ABreakWhileWaitingEndsTheRunWithNothingChanged)
{
    SimAddFile("GLENT.LCK", Lock("DOS", "NODE2", "", ""));
    SimBreakAtPause(5);
    const std::vector<SimEntry> before = WithoutLock();
    EXPECT_EQ(SimRunInstall(), 255);
    EXPECT_EQ(Lines(SimScreen()), Lines(Joined({WaitingFor("NODE2 (DOS)"), {"^C"}})));
    ExpectUnchanged(before);
    EXPECT_TRUE(SimHas("GLENT.LCK"));
}

// A folder that refuses the lock (read-only, or a share without it): the
// run goes on without, as before runs took turns.
TEST_F(RunLockTest, ALockThatCannotBeMadeIsGoneWithout)
{
    for (DosStatus refusal : {kStatusAccessDenied, kStatusWriteProtected, kStatusPathNotFound}) {
        SetUp();
        SimFailAt(SimOp::Create, 1, refusal, false);
        // Access denied may be a create lost to another machine: it is tried once more.
        if (refusal == kStatusAccessDenied)
            SimFailAt(SimOp::Create, 2, refusal, false);
        EXPECT_EQ(SimRunInstall(), 0) << refusal;
        EXPECT_EQ(Lines(SimScreen()), Lines(UsualScreen())) << refusal;
        EXPECT_FALSE(SimHas("GLENT.LCK"));
    }
}

TEST_F(RunLockTest, ABreakEndsTheRunAndTheLockGoesWithIt)
{
    SimBreakBeforeLine(3);
    EXPECT_EQ(SimRunInstall(), 255);
    EXPECT_FALSE(SimHas("GLENT.LCK"));
}

}  // namespace
