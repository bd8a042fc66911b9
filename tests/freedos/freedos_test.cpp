// GLENT.EXE on FreeDOS: the DOS program's cases, as the DOSBox tests have
// them, on a real DOS kernel, on the FAT12 floppy B: and on the FAT16 hard
// disk C:. A table of cases runs as the steps of one boot, each case in a
// folder of its own. Where DOSBox differs from DOS, the cases expect what
// DOS does: every disk lists in directory order, read-only files are read-only,
// and a write-protected or full disk is the real thing.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include "freedos_machine.h"

namespace freedos {
namespace {

using Layout = std::vector<std::pair<std::string, std::string>>;

// One case of a table: its files, the command, and what it leaves.
struct Case {
    const char* What;
    std::string Folder;
    Layout Delivered;
    std::string Command;
    ScreenLines Screen;
    int ExitCode;
    std::optional<Files> After;  // none: the files as they were put
    Layout Attributes = {};
};

class FreeDosTest : public NeedsFreeDos<::testing::TestWithParam<Disk>> {
protected:
    void SetUp() override
    {
        NeedsFreeDos::SetUp();
        if (!IsSkipped())
            machine_ = std::make_unique<FreeDosMachine>(GetParam());
    }
    FreeDosMachine& Machine() { return *machine_; }

    // Lays the files out in a folder of its own.
    void PutIn(const std::string& folder, const Layout& files)
    {
        Machine().PutFolder(folder);
        for (const auto& [name, content] : files) {
            if (content == kFolder)
                Machine().PutFolder(folder + "/" + name);
            else
                Machine().Put(folder + "/" + name, content);
        }
    }

    // Each case's steps run in one boot; each is then checked as a user
    // would: the screen from its top (and the cursor under its last line),
    // the exit code, nothing on standard output, the files.
    void RunTable(const std::vector<Case>& cases)
    {
        FreeDosMachine& machine = Machine();
        std::vector<Step> steps;
        for (const Case& c : cases) {
            PutIn(c.Folder, c.Delivered);
            for (const auto& [name, flags] : c.Attributes)
                machine.SetAttributes(c.Folder + "/" + name, flags);
            steps.push_back(Step{c.Folder, c.Command.empty() ? "A:\\GLENT.EXE" : c.Command, ""});
        }
        std::vector<DosRun> runs = machine.RunSteps(steps);
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            std::string what = std::string(c.What) + " on " + DiskName(machine.OnDisk());
            ExpectScreen(runs[i], c.Screen, what);
            EXPECT_EQ(runs[i].CursorRow, static_cast<int>(c.Screen.size())) << what;
            EXPECT_EQ(runs[i].ExitCode, c.ExitCode) << what;
            EXPECT_EQ(runs[i].StandardOutput, "") << what;
            EXPECT_EQ(machine.Collection(c.Folder), c.After ? *c.After : machine.Planted(c.Folder)) << what;
        }
    }

    void ExpectWaitedForAndGivenUp(const std::string& lock, const ScreenLines& screen);

