// Cuts the power after each file operation of a run in turn, runs the
// program again, and compares what is left with a run that was never cut:
// the same files with the same contents, the same count. The run that
// finishes the cut one is itself cut, or struck by a failure, at each of
// its operations, and followed by one more run.
#include <map>

#include "sim_helpers.h"

namespace {

using Files = std::map<std::string, std::string>;

struct Scenario {
    const char* What;
    std::vector<std::string> Taken;  // installed names in the way
    bool WithLoneScreenFile;         // a screen file without companion, third in line
    bool EndsInFailure;
};

const Scenario kScenarios[] = {
    {"four pairs", {}, false, false},
    {"a pair skipped for a taken name", {"VESK8.ANS"}, false, false},
    {"a companion refused for a taken name", {"VESK7.CFG"}, false, false},
    {"a screen file without companion", {}, true, true},
};
constexpr int kStartCount = 5;

void SetUpCollection(const Scenario& scenario)
{
    SimReset();
    SimAddFile("vesk.cfg", std::to_string(kStartCount));
    SimAddFile("vesk1.ans", "screen of OLD1");
    SimAddFile("vesk1.cfg", "config of OLD1");
    for (const std::string& name : scenario.Taken)
        SimAddFile(name, "taken " + name);
    AddPairs({"ALPHA", "BRAVO"});
    if (scenario.WithLoneScreenFile)
        SimAddFile("LONE.AN-", "screen of LONE");
    AddPairs({"CHARLIE", "DELTA"});
}

// The simulated DOS names the new count's passing files with eight hexadecimal digits.
bool IsPassingFile(const std::string& name)
{
    return name.size() == 8 && name.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

Files Collection()
{
    Files files;
    for (const SimEntry& entry : SimDirectory()) {
        if (!IsPassingFile(entry.Name))
            files[entry.Name] = entry.Content;
    }
    return files;
}

bool AnyPassingFile()
{
    for (const SimEntry& entry : SimDirectory()) {
        if (IsPassingFile(entry.Name))
            return true;
    }
    return false;
}

// A screen file under its new name without its companion beside it.
bool SomePairSplit()
{
    for (const SimEntry& entry : SimDirectory()) {
        if (entry.Name.rfind("VESK", 0) == 0 && entry.Content.rfind("screen of ", 0) == 0) {
            std::string companion = entry.Name.substr(0, entry.Name.size() - 3) + "CFG";
            if (SimContent(companion) != "config of " + entry.Content.substr(10))
                return true;
        }
    }
    return false;
}

// Puts a directory saved with SimDirectory back in place of the current one.
void Restore(const std::vector<SimEntry>& directory)
{
    SimReset();
    for (const SimEntry& entry : directory)
        SimAddFile(entry.Name, entry.Content, entry.Attributes);
}

// What the run that finishes a cut one must show: the count it starts from
// after finishing, then what it added itself.
std::string ScreenIsWrong(const Scenario& scenario, int finalCount)
{
    ScreenLines screen = LastRunScreen();
    if (screen.size() < 2 || screen[1].rfind("You currently have ", 0) != 0)
        return "no count block";
    int shown = std::stoi(screen[1].substr(19));
    ScreenLines expected =
        Joined({CountBlock(shown), scenario.EndsInFailure ? FailureBlock(2) : SummaryBlock(finalCount - shown)});
    return screen == expected ? "" : "screen:\n" + Lines(screen);
}

// A cut between the lock's create and its write leaves a lock no run can
// read: the next run waits two minutes for it, gives up and changes
// nothing. The user removes it, as that run says.
std::string CutLockIsWrong()
{
    const std::string lock = SimContent("GLENT.LCK");
    if (!SimHas("GLENT.LCK") || (lock.size() >= 5 && lock.substr(lock.size() - 5) == "end\r\n"))
        return "";
    const Files before = Collection();
    if (SimRunInstall() != 0 || Collection() != before)
        return "the run after a cut lock changed the collection";
    if (LastRunScreen() != Joined({WaitingForUnreadableLock(), GaveUpOnUnreadableLock()}))
        return "the run after a cut lock showed:\n" + Lines(LastRunScreen());
    SimRemove("GLENT.LCK");
    return "";
}

// Runs once more to the end, as a user would after a cut, and says what
// differs from the uncut run.
std::string RerunIsWrong(const Scenario& scenario, const Files& uncut, bool checkScreen)
{
    if (std::string wrong = CutLockIsWrong(); !wrong.empty())
        return wrong;
    bool recordThere = SimHas("glent.jnl");
    if (SimRunInstall() != 0)
        return "the run after the cut did not end normally";
    Files after = Collection();
    if (after != uncut) {
        std::string listing;
        for (const auto& [name, content] : after)
            listing += name + "=" + content + " ";
        return "collection differs: " + listing;
    }
    if (recordThere && AnyPassingFile())
        return "passing files of a cut count save are left";
    return checkScreen ? ScreenIsWrong(scenario, std::stoi(uncut.at("VESK.CFG"))) : "";
}

TEST(CrashSweep, ARunCutAtAnyPointIsFinishedByTheNext)
{
    for (const Scenario& scenario : kScenarios) {
        SetUpCollection(scenario);
        ASSERT_EQ(SimRunInstall(), 0);
        const Files uncut = Collection();
        ASSERT_FALSE(SimHas("glent.jnl"));

        for (int cut = 1;; ++cut) {
            SetUpCollection(scenario);
            SimCutPowerAfter(cut);
            if (SimRunInstall() != kPowerCut)
                break;
            const std::vector<SimEntry> afterCut = SimDirectory();
            EXPECT_EQ(RerunIsWrong(scenario, uncut, true), "") << scenario.What << ", cut after operation " << cut;

            // The finishing run cut short, or struck by a failure, in its turn.
            for (int second = 1;; ++second) {
                Restore(afterCut);
                SimCutPowerAfter(second);
                if (SimRunInstall() != kPowerCut)
                    break;
                EXPECT_EQ(RerunIsWrong(scenario, uncut, false), "")
                    << scenario.What << ", cut after operation " << cut << ", then after " << second;

                // A failure that strikes the rename giving a screen file its
                // name back leaves that pair split, and the run says so;
                // no later run can tell it from a pair installed by hand.
                Restore(afterCut);
                SimFailAt(SimOp::Any, second, kStatusGeneralFailure, false);
                SimRunInstall();
                SimClearFaults();
                if (SomePairSplit()) {
                    EXPECT_NE(Lines(LastRunScreen()).find("Error code #162"), std::string::npos);
                    continue;
                }
                EXPECT_EQ(RerunIsWrong(scenario, uncut, false), "")
                    << scenario.What << ", cut after operation " << cut << ", then operation " << second << " failed";
            }
        }
    }
}

// Our own files as a share keeps them once the power of the machine that
// had them open went: its dead session still holds the record, the lock,
// the count file and the passing files, for hours.
void HoldOurFilesElsewhere()
{
    for (const SimEntry& entry : SimDirectory()) {
        if (entry.Name == "GLENT.JNL" || entry.Name == "GLENT.LCK" || entry.Name == "VESK.CFG" ||
            IsPassingFile(entry.Name))
            SimHoldElsewhere(entry.Name);
    }
}

TEST(CrashSweep, ARunCutOnAShareThatKeepsTheDeadMachinesFilesIsFinishedByTheNext)
{
    for (const Scenario& scenario : kScenarios) {
        SetUpCollection(scenario);
        ASSERT_EQ(SimRunInstall(), 0);
        const Files uncut = Collection();
        for (int cut = 1;; ++cut) {
            SetUpCollection(scenario);
            SimCutPowerAfter(cut);
            if (SimRunInstall() != kPowerCut)
                break;
            HoldOurFilesElsewhere();
            const std::string what = std::string(scenario.What) + ", cut after operation " + std::to_string(cut);
            EXPECT_EQ(CutLockIsWrong(), "") << what;
            EXPECT_EQ(SimRunInstall(), 0) << what;
            EXPECT_EQ(Collection(), uncut) << what;
            EXPECT_EQ(ScreenIsWrong(scenario, std::stoi(uncut.at("VESK.CFG"))), "") << what;
            // Once the server lets the dead session go, what it held goes too.
            SimLetGoOfHeldFiles();
            EXPECT_FALSE(AnyPassingFile()) << what;
            EXPECT_FALSE(SimHas("GLENT.JNL")) << what;
            EXPECT_FALSE(SimHas("GLENT.LCK")) << what;
        }
    }
}

// The record as a run writes it, taken just before the pass's first rename.
std::string CompleteRecord()
{
    SetUpCollection(kScenarios[0]);
    for (int cut = 1;; ++cut) {
        SetUpCollection(kScenarios[0]);
        SimCutPowerAfter(cut);
        EXPECT_EQ(SimRunInstall(), kPowerCut);
        if (SimOperationsDone(SimOp::Rename) > 0)
            return "";
        std::string record = SimContent("glent.jnl");
        if (record.size() > 4 && record.substr(record.size() - 5) == "end\r\n")
            return record;
    }
}

TEST(CrashSweep, ARecordCutWhileItWasWrittenIsDroppedAndTheRunGoesOn)
{
    SetUpCollection(kScenarios[0]);
    ASSERT_EQ(SimRunInstall(), 0);
    const Files uncut = Collection();
    const std::string record = CompleteRecord();
    ASSERT_EQ(record, "GLENT record of a run in progress\r\ncount 5\r\n"
                      "9 ALPHA.AN-\r\n9 BRAVO.AN-\r\n11 CHARLIE.AN-\r\n9 DELTA.AN-\r\nend\r\n");

    std::string withLineFeeds;
    for (char c : record) {
        if (c != '\r')
            withLineFeeds += c;
    }
    // Every part of the record, and the whole of it in either line end: no
    // rename had been made, so the run goes on as if there were none.
    std::vector<std::string> records = {record, withLineFeeds};
    for (size_t length = 0; length < record.size(); ++length)
        records.push_back(record.substr(0, length));
    for (const std::string& content : records) {
        SetUpCollection(kScenarios[0]);
        SimAddFile("glent.jnl", content);
        EXPECT_EQ(SimRunInstall(), 0) << content;
        EXPECT_EQ(Lines(LastRunScreen()), Lines(Joined({CountBlock(kStartCount), SummaryBlock(4)}))) << content;
        EXPECT_EQ(Collection(), uncut) << content;
    }
}

TEST(CrashSweep, ARecordNotAsWeWriteItStopsTheRunAndChangesNothing)
{
    struct Case {
        std::string Content;
        DosStatus OpenFault;
        DosStatus ReadFault;
        int Status;
    };
    const std::string first = "GLENT record of a run in progress\r\n";
    const std::string count = first + "count 5\r\n";
    auto named = [&count](const std::string& name) {
        return count + std::to_string(name.size()) + " " + name + "\r\nend\r\n";
    };
    const Case cases[] = {
        {first + "count many\r\nend\r\n", 0, 0, 106},
        {first + "count 32768\r\nend\r\n", 0, 0, 106},
        {first + "count -7x\r\nend\r\n", 0, 0, 106},
        {"GLENT record of something else\r\ncount 5\r\nend\r\n", 0, 0, 106},
        {count + "0 \r\nend\r\n", 0, 0, 106},
        {count + "256 " + std::string(256, 'A') + "\r\nend\r\n", 0, 0, 106},
        {count + "12 ALPHA.AN-\r\nend\r\n", 0, 0, 106},
        {count + "ALPHA.AN-\r\nend\r\n", 0, 0, 106},
        {count + "9 ALPHA.AN-\r\nend\r\nmore", 0, 0, 106},
        {count + "ended\r\n", 0, 0, 106},
        // Numbers as we never write them, and a record of no screen file.
        {first + "count 0005\r\n9 ALPHA.AN-\r\nend\r\n", 0, 0, 106},
        {first + "count -0\r\n9 ALPHA.AN-\r\nend\r\n", 0, 0, 106},
        {count + "09 ALPHA.AN-\r\nend\r\n", 0, 0, 106},
        {count + "end\r\n", 0, 0, 106},
        // A length that takes in the CR of its line end.
        {count + "10 ALPHA.AN-\r\r\nend\r\n", 0, 0, 106},
        // Names no search of DOS's for screen files gives: paths, drives,
        // devices, wild cards, control bytes, names past 8.3, and our own
        // files and the count file, which a give-back would put in danger.
        {named("..\\OUTSIDE\\X.AN-"), 0, 0, 106},
        {named("C:\\OUTSIDE\\X.AN-"), 0, 0, 106},
        {named("C:X.AN-"), 0, 0, 106},
        {named("SUB/X.AN-"), 0, 0, 106},
        {named("AUX.AN-"), 0, 0, 106},
        {named("nul.an-"), 0, 0, 106},
        {named("COM1.AN-"), 0, 0, 106},
        {named("LPT9.AN-"), 0, 0, 106},
        {named("*.AN-"), 0, 0, 106},
        {named("?.AN-"), 0, 0, 106},
        {named("\x01.AN-"), 0, 0, 106},
        {named("LONGNAME9.AN-"), 0, 0, 106},
        {named("."), 0, 0, 106},
        {named(".."), 0, 0, 106},
        {named("GLENT$00.TMP"), 0, 0, 106},
        {named("VESK.CFG"), 0, 0, 106},
        {named("GLENT.JNL"), 0, 0, 106},
        {count + "9 ALPHA.AN-\r\nend\r\n", 0, kStatusGeneralFailure, 162},
        // One we may not open is none of ours either (on DOS: a directory).
        {count + "9 ALPHA.AN-\r\nend\r\n", kStatusAccessDenied, 0, 106},
        {count + "9 ALPHA.AN-\r\nend\r\n", kStatusTooManyOpenFiles, 0, 4},
    };
    for (bool nextNumberTaken : {false, true}) {
        for (const Case& c : cases) {
            SetUpCollection(kScenarios[0]);
            if (nextNumberTaken) {
                SimAddFile("vesk6.ans", "screen of SIX");
                SimAddFile("vesk6.cfg", "config of SIX");
            }
            SimAddFile("glent.jnl", c.Content);
            const Files before = Collection();
            if (c.OpenFault != 0)
                SimFailAt(SimOp::Open, 1, c.OpenFault, false);
            if (c.ReadFault != 0)
                SimFailAt(SimOp::Read, 1, c.ReadFault, false);
            EXPECT_EQ(SimRunInstall(), 0) << c.Content;
            EXPECT_EQ(Lines(LastRunScreen()), Lines(UnreadableRecord(c.Status))) << c.Content;
            EXPECT_EQ(Collection(), before) << c.Content;
        }
    }
}

TEST(CrashSweep, ARecordOfOddButValidNamesIsReplayedAsTheRunWouldHaveEnded)
{
    // Names DOS gives with signs and marks in them.
    auto setUp = [] {
        SetUpCollection(kScenarios[0]);
        AddPairs({"A-B_C", "$X~1", "!{}#", "9"});
    };
    setUp();
    ASSERT_EQ(SimRunInstall(), 0);
    const Files uncut = Collection();
    for (int cut = 1;; ++cut) {
        setUp();
        SimCutPowerAfter(cut);
        if (SimRunInstall() != kPowerCut)
            break;
        EXPECT_EQ(CutLockIsWrong(), "") << "cut after operation " << cut;
        ASSERT_EQ(SimRunInstall(), 0);
        EXPECT_EQ(Collection(), uncut) << "cut after operation " << cut;
    }
}

// A FAT rename is two writes. Cut between them, the old and the new entry
// hold one file's data; fsck.fat, as a boot runs it, empties one of them.
// Here the cut run had installed ALPHA as prompt 6 and was renaming one
// file of BRAVO's to prompt 7.
TEST(CrashSweep, AFatRenameCutBetweenItsTwoWritesIsFinishedOnceTheDiskIsRepaired)
{
    enum Leaves { kBothWhole, kNewEmptied, kOldEmptied, kUsersEmptyFileInTheWay };
    struct Case {
        const char* What;
        bool Companion;  // the companion's rename, the screen file's done
        Leaves Left;
        ScreenLines Screen;
    };
    const ScreenLines notRepaired = DiskNeedsRepair();
    const Case cases[] = {
        {"the screen file's rename, not repaired", false, kBothWhole, notRepaired},
        {"the screen file's rename, its new name emptied", false, kNewEmptied,
         Joined({CountBlock(6), SummaryBlock(3)})},
        {"the screen file's rename, its old name emptied", false, kOldEmptied,
         Joined({CountBlock(7), SummaryBlock(2)})},
        {"the companion's rename, not repaired", true, kBothWhole, notRepaired},
        {"the companion's rename, its new name emptied", true, kNewEmptied, Joined({CountBlock(7), SummaryBlock(2)})},
        {"the companion's rename, its old name emptied", true, kOldEmptied, Joined({CountBlock(7), SummaryBlock(2)})},
        // An empty file a user left under prompt 7's name, whose entry is
        // no other file's: it stays, and the pairs wait for the number.
        {"no cut rename, a user's empty file in the way", false, kUsersEmptyFileInTheWay,
         Joined({CountBlock(6), SummaryBlock(0)})},
    };
    for (const Case& c : cases) {
        SetUpCollection(kScenarios[0]);
        SimRemove("ALPHA.AN-");
        SimRemove("ALPHA.CF-");
        SimAddFile("VESK6.ANS", "screen of ALPHA");
        SimAddFile("VESK6.CFG", "config of ALPHA");
        SimAddFile("glent.jnl", "GLENT record of a run in progress\r\ncount 5\r\n9 ALPHA.AN-\r\n9 BRAVO.AN-\r\n"
                                "11 CHARLIE.AN-\r\n9 DELTA.AN-\r\nend\r\n");
        const std::string old = c.Companion ? "BRAVO.CF-" : "BRAVO.AN-";
        const std::string renamed = c.Companion ? "VESK7.CFG" : "VESK7.ANS";
        if (c.Companion) {
            SimRemove("BRAVO.AN-");
            SimAddFile("VESK7.ANS", "screen of BRAVO");
        }
        SimAddFile(renamed, c.Left == kNewEmptied || c.Left == kUsersEmptyFileInTheWay ? "" : SimContent(old));
        if (c.Left == kOldEmptied) {
            SimRemove(old);
            SimAddFile(old, "");
        }
        if (c.Left == kBothWhole)
            SimCrossEntries(old, renamed);
        else if (c.Left != kUsersEmptyFileInTheWay)
            SimSplitByRepair(old, renamed);
        const Files before = Collection();

        EXPECT_EQ(SimRunInstall(), 0) << c.What;
        EXPECT_EQ(Lines(LastRunScreen()), Lines(c.Screen)) << c.What;
        if (c.Left == kBothWhole) {
            EXPECT_EQ(Collection(), before) << c.What;
            continue;
        }
        // Every pair whole, counted and numbered in turn; nothing else.
        Files after = Collection();
        if (c.Left == kUsersEmptyFileInTheWay) {
            EXPECT_EQ(after.at("VESK7.ANS"), "") << c.What;
            EXPECT_EQ(after.at("VESK.CFG"), "6") << c.What;
            continue;
        }
        Files expected = {{"VESK.CFG", "9"}, {"VESK1.ANS", "screen of OLD1"}, {"VESK1.CFG", "config of OLD1"}};
        int number = 6;
        for (const char* base : {"ALPHA", "BRAVO", "CHARLIE", "DELTA"}) {
            expected["VESK" + std::to_string(number) + ".ANS"] = std::string("screen of ") + base;
            expected["VESK" + std::to_string(number++) + ".CFG"] = std::string("config of ") + base;
        }
        EXPECT_EQ(after, expected) << c.What;
    }
}

// The same left by a count save or a removal under a passing name: the
// passing file and the count file over one file's data.
TEST(CrashSweep, APassingFileOverTheCountFilesDataStopsTheRunUntilTheDiskIsRepaired)
{
    SetUpCollection(kScenarios[0]);
    SimAddFile("00000001", std::to_string(kStartCount));
    SimCrossEntries("00000001", "vesk.cfg");
    const std::vector<SimEntry> before = SimDirectory();
    EXPECT_EQ(SimRunInstall(), 0);
    EXPECT_EQ(Lines(LastRunScreen()), Lines(DiskNeedsRepair()));
    EXPECT_EQ(SimDirectory().size(), before.size());
    EXPECT_TRUE(SimHas("00000001"));
    EXPECT_EQ(SimContent("vesk.cfg"), std::to_string(kStartCount));
}

TEST(CrashSweep, TheRecordsCountIsTrustedWhenTheCountFileIsGone)
{
    // As a cut in the middle of a count save on DOS can leave it.
    SetUpCollection(kScenarios[0]);
    SimCutPowerAfter(20);
    ASSERT_EQ(SimRunInstall(), kPowerCut);
    ASSERT_TRUE(SimHas("glent.jnl"));
    SimRemove("vesk.cfg");
    EXPECT_EQ(SimRunInstall(), 0);
    EXPECT_EQ(SimContent("vesk.cfg"), "9");
    EXPECT_FALSE(SimHas("glent.jnl"));
}

}  // namespace
