/*
 * Runs the whole installer against a simulated DOS and compares what is left afterwards: the
 * screen line by line, the bytes of the count file and the sorted directory. A test puts the files
 * in place first, arms a fault on the nth call of an operation or a break if it needs one, and
 * then calls SimRunInstall. Files outlive a run, so a test can call it again to see how the next
 * run picks up from the last; tables of cases start each case afresh instead. The exit code stays
 * 0 when a run reports a failure, and is 255 after a break.
 */
#include "../install/install_run.h"
#include "../platform/dos.h"

#include <algorithm>

#include "sim_helpers.h"

namespace {


TEST_F(SimTest, MissingCountFileShowsThePlacementNoticeAndTouchesNothing)
{
    AddPairs({"A"});
    EXPECT_EQ(SimRunInstall(), 0);
    EXPECT_EQ(Lines(SimScreen()), Lines(PlacementNotice()));
    // Both files keep their delivered names, since without a count there is no number to give
    // them.
    EXPECT_EQ(SortedNames(), (Names{"A.AN-", "A.CF-"}));
}

TEST_F(SimTest, CountFileThatDoesNotOpenShowsThePlacementNotice)
{
    SimAddFile("vesk.cfg", "3");
    // The first open looks for the record of a cut run, the second is the count file's.
    SimFailAt(SimOp::Open, 2, 4, false);
    EXPECT_EQ(SimRunInstall(), 0);
    EXPECT_EQ(Lines(SimScreen()), Lines(PlacementNotice()));
    EXPECT_EQ(SimContent("vesk.cfg"), "3");
}

TEST_F(SimTest, NormalRunsReportTheCountAndTheAdditions)
{
    struct Case {
        std::string CountFile;
        std::vector<std::string> Pairs;
        int Shown;
        int Added;
        std::string Stored;
    };
    // An empty or blank count file reads as 0 and a minus sign is accepted, so -1 with one pair
    // becomes 0. A new count is stored as the bare number: 150 with a line break and three pairs
    // ends as 153 without one.
    for (const Case& c : {Case{"12", {}, 12, 0, "12"}, Case{"", {}, 0, 0, "0"}, Case{"\r\n  \r\n", {"A"}, 0, 1, "1"},
                          Case{"1", {"A"}, 1, 1, "2"}, Case{"150\r\n", {"A", "B", "C"}, 150, 3, "153"},
                          Case{"-1", {"A"}, -1, 1, "0"}}) {
        SimReset();
        SimAddFile("vesk.cfg", c.CountFile);
        AddPairs(c.Pairs);
        EXPECT_EQ(SimRunInstall(), 0);
        EXPECT_EQ(Lines(SimScreen()), Lines(Joined({CountBlock(c.Shown), SummaryBlock(c.Added)})));
        EXPECT_EQ(SimContent("vesk.cfg"), c.Stored);
    }
}

TEST_F(SimTest, AllPairsRefusedStoresTheSameCount)
{
    SimAddFile("vesk.cfg", "4");
    // The count is 4, so 5 is the next number, and an empty file is enough to take it. A skipped
    // pair does not advance the number: B meets the same taken name as A, and the count stays 4.
    SimAddFile("vesk5.ans", "");
    AddPairs({"A", "B"});
    EXPECT_EQ(SimRunInstall(), 0);
    EXPECT_EQ(Lines(SimScreen()), Lines(Joined({CountBlock(4), SummaryBlock(0)})));
    EXPECT_EQ(SimContent("vesk.cfg"), "4");
}

TEST_F(SimTest, FailingPairStopsTheRunAndTheCountCoversTheInstalledPairs)
{
    SimAddFile("vesk.cfg", "7");
    AddPairs({"A", "B", "C"});
    // The order of adding matters here: A, B and C come before the lone screen file and become 8,
    // 9 and 10, while D comes after it and must stay as delivered. The count is therefore 10, not
    // the 7 the run began with.
    SimAddFile("lone.an-", "screen of LONE");
    AddPairs({"D"});
    EXPECT_EQ(SimRunInstall(), 0);
    EXPECT_EQ(Lines(SimScreen()), Lines(Joined({CountBlock(7), FailureBlock(2)})));
    EXPECT_EQ(SimContent("vesk.cfg"), "10");
    // The names sort as text, so VESK10 stands before VESK8.
    EXPECT_EQ(SortedNames(), (Names{"D.AN-", "D.CF-", "LONE.AN-", "VESK.CFG", "VESK10.ANS", "VESK10.CFG", "VESK8.ANS", "VESK8.CFG", "VESK9.ANS", "VESK9.CFG"}));
}

TEST_F(SimTest, FirstPairWithoutCompanionShowsElevenLines)
{
    SimAddFile("vesk.cfg", "3\r\n");
    SimAddFile("lone.an-", "");
    EXPECT_EQ(SimRunInstall(), 0);
    EXPECT_EQ(SimScreen().size(), 11u);
    EXPECT_EQ(Lines(SimScreen()), Lines(Joined({CountBlock(3), FailureBlock(2)})));
    // The line break is still there, which shows that a run failing before its first installed
    // pair does not rewrite the count file.
    EXPECT_EQ(SimContent("vesk.cfg"), "3\r\n");
    EXPECT_TRUE(SimHas("lone.an-"));
}

TEST_F(SimTest, UnreadableCountStopsTheRunBeforeAnyPair)
{
    struct Case {
        std::string Content;
        DosStatus ReadFault;
        int Status;
    };
    // Leading digits are not enough: 12abc is refused whole, not read as 12. The third case has a
    // good count and fails only through the injected read error, whose status must reach the
    // screen unchanged.
    for (const Case& c : {Case{"abc", 0, 106}, Case{"12abc", 0, 106}, Case{"12", 162, 162}}) {
        SimReset();
        SimAddFile("vesk.cfg", c.Content);
        AddPairs({"A"});
        // A fault of 0 marks the cases that fail on the content alone.
        if (c.ReadFault != 0)
            SimFailAt(SimOp::Read, 1, c.ReadFault, false);
        EXPECT_EQ(SimRunInstall(), 0);
        EXPECT_EQ(Lines(SimScreen()), Lines(UnreadableCount(c.Status)));
        EXPECT_EQ(SimContent("vesk.cfg"), c.Content);
        EXPECT_EQ(SortedNames(), (Names{"A.AN-", "A.CF-", "VESK.CFG"}));
    }
}

TEST_F(SimTest, CountThatCannotBeSavedIsReportedAndLeftForTheNextRun)
{
    SimAddFile("vesk.cfg", "7");
    AddPairs({"A", "B"});
    SimFailAt(SimOp::Replace, 1, kStatusDiskWrite, false);
    EXPECT_EQ(SimRunInstall(), 0);
    EXPECT_EQ(Lines(SimScreen()), Lines(Joined({CountBlock(7), SummaryBlock(2), CountNotSaved(9, 101)})));
    EXPECT_EQ(SimContent("vesk.cfg"), "7");
    // The record stays behind on purpose: vesk.cfg still says 7 although 8 and 9 are in use, and
    // only the record lets the next run find that out.
    EXPECT_EQ(SortedNames(), (Names{"GLENT.JNL", "VESK.CFG", "VESK8.ANS", "VESK8.CFG", "VESK9.ANS", "VESK9.CFG"}));

    // The next run stores the count from the record and goes on.
    AddPairs({"C"});
    EXPECT_EQ(SimRunInstall(), 0);
    // The second run starts from 9, the record's 7 plus its two installed pairs, so C becomes 10.
    // Starting from the 7 in the file, it would have met the taken name vesk8.ans. Once the new
    // count is stored, the record is gone from the listing.
    EXPECT_EQ(Lines(LastRunScreen()), Lines(Joined({CountBlock(9), SummaryBlock(1)})));
    EXPECT_EQ(SimContent("vesk.cfg"), "10");
    EXPECT_EQ(SortedNames(), (Names{"VESK.CFG", "VESK10.ANS", "VESK10.CFG", "VESK8.ANS", "VESK8.CFG", "VESK9.ANS",
                                    "VESK9.CFG"}));
}

// Nothing to install, or every pair skipped: the file holds the count
// already, so a disk that refuses to take it anew loses nothing.
TEST_F(SimTest, UnchangedCountThatCannotBeSavedAnewEndsWithTheSummaryAlone)
{
    struct Case {
        const char* What;
        bool PairDelivered;
        SimOp Op;
        DosStatus Status;
    };
    const Case cases[] = {
        {"nothing delivered, on a write-protected disk", false, SimOp::Create, kStatusWriteProtected},
        {"nothing delivered, on a full disk", false, SimOp::Replace, kStatusDiskWrite},
        {"the one pair skipped, on a full disk", true, SimOp::Replace, kStatusDiskWrite},
    };
    for (const Case& c : cases) {
        SetUp();
        SimAddFile("vesk.cfg", " 7\r\n");
        // With a count of 7 this takes the next number, so a delivered pair is skipped and the
        // count does not change.
        SimAddFile("vesk8.ans", "taken");
        if (c.PairDelivered)
            AddPairs({"A"});
        SimFailAt(c.Op, 1, c.Status, true);
        EXPECT_EQ(SimRunInstall(), 0) << c.What;
        EXPECT_EQ(Lines(SimScreen()), Lines(Joined({CountBlock(7), SummaryBlock(0)}))) << c.What;
        // The leading space and the line break must survive too, so a failed save has not touched
        // the old file. No record is left either, because the next run has nothing to recover.
        EXPECT_EQ(SimContent("vesk.cfg"), " 7\r\n") << c.What;
        EXPECT_EQ(SortedNames(), c.PairDelivered ? (Names{"A.AN-", "A.CF-", "VESK.CFG", "VESK8.ANS"})
                                                 : (Names{"VESK.CFG", "VESK8.ANS"}))
            << c.What;
    }
}

TEST_F(SimTest, ReadOnlyCountFileStopsARunWithPairsBeforeAnythingChanges)
{
    SimAddFile("vesk.cfg", "7", kAttrReadOnly);
    AddPairs({"A", "B"});
    EXPECT_EQ(SimRunInstall(), 0);
    // This notice is the whole screen, without a count block: the run stops before the first
    // rename, as pairs installed now would use numbers that the file could not record.
    EXPECT_EQ(Lines(SimScreen()), Lines(ReadOnlyCount()));
    EXPECT_EQ(SortedNames(), (Names{"A.AN-", "A.CF-", "B.AN-", "B.CF-", "VESK.CFG"}));
    EXPECT_EQ(SimContent("vesk.cfg"), "7");
}

TEST_F(SimTest, ReadOnlyCountFileThatHoldsTheCountIsLeftAsItIs)
{
    // Nothing to install: the count is right as it stands.
    SimAddFile("vesk.cfg", "7\r\n", kAttrReadOnly);
    EXPECT_EQ(SimRunInstall(), 0);
    EXPECT_EQ(Lines(SimScreen()), Lines(Joined({CountBlock(7), SummaryBlock(0)})));
    EXPECT_EQ(SimContent("vesk.cfg"), "7\r\n");

    // A cut run's record whose count the user has put in by hand.
    SimAddFile("vesk8.ans", "screen of A");
    SimAddFile("vesk8.cfg", "config of A");
    SimRemove("vesk.cfg");
    // The record starts at 7 and names one pair, which is already installed as vesk8, so the count
    // it leads to is 8. The file says so already; the run can drop the record without writing to
    // the read-only file.
    SimAddFile("vesk.cfg", "8", kAttrReadOnly);
    SimAddFile("glent.jnl", "GLENT record of a run in progress\r\ncount 7\r\n5 A.AN-\r\nend\r\n");
    EXPECT_EQ(SimRunInstall(), 0);
    EXPECT_EQ(Lines(LastRunScreen()), Lines(Joined({CountBlock(8), SummaryBlock(0)})));
    EXPECT_FALSE(SimHas("glent.jnl"));
    EXPECT_EQ(SimContent("vesk.cfg"), "8");
}

TEST_F(SimTest, RecordThatCannotBeWrittenStopsTheRunBeforeAnyRename)
{
    struct Case {
        SimOp Op;
        int Nth;
        DosStatus Status;
    };
    // A full disk, a directory we may not write to, a write-protected one.
    // The run's lock is the first file made and written; the record the second.
    for (const Case& c : {Case{SimOp::Create, 2, kStatusDiskWrite}, Case{SimOp::Create, 2, kStatusAccessDenied},
                          Case{SimOp::Create, 2, kStatusWriteProtected}, Case{SimOp::Write, 2, kStatusDiskWrite},
                          Case{SimOp::Commit, 1, kStatusGeneralFailure}}) {
        SimReset();
        SimAddFile("vesk.cfg", "7");
        AddPairs({"A", "B"});
        SimFailAt(c.Op, c.Nth, c.Status, false);
        EXPECT_EQ(SimRunInstall(), 0);
        EXPECT_EQ(Lines(SimScreen()), Lines(Joined({CountBlock(7), RecordNotWritten(c.Status)})));
        // The listing holds no GLENT.JNL, even where the record was created and only its write or
        // commit failed. A partial record left here would be met by the next run.
        EXPECT_EQ(SortedNames(), (Names{"A.AN-", "A.CF-", "B.AN-", "B.CF-", "VESK.CFG"})) << c.Status;
        EXPECT_EQ(SimContent("vesk.cfg"), "7");
    }
}

TEST_F(SimTest, RecordWhoseNameAShareKeepsTakenStopsTheRunAndSaysSo)
{
    // A record removed by a run that did not move it aside first, while a
    // machine that lost its power held it open: the share keeps its name.
    SimAddFile("vesk.cfg", "7");
    AddPairs({"A", "B"});
    SimAddFile("glent.jnl", "GLENT record of a run in progress\r\ncount 7\r\n5 A.AN-\r\nend\r\n");
    SimLeaveDeletePending("glent.jnl");
    EXPECT_EQ(SimRunInstall(), 0);
    EXPECT_EQ(Lines(SimScreen()), Lines(Joined({CountBlock(7), RecordNameTaken()})));
    EXPECT_EQ(SimContent("vesk.cfg"), "7");
    // The name pending deletion goes away only when its holder lets go, so this must come before
    // the listing is compared.
    SimLetGoOfHeldFiles();
    EXPECT_EQ(SortedNames(), (Names{"A.AN-", "A.CF-", "B.AN-", "B.CF-", "VESK.CFG"}));
}

TEST_F(SimTest, PromptNumberPastWhatDosCanNameStopsTheRunAndCountsThePairsBefore)
{
    SimAddFile("vesk.cfg", "9998");
    AddPairs({"A", "B"});
    EXPECT_EQ(SimRunInstall(), 0);
    // A becomes vesk9999, whose base name has the eight characters DOS allows. B would need
    // vesk10000, one character too many, so it fails and keeps its delivered names while the count
    // still covers A.
    EXPECT_EQ(Lines(SimScreen()), Lines(Joined({CountBlock(9998), FailureBlock(5)})));
    EXPECT_EQ(SimContent("vesk.cfg"), "9999");
    EXPECT_EQ(SortedNames(), (Names{"B.AN-", "B.CF-", "VESK.CFG", "VESK9999.ANS", "VESK9999.CFG"}));
}

TEST_F(SimTest, CountNotSavedAfterAFailingPairFollowsTheFailureBlock)
{
    SimAddFile("vesk.cfg", "7");
    AddPairs({"A"});
    SimAddFile("lone.an-", "");
    // The first create is the run's lock, the second its record, the third the new count's.
    SimFailAt(SimOp::Create, 3, 150, false);
    EXPECT_EQ(SimRunInstall(), 0);
    // Two failures are reported in the order they happened: the missing companion, then the save.
    // The unsaved count is 8, as A was installed before the lone file stopped the pass.
    EXPECT_EQ(Lines(SimScreen()), Lines(Joined({CountBlock(7), FailureBlock(2), CountNotSaved(8, 150)})));
    EXPECT_EQ(SimContent("vesk.cfg"), "7");
}

TEST_F(SimTest, BreakTakesEffectAtTheNextLine)
{
    // Before the 3rd line: the count block is out, the pass and the count
    // file are done, and "^C" stands in place of the summary.
    SimAddFile("vesk.cfg", "7");
    AddPairs({"A", "B"});
    SimBreakBeforeLine(3);
    EXPECT_EQ(SimRunInstall(), 255);
    EXPECT_EQ(Lines(SimScreen()), Lines(Joined({CountBlock(7), {"^C"}})));
    // The break cannot split the work from its count: both pairs are installed and 7 has become 9
    // before the line at which the run ends.
    EXPECT_EQ(SimContent("vesk.cfg"), "9");
    EXPECT_EQ(SortedNames(), (Names{"VESK.CFG", "VESK8.ANS", "VESK8.CFG", "VESK9.ANS", "VESK9.CFG"}));
}

}  // namespace