    std::unique_ptr<FreeDosMachine> machine_;
};

std::string ReadHostFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// A lock as the runs write it; the values as the lock holds them, escaped.
std::string LockOf(const std::string& system, const std::string& machine, const std::string& instance,
                   const std::string& process, int progress)
{
    std::string digits = std::to_string(progress);
    return "GLENT lock of a collection in use\r\nsystem " + system + "\r\nmachine " + machine + "\r\ninstance " +
           instance + "\r\nprocess " + process + "\r\nprogress " + std::string(10 - digits.size(), '0') + digits +
           "\r\nend\r\n";
}

const std::string kLinuxLock =
    LockOf("Linux", "node-a", "0b6a4c2e-7d9c-4a77-9d42-2b4e3d2b1f10 4026531836", "1234 5678", 3);

const Layout kOnePair = {{"VESK.CFG", "7"}, {"A.AN-", "a screen"}, {"A.CF-", "a config"}};
const Files kOnePairInstalled = {{"VESK.CFG", "8"}, {"VESK8.ANS", "a screen"}, {"VESK8.CFG", "a config"}};
const Layout kTwoPairs = {{"VESK.CFG", "7"},       {"A.AN-", "a screen"}, {"A.CF-", "a config"},
                          {"B.AN-", "b screen"}, {"B.CF-", "b config"}};
const Files kTwoPairsInstalled = {{"VESK.CFG", "9"},         {"VESK8.ANS", "a screen"}, {"VESK8.CFG", "a config"},
                                  {"VESK9.ANS", "b screen"}, {"VESK9.CFG", "b config"}};

Layout With(Layout files, const Layout& more)
{
    files.insert(files.end(), more.begin(), more.end());
    return files;
}

TEST_P(FreeDosTest, TheDemoCollectionGetsItsThreePrompts)
{
    // Copied in name order, as a user's COPY of the sorted listing would:
    // the order FAT keeps and GLENT numbers by.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(GLENT_DEMO_COLLECTION))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    for (const std::string& name : names)
        Machine().Put(name, ReadHostFile(std::string(GLENT_DEMO_COLLECTION) + "/" + name));
    DosRun run = Machine().RunGlent();
    ExpectScreen(run, Joined({CountBlock(3), SummaryBlock(3)}));
    EXPECT_EQ(run.ExitCode, 0);
    Files after = Machine().Planted("");
    const std::pair<const char*, int> delivered[] = {{"HARBOR", 4}, {"METEOR", 5}, {"SUNRISE", 6}};
    for (const auto& [base, number] : delivered) {
        std::string prompt = "VESK" + std::to_string(number);
        after[prompt + ".ANS"] = after.extract(std::string(base) + ".AN-").mapped();
        after[prompt + ".CFG"] = after.extract(std::string(base) + ".CF-").mapped();
    }
    after["VESK.CFG"] = "6";
    EXPECT_EQ(Machine().Collection(), after);
}

TEST_P(FreeDosTest, EachCaseShowsItsBlockAndLeavesItsFiles)
{
    Files installedZulu = {{"VESK.CFG", "6"},           {"VESK4.ANS", "zulu screen"}, {"VESK4.CFG", "zulu config"},
                           {"VESK5.ANS", "alpha screen"}, {"VESK5.CFG", "alpha config"}, {"VESK6.ANS", "mike screen"},
                           {"VESK6.CFG", "mike config"}};
    const std::vector<Case> cases = {
        {"an ordinary run, numbered in directory order", "NORMAL",
         {{"VESK.CFG", "7\r\n"}, {"STORM.AN-", "storm screen"}, {"STORM.CF-", "storm config"},
          {"BREEZE.AN-", "breeze screen"}, {"BREEZE.CF-", "breeze config"}},
         "", Joined({CountBlock(7), SummaryBlock(2)}), 0,
         Files{{"VESK.CFG", "9"}, {"VESK8.ANS", "storm screen"}, {"VESK8.CFG", "storm config"},
               {"VESK9.ANS", "breeze screen"}, {"VESK9.CFG", "breeze config"}}},
        {"three pairs in directory order", "ORDER",
         {{"VESK.CFG", "3"}, {"ZULU.AN-", "zulu screen"}, {"ZULU.CF-", "zulu config"}, {"ALPHA.AN-", "alpha screen"},
          {"ALPHA.CF-", "alpha config"}, {"MIKE.AN-", "mike screen"}, {"MIKE.CF-", "mike config"}},
         "", Joined({CountBlock(3), SummaryBlock(3)}), 0, installedZulu},
        {"no count file", "NOCOUNT", {{"A.AN-", "a"}, {"A.CF-", "b"}}, "", PlacementNotice(), 0, std::nullopt},
        {"a screen file without its companion", "LONE",
         {{"VESK.CFG", "7"}, {"A.AN-", "a screen"}, {"A.CF-", "a config"}, {"B.AN-", "b screen"},
          {"C.AN-", "c screen"}, {"C.CF-", "c config"}},
         "", Joined({CountBlock(7), FailureBlock(2)}), 0,
         Files{{"VESK.CFG", "8"}, {"VESK8.ANS", "a screen"}, {"VESK8.CFG", "a config"}, {"B.AN-", "b screen"},
               {"C.AN-", "c screen"}, {"C.CF-", "c config"}}},
        // Prompt 10000 would be VESK1000.ANS, a name DOS cuts to eight characters.
        {"a number DOS cannot name", "PAST9999",
         {{"VESK.CFG", "9998"}, {"A.AN-", "a screen"}, {"A.CF-", "a config"}, {"B.AN-", "b screen"},
          {"B.CF-", "b config"}},
         "", Joined({CountBlock(9998), FailureBlock(5)}), 0,
         Files{{"VESK.CFG", "9999"}, {"VESK9999.ANS", "a screen"}, {"VESK9999.CFG", "a config"},
               {"B.AN-", "b screen"}, {"B.CF-", "b config"}}},
        {"a count that is not a number", "BADCOUNT", {{"VESK.CFG", "12abc"}, {"A.AN-", "a"}, {"A.CF-", "b"}}, "",
         UnreadableCount(106), 0, std::nullopt},
        // The number is not used up: the second pair meets the same taken name.
        {"a taken name, never replaced", "TAKEN", With(kTwoPairs, {{"VESK8.CFG", "old config"}}), "",
         Joined({CountBlock(7), SummaryBlock(0)}), 0, std::nullopt},
        // A count saved by GLENT has no line end: "3\r\n" shows it was not written again.
        {"a read-only count file with a pair delivered", "ROPAIR",
         {{"VESK.CFG", "3\r\n"}, {"ALPHA.AN-", "alpha screen"}, {"ALPHA.CF-", "alpha config"}}, "", ReadOnlyCount(),
         0, std::nullopt, {{"VESK.CFG", "+r"}}},
        {"a read-only count file with nothing delivered", "RONONE", {{"VESK.CFG", "3\r\n"}}, "",
         Joined({CountBlock(3), SummaryBlock(0)}), 0, std::nullopt, {{"VESK.CFG", "+r"}}},
        {"a count file replaced whole", "WHOLE",
         {{"VESK.CFG", "150\r\n"}, {"A.AN-", "a screen"}, {"A.CF-", "a config"}},
         "", Joined({CountBlock(150), SummaryBlock(1)}), 0,
         Files{{"VESK.CFG", "151"}, {"VESK151.ANS", "a screen"}, {"VESK151.CFG", "a config"}}},
        {"a GLENT.JNL that is a folder", "JNLDIR", With(kOnePair, {{"GLENT.JNL", kFolder}}), "",
         UnreadableRecord(106), 0, std::nullopt},
        // BREAK.EXE fails the lock's or the record's create as a
        // write-protected disk would (INT 24h, then 83), or makes a write
        // take nothing, as on a full disk. Without its lock the run goes on
        // and leaves none; without its record it renames nothing.
        {"the lock cannot be made (write-protected)", "LOCKPROT", kOnePair, "A:\\BREAK.EXE P 5B 1 A:\\GLENT.EXE",
         Joined({CountBlock(7), SummaryBlock(1)}), 0, kOnePairInstalled},
        {"the lock cannot be written (disk full)", "LOCKFULL", kOnePair, "A:\\BREAK.EXE F 40 1 A:\\GLENT.EXE",
         Joined({CountBlock(7), SummaryBlock(1)}), 0, kOnePairInstalled},
        {"the record cannot be made (write-protected)", "RECPROT", kOnePair, "A:\\BREAK.EXE P 5B 2 A:\\GLENT.EXE",
         Joined({CountBlock(7), RecordNotWritten(150)}), 0, std::nullopt},
        {"the record cannot be written (disk full)", "RECFULL", kOnePair, "A:\\BREAK.EXE F 40 2 A:\\GLENT.EXE",
         Joined({CountBlock(7), RecordNotWritten(101)}), 0, std::nullopt},
        // 56h is rename, 3Fh read: the second rename is the first pair's
        // companion, the first read is the count file's, before any line.
        {"Ctrl-Break between the renames of a pair", "BRKPAIR", kTwoPairs, "A:\\BREAK.EXE B 56 2 A:\\GLENT.EXE",
         Joined({CountBlock(7), {"^C"}}), 255, kTwoPairsInstalled},
        {"Ctrl-C before the first rename", "CTLCPAIR", kTwoPairs, "A:\\BREAK.EXE C 56 1 A:\\GLENT.EXE",
         Joined({CountBlock(7), {"^C"}}), 255, kTwoPairsInstalled},
        {"Ctrl-Break before the count is read", "BRKCOUNT", kTwoPairs, "A:\\BREAK.EXE B 3F 1 A:\\GLENT.EXE", {"^C"},
         255, std::nullopt},
        // Without a network DOS names no machine: such a lock of DOS was
        // left by a run of this machine that has ended.
        {"a lock of this machine as a DOS run writes it", "STALE1",
         With(kOnePair, {{"GLENT.LCK", LockOf("DOS", "", "", "", 0)}}), "", Joined({CountBlock(7), SummaryBlock(1)}), 0,
         kOnePairInstalled},
        {"a lock of this machine with progress shown", "STALE2",
         With(kOnePair, {{"GLENT.LCK", LockOf("DOS", "", "", "", 1234)}}), "",
         Joined({CountBlock(7), SummaryBlock(1)}), 0, kOnePairInstalled},
        {"a lock of this machine naming a process", "STALE3",
         With(kOnePair, {{"GLENT.LCK", LockOf("DOS", "", "", "1 2", 5)}}), "",
         Joined({CountBlock(7), SummaryBlock(1)}), 0, kOnePairInstalled},
        // 3Dh is open: each look at another's lock opens it, the first
        // before the waiting line is shown.
        {"Ctrl-Break before the first look at another's lock", "WAIT1", With(kOnePair, {{"GLENT.LCK", kLinuxLock}}),
         "A:\\BREAK.EXE B 3D 1 A:\\GLENT.EXE", {"^C"}, 255, std::nullopt},
        {"Ctrl-Break at the third look at another's lock", "WAIT3", With(kOnePair, {{"GLENT.LCK", kLinuxLock}}),
         "A:\\BREAK.EXE B 3D 3 A:\\GLENT.EXE", Joined({WaitingFor("node-a (Linux)"), {"^C"}}), 255, std::nullopt},
        {"Ctrl-C at the third look at another's lock", "WAITC", With(kOnePair, {{"GLENT.LCK", kLinuxLock}}),
         "A:\\BREAK.EXE C 3D 3 A:\\GLENT.EXE", Joined({WaitingFor("node-a (Linux)"), {"^C"}}), 255, std::nullopt},
    };
    RunTable(cases);
}

TEST_P(FreeDosTest, ThePassTakesTheRecordItWroteNotOneSwappedIn)
{
    // Just before the record is read back (42h, the rewind), BREAK.EXE
    // renames it WROTE.JNL and gives PLANT.JNL, which names B alone, its
    // name. Taken, it would have left A as delivered.
    const std::string record = "GLENT record of a run in progress\r\ncount 7\r\n";
    for (const auto& [name, content] : With(kTwoPairs, {{"PLANT.JNL", record + "5 B.AN-\r\nend\r\n"}}))
        Machine().Put(name, content);
    DosRun run = Machine().RunGlent("", "A:\\BREAK.EXE S 42 1 A:\\GLENT.EXE");
    ExpectScreen(run, Joined({CountBlock(7), SummaryBlock(2)}));
    EXPECT_EQ(run.ExitCode, 0);
    // FreeDOS writes the whole directory entry of a file when it is closed,
    // its name as it was opened included: the record GLENT wrote takes the
    // name glent.jnl again as the pass closes it, and the planted file, the
    // first of the two under that name, is the one the run removes. (DOSBox
    // leaves WROTE.JNL.)
    Files files = kTwoPairsInstalled;
    files["GLENT.JNL"] = record + "5 A.AN-\r\n5 B.AN-\r\nend\r\n";
    EXPECT_EQ(Machine().Collection(), files);

    // The next run finds that record complete and everything in it done.
    run = Machine().RunGlent();
    ExpectScreen(run, Joined({CountBlock(9), SummaryBlock(0)}));
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Machine().Collection(), kTwoPairsInstalled);
}

