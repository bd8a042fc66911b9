/*
 * Runs single installation passes over a simulated DOS directory and checks the counts, the status
 * and the names left behind. A test fills the directory, may have SimFailAt refuse the nth call of
 * an operation, calls RunPass with a start count and reads the directory back. Expected names
 * stand in directory order, where a renamed entry keeps its place. The directory is shared state,
 * so tests that loop over cases call SimReset before each one.
 */
#include "pass_run.h"
#include "sim_helpers.h"

namespace {



TEST_F(SimTest, NoDeliveredPairsLeavesTheCountsAlone)
{
    // The start count is the argument of RunPass; both files are here as entries that the pass
    // must leave as they are.
    SimAddFile("vesk.cfg", "7");
    SimAddFile("other.txt", "");
    PassResult result = RunPass(7);
    EXPECT_TRUE(result.Completed);
    EXPECT_EQ(result.PromptCount, 7);
    EXPECT_EQ(result.AddedCount, 0);
    EXPECT_EQ(DirectoryNames(), (Names{"VESK.CFG", "OTHER.TXT"}));
}

TEST_F(SimTest, PairsGetTheNextNumbersInDirectoryOrder)
{
    // Names that sort before and after the new ones: the search keeps its
    // place while the entries it has passed get new names.
    AddPairs({"ZULU", "ALPHA", "WAVE"});
    // ZULU gets 8, ALPHA 9 and WAVE 10: the order in which the entries stand, not that of the
    // alphabet.
    PassResult result = RunPass(7);
    EXPECT_TRUE(result.Completed);
    EXPECT_EQ(result.PromptCount, 10);
    EXPECT_EQ(result.AddedCount, 3);
    EXPECT_EQ(DirectoryNames(),
              (Names{"VESK8.ANS", "VESK8.CFG", "VESK9.ANS", "VESK9.CFG", "VESK10.ANS", "VESK10.CFG"}));
    EXPECT_EQ(SimContent("vesk8.ans"), "screen of ZULU");
    EXPECT_EQ(SimContent("vesk8.cfg"), "config of ZULU");
    EXPECT_EQ(SimContent("vesk10.cfg"), "config of WAVE");
}

TEST_F(SimTest, NumberTextFollowsTheCount)
{
    struct Case {
        int16_t Start;
        std::string Screen;
        std::string Companion;
        int16_t End;
    };
    // The first pair gets the start count plus one, so -3 gives VESK-2 and -1 gives VESK0.
    // VESK-999 and VESK9999 are the outermost numbers that fit the eight characters of a DOS name.
    for (const Case& c : {Case{-3, "VESK-2.ANS", "VESK-2.CFG", -2}, Case{-1, "VESK0.ANS", "VESK0.CFG", 0},
                          Case{-1000, "VESK-999.ANS", "VESK-999.CFG", -999},
                          Case{9998, "VESK9999.ANS", "VESK9999.CFG", 9999}}) {
        SimReset();
        AddPairs({"A"});
        PassResult result = RunPass(c.Start);
        EXPECT_TRUE(result.Completed);
        EXPECT_EQ(result.PromptCount, c.End);
        EXPECT_EQ(DirectoryNames(), (Names{c.Screen, c.Companion}));
    }
}

TEST_F(SimTest, NumberDosCannotNameEndsThePassAsAFailedPair)
{
    // DOS would cut vesk10000.ans to VESK1000.ANS: the name of another prompt.
    struct Case {
        int16_t Start;
        int16_t End;
        Names After;
    };
    // From 9998, A still gets 9999 and B would need the nine characters of VESK10000. From -1001
    // the next name, VESK-1000, is also too long, and 32767 has no successor in an int16_t.
    for (const Case& c : {Case{9998, 9999, {"VESK9999.ANS", "VESK9999.CFG", "B.AN-", "B.CF-"}},
                          Case{-1001, -1001, {"A.AN-", "A.CF-", "B.AN-", "B.CF-"}},
                          Case{32767, 32767, {"A.AN-", "A.CF-", "B.AN-", "B.CF-"}}}) {
        SimReset();
        AddPairs({"A", "B"});
        PassResult result = RunPass(c.Start);
        EXPECT_FALSE(result.Completed) << c.Start;
        EXPECT_EQ(result.RenameStatus, kStatusAccessDenied) << c.Start;
        EXPECT_EQ(result.PromptCount, c.End) << c.Start;
        EXPECT_EQ(DirectoryNames(), c.After) << c.Start;
    }
}

// A skipped pair uses up no number: A, B and C each meet the taken 8, and none moves on to 9.
// Skips still count as a completed pass.
TEST_F(SimTest, TakenScreenNameSkipsEveryPairAndKeepsItsNumber)
{
    SimAddFile("vesk8.ans", "old");
    AddPairs({"A", "B", "C"});
    PassResult result = RunPass(7);
    EXPECT_TRUE(result.Completed);
    EXPECT_EQ(result.PromptCount, 7);
    EXPECT_EQ(result.AddedCount, 0);
    EXPECT_EQ(DirectoryNames(), (Names{"VESK8.ANS", "A.AN-", "A.CF-", "B.AN-", "B.CF-", "C.AN-", "C.CF-"}));
    EXPECT_EQ(SimContent("vesk8.ans"), "old");
}

// The screen name is free here, yet it must not be used alone: a pair moves with both halves or
// with neither.
TEST_F(SimTest, TakenCompanionNameSkipsThePairWhole)
{
    SimAddFile("vesk8.cfg", "old");
    AddPairs({"A", "B"});
    PassResult result = RunPass(7);
    EXPECT_TRUE(result.Completed);
    EXPECT_EQ(result.PromptCount, 7);
    EXPECT_EQ(result.AddedCount, 0);
    EXPECT_EQ(DirectoryNames(), (Names{"VESK8.CFG", "A.AN-", "A.CF-", "B.AN-", "B.CF-"}));
}

TEST_F(SimTest, MissingCompanionEndsThePassWithThePairUntouched)
{
    AddPairs({"A"});
    SimAddFile("lone.an-", "screen of LONE");
    AddPairs({"C"});
    PassResult result = RunPass(7);
    EXPECT_FALSE(result.Completed);
    // 2 is DOS's "file not found", for the missing lone.cf-. A was installed before it and stays
    // so; C is whole but is no longer reached.
    EXPECT_EQ(result.RenameStatus, 2);
    EXPECT_EQ(result.PromptCount, 8);
    EXPECT_EQ(result.AddedCount, 1);
    EXPECT_EQ(DirectoryNames(), (Names{"VESK8.ANS", "VESK8.CFG", "LONE.AN-", "C.AN-", "C.CF-"}));
}

// Access denied skips a pair, while these statuses stop the pass. In the second case A's screen
// file already has its new name when the companion is refused, so it must be back under A.AN- at
// the end. In the third, A stays installed.
TEST_F(SimTest, RefusalsOtherThanAccessDeniedEndThePass)
{
    struct Case {
        int NthRename;
        DosStatus Status;
        Names After;
    };
    // The 1st rename is A's screen file, the 2nd its companion, the 3rd
    // B's screen file when the first two went through.
    for (const Case& c : {Case{1, 150, {"A.AN-", "A.CF-", "B.AN-", "B.CF-"}},
                          Case{2, 17, {"A.AN-", "A.CF-", "B.AN-", "B.CF-"}},
                          Case{3, 152, {"VESK8.ANS", "VESK8.CFG", "B.AN-", "B.CF-"}}}) {
        SimReset();
        AddPairs({"A", "B"});
        SimFailAt(SimOp::Rename, c.NthRename, c.Status, false);
        PassResult result = RunPass(7);
        EXPECT_FALSE(result.Completed);
        EXPECT_EQ(result.RenameStatus, c.Status);
        EXPECT_EQ(DirectoryNames(), c.After) << c.NthRename;
    }
}

TEST_F(SimTest, ScreenFileThatCannotBePutBackEndsThePass)
{
    AddPairs({"A", "B"});
    // Status 5, access denied, would by itself only skip the pair. The 3rd rename is the one that
    // puts A's screen file back; when it fails too, the pass ends and reports its 162, not the 5.
    SimFailAt(SimOp::Rename, 2, 5, false);
    SimFailAt(SimOp::Rename, 3, 162, false);
    PassResult result = RunPass(7);
    EXPECT_FALSE(result.Completed);
    EXPECT_EQ(result.RenameStatus, 162);
    EXPECT_EQ(result.PromptCount, 7);
    EXPECT_EQ(result.AddedCount, 0);
}

TEST_F(SimTest, EveryKindOfEntryIsTakenAlike)
{
    // The attributes are DOS's: 0x02 hidden, 0x04 system, 0x01 read-only. A search for plain files
    // alone would miss the hidden entry and the directories.
    SimAddFile("hidden.an-", "h", 0x02 | 0x04);
    SimAddFile("hidden.cf-", "c", 0x01);
    SimAddDirectory("folder.an-");
    SimAddDirectory("folder.cf-");
    PassResult result = RunPass(0);
    EXPECT_TRUE(result.Completed);
    EXPECT_EQ(result.AddedCount, 2);
    EXPECT_EQ(DirectoryNames(), (Names{"VESK1.ANS", "VESK1.CFG", "VESK2.ANS", "VESK2.CFG"}));
    // Entry 2 is the former folder.an-, now VESK2.ANS; 0x10 shows that it is still a directory.
    EXPECT_EQ(SimDirectory()[2].Attributes, 0x10);
}

TEST_F(SimTest, FailedSearchEndsThePassAsAFailedPairAndTheEndOfTheEntriesDoesNot)
{
    struct Case {
        SimOp Step;
        DosStatus Status;
        bool Completed;
        // With 18 from the first FindNext, only A has been found, so one pair is added. The same
        // step failing with 152 or 2 adds none, though A was found there too.
        int Added;
    };
    // DOS's first step says 2 or 18 when nothing matches, a later one 18 at the end.
    for (const Case& c : {Case{SimOp::FindFirst, 2, true, 0}, Case{SimOp::FindFirst, 18, true, 0},
                          Case{SimOp::FindNext, 18, true, 1}, Case{SimOp::FindFirst, 152, false, 0},
                          Case{SimOp::FindNext, 152, false, 0}, Case{SimOp::FindNext, 2, false, 0}}) {
        SimReset();
        AddPairs({"A", "B"});
        SimFailAt(c.Step, 1, c.Status, false);
        PassResult result = RunPass(0);
        std::string what = std::to_string(c.Status) + (c.Step == SimOp::FindFirst ? " first" : " next");
        EXPECT_EQ(result.Completed, c.Completed) << what;
        EXPECT_EQ(result.AddedCount, c.Added) << what;
        if (!c.Completed) {
            // The status is compared only for a pass that failed; a completed one is judged by its
            // counts and names.
            EXPECT_EQ(result.RenameStatus, c.Status) << what;
        }
        // Nothing is renamed before the search is through.
        if (c.Added == 0) {
            EXPECT_EQ(DirectoryNames(), (Names{"A.AN-", "A.CF-", "B.AN-", "B.CF-"})) << what;
        }
    }
}

}  // namespace