TEST_P(FreeDosTest, FilesLeftByInterruptedSavesAreRemovedAndNothingElse)
{
    // Beside a count file in its place, what cut saves left is removed
    // (GLENT$nn.TMP and GLENT$nn.OLD, in any case), hidden and system files
    // as well; a read-only one stays, as DOS's delete refuses it (DOSBox's
    // FAT image does not). Names that only look like them stay, and so does
    // a folder of such a name.
    const Files ours = {{"GLENT$00.TMP", "3"},  {"GLENT$00.OLD", "1"},      {"glent$07.tmp", "seven"},
                        {"GLENT$99.OLD", "ninety-nine"}, {"GLENT$03.TMP", "hidden"}, {"GLENT$04.OLD", "system"},
                        {"GLENT$05.TMP", "read-only"}};
    const Files others = {{"GLENT$7.TMP", "a"}, {"GLENT$0A.TMP", "b"}, {"GLENT$00.BAK", "c"},
                          {"GLENT$00.LCK", "d"}, {"GLENT$00", "e"}};
    Machine().Put("VESK.CFG", "2");
    for (const Files* files : {&ours, &others}) {
        for (const auto& [name, content] : *files)
            Machine().Put(name, content);
    }
    Machine().SetAttributes("GLENT$03.TMP", "+h");
    Machine().SetAttributes("GLENT$04.OLD", "+s");
    Machine().SetAttributes("GLENT$05.TMP", "+r");
    Machine().PutFolder("GLENT$50.TMP");
    Machine().Put("A.AN-", "a screen");
    Machine().Put("A.CF-", "a config");
    DosRun run = Machine().RunGlent();
    EXPECT_EQ(run.ExitCode, 0);
    ExpectScreen(run, Joined({CountBlock(2), SummaryBlock(1)}));
    Files left;
    for (const auto& [name, content] : others)
        left[name] = content;
    left.insert({{"GLENT$05.TMP", "read-only"},
                 {"VESK.CFG", "3"},
                 {"VESK3.ANS", "a screen"},
                 {"VESK3.CFG", "a config"},
                 {"GLENT$50.TMP", kFolder}});
    EXPECT_EQ(Machine().Collection(), left);
}

TEST_P(FreeDosTest, TextTakesTheAttributeUnderTheCursorWithoutBlinkAndScrollsInIt)
{
    // Blinking yellow on blue over the whole screen, the cursor on the last
    // row: each of the program's lines scrolls the screen by one.
    Machine().Put("VESK.CFG", "5");
    DosRun run = Machine().RunSteps({Step{"", "A:\\GLENT.EXE", "A:\\PAINT.EXE 9E\r\n"}})[0];
    ScreenLines expected = Joined({CountBlock(5), SummaryBlock(0)});
    for (std::string& line : expected) {
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
    }
    ScreenLines bottom(run.Rows.end() - static_cast<long>(expected.size()) - 1, run.Rows.end() - 1);
    EXPECT_EQ(bottom, expected);
    EXPECT_EQ(run.CursorRow, 24);
    // Written text and scrolled-in rows alike: 1Eh, the blink bit cleared.
    std::string count = run.Attributes[24 - expected.size() + 1];
    EXPECT_EQ(count.substr(0, 2), "1E");
    std::string scrolledIn;
    for (int column = 0; column < 80; ++column)
        scrolledIn += "1E";
    EXPECT_EQ(run.Attributes[24], scrolledIn);
    EXPECT_EQ(run.Attributes[0].substr(0, 2), "9E");
}

// Every file call of the DOS backend that takes a name, given names that
// are not plain names of the current directory (PROBE.EXE, one line of
// statuses per name): each refuses with 3 before the name reaches DOS.
// The search takes the wild cards. Plain names that only look like the
// others reach DOS, which answers as FreeDOS does.
TEST_P(FreeDosTest, BackendRefusesEveryNameThatIsNotPlain)
{
    // lookup, open, check-replace, search, delete, rename from, rename to,
    // create-new, replace, finish-replace
    const std::string refused = "3 3 3 3 3 3 3 3 3 3";
    const std::string searched = "3 3 3 0 3 3 3 3 3 3";
    const std::string reachesDos = "2 2 0 18 2 2 2 0 2 0";
    const std::vector<std::pair<std::string, std::string>> names = {
        {"..\\OUTSIDE\\X.AN-", refused}, {"C:\\OUTSIDE\\X.AN-", refused}, {"\\OUTSIDE\\X.AN-", refused},
        {"..\\PROBE\\X.AN-", refused},   {"C:X.AN-", refused},              {"A:GLENT.EXE", refused},
        {"OUTSIDE/X.AN-", refused},        {".", refused},                    {"..", refused},
        {"", refused},                     {"AUX", refused},                  {"aux.an-", refused},
        {"CON", refused},                  {"NUL.AN-", refused},              {"PRN.TXT", refused},
        {"COM1.AN-", refused},             {"LPT9", refused},                 {"X\x01.AN-", refused},
        {"LONGNAME1.AN-", refused},        {"X.AN-X", refused},               {"A.B.AN-", refused},
        {"*.AN-", searched},               {"?.AN-", searched},               {"NEW.AN-", reachesDos},
        {"CONS.AN-", reachesDos},          {"COM0.AN-", reachesDos},
    };
    Machine().PutFolder("OUTSIDE");
    Machine().Put("OUTSIDE/X.AN-", "outside screen");
    Machine().PutFolder("PROBE");
    Machine().Put("PROBE/X.AN-", "x screen");
    Machine().Put("PROBE/LONGNAME.AN-", "long screen");
    std::string list;
    for (const auto& [name, statuses] : names)
        list += name + "\r\n";
    Machine().Put("PROBE/NAMES.TXT", list);
    DosRun run = Machine().RunGlent("PROBE", "A:\\PROBE.EXE");
    EXPECT_EQ(run.ExitCode, 0);

    Files probe = Machine().Collection("PROBE");
    std::istringstream report(probe["PROBE.TXT"]);
    for (const auto& [name, statuses] : names) {
        std::string line;
        std::getline(report, line);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
            line.pop_back();
        EXPECT_EQ(line, statuses) << name;
    }
    probe.erase("PROBE.TXT");
    EXPECT_EQ(probe, Machine().Planted("PROBE"));
    EXPECT_EQ(Machine().Collection("OUTSIDE"), Machine().Planted("OUTSIDE"));
}

// A run cut off at one DOS call (BREAK.EXE's mode K: the call never
// happens, the program ends there and its files are never closed), then an
// ordinary run in the same folder. 40h is write, 56h rename, 41h delete.
// With two pairs: the lock is written (write 1), the record is written
// whole, then the pass renames four times; the count goes to GLENT$00.TMP,
// VESK.CFG steps aside as GLENT$00.OLD (rename 5), the new file takes its
// name (rename 6), the old one is deleted (delete 1), then the record
// (delete 2).
TEST_P(FreeDosTest, TheNextRunFinishesARunCutOffAtADosCall)
{
    struct Cut {
        const char* At;
        const char* Where;
        bool WithPairs;
        int CountShownAfter;
    };
    const Cut cuts[] = {
        {"40 2", "before the record is written", true, 7},
        {"56 2", "between the renames of a pair", true, 8},
        {"56 5", "before the old count file steps aside", true, 9},
        {"56 6", "with the old count file aside and the new one not yet in its place", true, 9},
        {"41 1", "before the old count file is deleted", true, 9},
        {"41 2", "before the record is removed", true, 9},
        // Without pairs there is no record; the old count file is left aside.
        {"56 2", "between the steps of a count save without pairs", false, 7},
    };
    std::vector<Step> steps;
    for (size_t i = 0; i < std::size(cuts); ++i) {
        std::string folder = "CUT" + std::to_string(i);
        PutIn(folder, cuts[i].WithPairs ? kTwoPairs : Layout{{"VESK.CFG", "7"}});
        steps.push_back(Step{folder, std::string("A:\\BREAK.EXE K ") + cuts[i].At + " A:\\GLENT.EXE", ""});
        steps.push_back(Step{folder, "A:\\GLENT.EXE", ""});
    }
    std::vector<DosRun> runs = Machine().RunSteps(steps);
    for (size_t i = 0; i < std::size(cuts); ++i) {
        const Cut& cut = cuts[i];
        std::string what = std::string(cut.Where) + " on " + DiskName(GetParam());
        EXPECT_EQ(runs[2 * i].ExitCode, 254) << what;
        const DosRun& next = runs[2 * i + 1];
        EXPECT_EQ(next.ExitCode, 0) << what;
        int added = cut.WithPairs ? 9 - cut.CountShownAfter : 0;
        ExpectScreen(next, Joined({CountBlock(cut.CountShownAfter), SummaryBlock(added)}), what);
        Files after = cut.WithPairs ? kTwoPairsInstalled : Files{{"VESK.CFG", "7"}};
        EXPECT_EQ(Machine().Collection("CUT" + std::to_string(i)), after) << what;
    }
}

// A full disk: no cluster is free once the collection is on it. The lock
// is made (a directory entry needs no cluster) but takes no bytes, and
// goes; the record cannot be written, so nothing is renamed.
TEST_P(FreeDosTest, AFullDiskRenamesNothingAndLeavesNothingOfTheRun)
{
    Machine().Full = true;
    PutIn("PAIR", kOnePair);
    DosRun run = Machine().RunGlent("PAIR");
    ExpectScreen(run, Joined({CountBlock(7), RecordNotWritten(101)}));
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Machine().Collection("PAIR"), Machine().Planted("PAIR"));
}

// With nothing delivered on a full disk the unchanged count cannot be
// written anew, and needs not be: vesk.cfg holds it.
TEST_P(FreeDosTest, AFullDiskWithNothingDeliveredEndsWithTheSummaryAlone)
{
    Machine().Full = true;
    PutIn("NONE", {{"VESK.CFG", "7"}});
    DosRun run = Machine().RunGlent("NONE");
    ExpectScreen(run, Joined({CountBlock(7), SummaryBlock(0)}));
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Machine().Collection("NONE"), Machine().Planted("NONE"));
}

// Another run's lock that shows no progress is waited for, with one line
// naming its holder, and given up after two minutes of GLENT.EXE's clock,
// the BIOS's tick count, with nothing changed. The guest's clock runs fast
// here, so that the two minutes pass in seconds.
void FreeDosTest::ExpectWaitedForAndGivenUp(const std::string& lock, const ScreenLines& screen)
{
    Machine().FastClock = true;
    for (const auto& [name, content] : With(kOnePair, {{"GLENT.LCK", lock}}))
        Machine().Put(name, content);
    // Seconds here; more on a slower host.
    DosRun run = Machine().RunSteps({Step{}}, 300)[0];
    ExpectScreen(run, screen);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Machine().Collection(), Machine().Planted(""));
}

TEST_P(FreeDosTest, AnotherMachinesLockIsWaitedForAndGivenUpAfterTwoMinutes)
{
    ExpectWaitedForAndGivenUp(kLinuxLock, Joined({WaitingFor("node-a (Linux)"), GaveUpOn("node-a (Linux)")}));
}

TEST_P(FreeDosTest, ALockCutShortIsWaitedForAndGivenUpAfterTwoMinutes)
{
    ExpectWaitedForAndGivenUp(kLinuxLock.substr(0, 60),
                              Joined({WaitingForUnreadableLock(), GaveUpOnUnreadableLock()}));
}

INSTANTIATE_TEST_SUITE_P(Disks, FreeDosTest, ::testing::Values(Disk::Floppy, Disk::HardDisk), DiskTestName);

class FreeDosFloppyTest : public NeedsFreeDos<::testing::Test> {
protected:
    void SetUp() override
    {
        NeedsFreeDos::SetUp();
        if (!IsSkipped())
            machine_ = std::make_unique<FreeDosMachine>(Disk::Floppy);
    }
    std::unique_ptr<FreeDosMachine> machine_;
};

// A write-protected floppy: every write is refused by the drive, and DOS
// raises a critical error, which GLENT.EXE fails and shows as 150 (150 plus
// the code for a write-protected disk). No lock can be made, so the run
// goes on without one; no record can be written, so it renames nothing.
TEST_F(FreeDosFloppyTest, AWriteProtectedFloppyIsLeftAsItWas)
{
    machine_->WriteProtected = true;
    for (const auto& [name, content] : kOnePair)
        machine_->Put(name, content);
    DosRun run = machine_->RunGlent();
    ExpectScreen(run, Joined({CountBlock(7), RecordNotWritten(150)}));
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(machine_->Collection(), machine_->Planted(""));
}

// The same on a write-protected floppy, as with a read-only vesk.cfg.
TEST_F(FreeDosFloppyTest, AWriteProtectedFloppyWithNothingDeliveredEndsWithTheSummaryAlone)
{
    machine_->WriteProtected = true;
    machine_->Put("VESK.CFG", "7");
    DosRun run = machine_->RunGlent();
    ExpectScreen(run, Joined({CountBlock(7), SummaryBlock(0)}));
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(machine_->Collection(), machine_->Planted(""));
}

}  // namespace
}  // namespace freedos
