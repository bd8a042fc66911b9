// GLENT.EXE in DOSBox: each test lays out a collection, runs the program
// at the DOS prompt with its output redirected, and reads back the screen
// (through our SCREEN.EXE), the exit code (through IF ERRORLEVEL) and the
// files. A mounted host folder lists entries in name order from a snapshot
// and gives new names in upper case; a FAT floppy image (made with mtools)
// behaves like DOS's own disks, so order-sensitive cases run on one.
// DOSBox takes most of a second to start, so a table of cases runs as one
// batch of steps, each in a folder of its own; cases that wait for minutes
// run in DOSBoxes of their own, all at once. The Linux program shares a
// mounted folder with GLENT.EXE in the tests of the two taking turns.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../screen_blocks.h"
#include "host_files.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;
using Names = std::vector<std::string>;

const char kInstallHint[] = "DOSBox tests skipped: apt-get install dosbox mtools";

bool CommandExists(const std::string& command)
{
    return system(("command -v " + command + " > /dev/null 2>&1").c_str()) == 0;
}


// As the screen shows them: trailing blanks are not to be seen.
ScreenLines Visible(ScreenLines lines)
{
    for (std::string& line : lines)
        line = TrimRight(line);
    return lines;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

struct DosRun {
    ScreenLines Rows;        // the 25 rows of the screen, trailing blanks dropped
    ScreenLines Attributes;  // each row's 80 attributes, two hex digits each
    int CursorRow = -1;
    std::string ExitCode;
    std::string StandardOutput;
};

// One command at the DOS prompt, in a folder of drive C: ("" for its root),
// on a cleared screen after the batch text BeforeRun.
struct Step {
    std::string Folder;
    std::string Command = "d:\\glent.exe";
    std::string BeforeRun;
};

// How a folder shows among the files.
const char kFolder[] = "<folder>";

// The two-digit number of a step, for its result files.
std::string StepNumber(size_t step)
{
    char digits[3] = {static_cast<char>('0' + step / 10 % 10), static_cast<char>('0' + step % 10), '\0'};
    return digits;
}

// One DOSBox with a folder of its own: the collection on drive C: (the
// folder c, or a FAT image made from it) and the programs on drive D:.
// Several can run at once.
class DosBoxMachine {
public:
    void Open()
    {
        char pattern[] = "/tmp/glent-dosbox-XXXXXX";
        root_ = mkdtemp(pattern);
        fs::create_directory(root_ / "c");
        fs::create_directory(root_ / "d");
        fs::copy_file(GLENT_EXE, root_ / "d" / "GLENT.EXE");
        fs::copy_file(SCREEN_EXE, root_ / "d" / "SCREEN.EXE");
        fs::copy_file(BREAK_EXE, root_ / "d" / "BREAK.EXE");
        fs::copy_file(PROBE_EXE, root_ / "d" / "PROBE.EXE");
        fs::copy_file(WAITFOR_EXE, root_ / "d" / "WAITFOR.EXE");
    }
    void Close()
    {
        if (!root_.empty())
            fs::remove_all(root_);
        root_.clear();
    }

    // An empty collection again, for the next case of a test.
    void StartOver()
    {
        collection_.clear();
        fs::remove_all(root_ / "c");
        fs::create_directory(root_ / "c");
    }

    // Files of the collection, in the order they are made: on a FAT image
    // that is their directory order. A name may lead into a folder
    // ("K01/VESK.CFG"), made with PutFolder first.
    void Put(const std::string& name, const std::string& content) { collection_.emplace_back(name, content); }
    void PutFolder(const std::string& name) { collection_.emplace_back(name, kFolder); }

    // What was put into a folder ("" for the collection's root), as
    // Collection gives it back when nothing has changed.
    Files Planted(const std::string& folder) const
    {
        std::string prefix = folder.empty() ? "" : folder + "/";
        Files files;
        for (const auto& [name, content] : collection_) {
            if (name.compare(0, prefix.size(), prefix) == 0 && name.find('/', prefix.size()) == std::string::npos)
                files[name.substr(prefix.size())] = content;
        }
        return files;
    }

    // Runs GLENT.EXE in the collection, through the command given. beforeRun
    // is batch text run first, on a cleared screen.
    DosRun RunGlent(bool onFloppyImage = false, const std::string& beforeRun = "", const Names& readOnly = {},
                    const std::string& command = "d:\\glent.exe")
    {
        return RunSteps({Step{"", command, beforeRun}}, onFloppyImage, readOnly)[0];
    }

    // Runs the steps one after the other in one DOSBox session.
    std::vector<DosRun> RunSteps(const std::vector<Step>& steps, bool onFloppyImage = false,
                                 const Names& readOnly = {})
    {
        Start(steps, onFloppyImage, readOnly);
        return Finish();
    }

    // Lays out the collection and starts DOSBox on the steps; Finish waits
    // for it to end (at most timeoutSeconds) and gives what each step left.
    void Start(const std::vector<Step>& steps, bool onFloppyImage = false, const Names& readOnly = {},
               int timeoutSeconds = 60)
    {
        steps_ = steps.size();
        fs::path collection = root_ / "c";
        for (size_t step = 0; step < steps.size(); ++step) {
            for (const char* result : {"SCREEN", "EXIT", "OUT"})
                fs::remove(root_ / "d" / (result + StepNumber(step) + ".TXT"));
        }
        for (const auto& [name, content] : collection_) {
            if (content == kFolder)
                fs::create_directories(collection / name);
            else
                Write(collection / name, content);
        }
        if (onFloppyImage)
            MakeFloppy(readOnly);
        std::string batch = "@echo off\r\n";
        for (size_t step = 0; step < steps.size(); ++step) {
            std::string n = StepNumber(step);
            batch += "c:\r\ncd \\" + steps[step].Folder + "\r\ncls\r\n" + steps[step].BeforeRun +
                     steps[step].Command + " > d:\\OUT" + n + ".TXT\r\n"
                     "if errorlevel 1 goto N" + n + "\r\necho 0 > d:\\EXIT" + n + ".TXT\r\ngoto D" + n + "\r\n"
                     ":N" + n + "\r\nif errorlevel 255 goto F" + n + "\r\necho other > d:\\EXIT" + n + ".TXT\r\n"
                     "goto D" + n + "\r\n:F" + n + "\r\necho 255 > d:\\EXIT" + n + ".TXT\r\n"
                     ":D" + n + "\r\nd:\r\nd:\\screen.exe\r\nren SCREEN.TXT SCREEN" + n + ".TXT\r\n";
        }
        batch += "exit\r\n";
        Write(root_ / "d" / "RUN.BAT", batch);
        std::string mountC = onFloppyImage ? "imgmount c " + (root_ / "fd.img").string() + " -t floppy"
                                           : "mount c " + collection.string();
        Write(root_ / "dosbox.conf", "[sdl]\nfullscreen=false\n[dosbox]\nmemsize=4\n[cpu]\ncycles=" + Cycles +
                                         "\n[autoexec]\n" +
                                         mountC + "\nmount d " + (root_ / "d").string() + "\nd:\\run.bat\n");
        std::string dosbox = "cd " + Quoted(root_) + " && HOME=" + Quoted(root_) +
                              " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy exec timeout " +
                              std::to_string(timeoutSeconds) + " dosbox -conf " + Quoted(root_ / "dosbox.conf") +
                              " > dosbox.log 2>&1";
        dosbox_ = fork();
        if (dosbox_ == 0) {
            execl("/bin/sh", "sh", "-c", dosbox.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    std::vector<DosRun> Finish()
    {
        int status = 0;
        waitpid(dosbox_, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "DOSBox did not finish: " << Read(root_ / "dosbox.log");

        std::vector<DosRun> runs;
        for (size_t step = 0; step < steps_; ++step) {
            std::string n = StepNumber(step);
            DosRun run;
            std::istringstream dump(Read(root_ / "d" / ("SCREEN" + n + ".TXT")));
            std::string line;
            std::getline(dump, line);
            sscanf(line.c_str(), "CURSOR %d", &run.CursorRow);
            for (int row = 0; row < 25 && std::getline(dump, line); ++row)
                run.Rows.push_back(TrimRight(line));
            for (int row = 0; row < 25 && std::getline(dump, line); ++row)
                run.Attributes.push_back(TrimRight(line));
            run.ExitCode = TrimRight(Read(root_ / "d" / ("EXIT" + n + ".TXT")));
            run.StandardOutput = Read(root_ / "d" / ("OUT" + n + ".TXT"));
            runs.push_back(run);
        }
        return runs;
    }

    // The collection afterwards (or a folder of it): names as the disk holds
    // them, and contents.
    Files Collection(bool onFloppyImage = false, const std::string& folder = "")
    {
        fs::path from = root_ / "c" / folder;
        if (onFloppyImage) {
            from = root_ / "out" / folder;
            fs::create_directories(from);
            Shell("mcopy -n -i fd.img '::" + (folder.empty() ? "" : folder + "/") + "*' " + Quoted(from) + "/");
        }
        Files files;
        for (const auto& entry : fs::directory_iterator(from)) {
            std::string name = entry.path().filename().string();
            // mtools shows a DOS name in lower case; DOS holds it in upper case.
            if (onFloppyImage)
                std::transform(name.begin(), name.end(), name.begin(), ::toupper);
            files[name] = entry.is_directory() ? kFolder : Read(entry.path());
        }
        return files;
    }

    void MakeFloppy(const Names& readOnly)
    {
        Shell("mformat -C -f 1440 -i fd.img ::");
        for (const auto& [name, content] : collection_) {
            if (content == kFolder)
                Shell("mmd -i fd.img '::" + name + "'");
            else
                Shell("mcopy -i fd.img " + Quoted(root_ / "c" / name) + " '::" + name + "'");
        }
        for (const std::string& name : readOnly)
            Shell("mattrib -i fd.img +r '::" + name + "'");
        for (const auto& [name, flags] : FloppyAttributes)
            Shell("mattrib -i fd.img " + flags + " '::" + name + "'");
    }

    void Shell(const std::string& command)
    {
        std::string full = "cd " + Quoted(root_) + " && MTOOLS_NO_VFAT=1 " + command;
        ASSERT_EQ(system(full.c_str()), 0) << full;
    }

    fs::path root_;
    std::vector<std::pair<std::string, std::string>> collection_;
    // As fast as the host can; a session that mostly waits needs few
    // ("fixed 3000"), and DOSBox then sleeps out the rest of each millisecond.
    std::string Cycles = "max";
    // Attributes (mattrib's "+h", "+s") of files on the FAT image.
    std::map<std::string, std::string> FloppyAttributes;

private:
    pid_t dosbox_ = -1;
    size_t steps_ = 0;
};

class DosBoxTest : public ::testing::Test, protected DosBoxMachine {
protected:
    void SetUp() override
    {
        if (!CommandExists("dosbox") || !CommandExists("mformat"))
            GTEST_SKIP() << kInstallHint;
        Open();
    }
    void TearDown() override { Close(); }
};

ScreenLines ScreenOf(const DosRun& run, size_t lines)
{
    return ScreenLines(run.Rows.begin(), run.Rows.begin() + static_cast<long>(std::min(lines, run.Rows.size())));
}

// What a run left on the cleared screen, from the top: exactly these
// lines, then an empty row.
void ExpectScreen(const DosRun& run, const ScreenLines& lines, const std::string& what = "")
{
    ScreenLines expected = Joined({Visible(lines), {""}});
    EXPECT_EQ(ScreenOf(run, expected.size()), expected) << what;
}

TEST_F(DosBoxTest, NormalRunInstallsThePairsAndWritesOnlyToTheScreen)
{
    Put("vesk.cfg", "7\r\n");
    Put("storm.an-", "storm screen");
    Put("storm.cf-", "storm config");
    Put("breeze.an-", "breeze screen");
    Put("breeze.cf-", "breeze config");
    DosRun run = RunGlent();
    ScreenLines shown = Joined({CountBlock(7), SummaryBlock(2)});
    ExpectScreen(run, shown);
    EXPECT_EQ(run.CursorRow, static_cast<int>(shown.size()));
    EXPECT_EQ(run.ExitCode, "0");
    EXPECT_EQ(run.StandardOutput, "");
    // A mounted folder lists by name and writes new names in upper case.
    EXPECT_EQ(Collection(), (Files{{"VESK.CFG", "9"},
                                   {"VESK8.ANS", "breeze screen"},
                                   {"VESK8.CFG", "breeze config"},
                                   {"VESK9.ANS", "storm screen"},
                                   {"VESK9.CFG", "storm config"}}));
}

TEST_F(DosBoxTest, MissingCountFileShowsThePlacementNotice)
{
    Put("a.an-", "a");
    Put("a.cf-", "b");
    DosRun run = RunGlent();
    ExpectScreen(run, PlacementNotice());
    EXPECT_EQ(run.ExitCode, "0");
    EXPECT_EQ(Collection(), (Files{{"a.an-", "a"}, {"a.cf-", "b"}}));
}

TEST_F(DosBoxTest, PassEndsAtAPairItCannotInstallAndCountsThePairsBefore)
{
    struct Case {
        std::string Folder;
        const char* What;
        Files Delivered;
        int Count;
        int Status;
        Files After;
    };
    const Case cases[] = {
        {"LONE",
         "a screen file without its companion",
         {{"vesk.cfg", "7"},
          {"a.an-", "a screen"},
          {"a.cf-", "a config"},
          {"b.an-", "b screen"},
          {"c.an-", "c screen"},
          {"c.cf-", "c config"}},
         7,
         2,
         {{"VESK.CFG", "8"},
          {"VESK8.ANS", "a screen"},
          {"VESK8.CFG", "a config"},
          {"B.AN-", "b screen"},
          {"c.an-", "c screen"},
          {"c.cf-", "c config"}}},
        // Prompt 10000 would be VESK1000.ANS, a name DOS cuts to eight
        // characters: no prompt gets a name DOS would cut.
        {"PAST9999",
         "a number DOS cannot name",
         {{"VESK.CFG", "9998"}, {"A.AN-", "a screen"}, {"A.CF-", "a config"}, {"B.AN-", "b screen"},
          {"B.CF-", "b config"}},
         9998,
         5,
         {{"VESK.CFG", "9999"},
          {"VESK9999.ANS", "a screen"},
          {"VESK9999.CFG", "a config"},
          {"B.AN-", "b screen"},
          {"B.CF-", "b config"}}},
    };
    std::vector<Step> steps;
    for (const Case& c : cases) {
        PutFolder(c.Folder);
        for (const auto& [name, content] : c.Delivered)
            Put(c.Folder + "/" + name, content);
        steps.push_back(Step{c.Folder, "d:\\glent.exe", ""});
    }
    std::vector<DosRun> runs = RunSteps(steps);
    for (size_t i = 0; i < std::size(cases); ++i) {
        ExpectScreen(runs[i], Joined({CountBlock(cases[i].Count), FailureBlock(cases[i].Status)}), cases[i].What);
        EXPECT_EQ(runs[i].ExitCode, "0") << cases[i].What;
        EXPECT_EQ(Collection(false, cases[i].Folder), cases[i].After) << cases[i].What;
    }
}

TEST_F(DosBoxTest, UnreadableCountChangesNothing)
{
    Put("vesk.cfg", "12abc");
    Put("a.an-", "a");
    Put("a.cf-", "b");
    DosRun run = RunGlent();
    ExpectScreen(run, UnreadableCount(106));
    EXPECT_EQ(Collection(), (Files{{"vesk.cfg", "12abc"}, {"a.an-", "a"}, {"a.cf-", "b"}}));
}

TEST_F(DosBoxTest, TakenNameIsNeverReplacedAndMakesEveryPairWait)
{
    Put("vesk.cfg", "7");
    Put("VESK8.CFG", "old config");
    Put("a.an-", "a screen");
    Put("a.cf-", "a config");
    Put("b.an-", "b screen");
    Put("b.cf-", "b config");
    DosRun run = RunGlent();
    ExpectScreen(run, Joined({CountBlock(7), SummaryBlock(0)}));
    // The number is not used up: the second pair meets the same taken name.
    // Each screen file got its found name back, as DOS's search gave it.
    EXPECT_EQ(Collection(), (Files{{"VESK.CFG", "7"},
                                   {"VESK8.CFG", "old config"},
                                   {"A.AN-", "a screen"},
                                   {"a.cf-", "a config"},
                                   {"B.AN-", "b screen"},
                                   {"b.cf-", "b config"}}));
}

TEST_F(DosBoxTest, FloppyNumbersInDirectoryOrder)
{
    Put("vesk.cfg", "3");
    for (const char* base : {"zulu", "alpha", "mike"}) {
        Put(std::string(base) + ".an-", std::string(base) + " screen");
        Put(std::string(base) + ".cf-", std::string(base) + " config");
    }
    DosRun run = RunGlent(true);
    ExpectScreen(run, Joined({CountBlock(3), SummaryBlock(3)}));
    EXPECT_EQ(run.ExitCode, "0");
    EXPECT_EQ(Collection(true), (Files{{"VESK.CFG", "6"},
                                       {"VESK4.ANS", "zulu screen"},
                                       {"VESK4.CFG", "zulu config"},
                                       {"VESK5.ANS", "alpha screen"},
                                       {"VESK5.CFG", "alpha config"},
                                       {"VESK6.ANS", "mike screen"},
                                       {"VESK6.CFG", "mike config"}}));
}

TEST_F(DosBoxTest, FloppyReadOnlyCountStopsARunWithPairsAndIsLeftAloneWithout)
{
    // A count saved by glent has no line end: "3\r\n" shows that VESK.CFG
    // was not written again.
    PutFolder("PAIR");
    Put("PAIR/VESK.CFG", "3\r\n");
    Put("PAIR/ALPHA.AN-", "alpha screen");
    Put("PAIR/ALPHA.CF-", "alpha config");
    PutFolder("NONE");
    Put("NONE/VESK.CFG", "3\r\n");
    std::vector<DosRun> runs =
        RunSteps({Step{"PAIR", "d:\\glent.exe", ""}, Step{"NONE", "d:\\glent.exe", ""}}, true,
                 {"PAIR/VESK.CFG", "NONE/VESK.CFG"});
    ExpectScreen(runs[0], ReadOnlyCount());
    ExpectScreen(runs[1], Joined({CountBlock(3), SummaryBlock(0)}));
    for (const DosRun& run : runs)
        EXPECT_EQ(run.ExitCode, "0");
    EXPECT_EQ(Collection(true, "PAIR"), Planted("PAIR"));
    EXPECT_EQ(Collection(true, "NONE"), Planted("NONE"));
}

TEST_F(DosBoxTest, FloppyCountIsReplacedWhole)
{
    Put("vesk.cfg", "150\r\n");
    Put("a.an-", "a screen");
    Put("a.cf-", "a config");
    DosRun run = RunGlent(true);
    EXPECT_EQ(run.ExitCode, "0");
    Files files = Collection(true);
    EXPECT_EQ(files, (Files{{"VESK.CFG", "151"}, {"VESK151.ANS", "a screen"}, {"VESK151.CFG", "a config"}}));
}

TEST_F(DosBoxTest, FilesOfTheRunThatCannotBeMadeOrWritten)
{
    // DOSBox fails no call the way a disk does, so the launcher makes a
    // create fail as on a write-protected disk (INT 24h, then 83), or a
    // write take nothing, as on a full disk. The lock's create and write
    // come first: without its lock the run goes on, and leaves none.
    // Without its record a cut run could not be finished: the run stops
    // before any rename.
    const Files installed = {{"VESK.CFG", "8"}, {"VESK8.ANS", "a screen"}, {"VESK8.CFG", "a config"}};
    struct Case {
        std::string Folder;
        const char* Launch;
        ScreenLines Screen;
        bool Installs;
    };
    const Case cases[] = {
        {"LOCKPROT", "P 5B 1", Joined({CountBlock(7), SummaryBlock(1)}), true},
        {"LOCKFULL", "F 40 1", Joined({CountBlock(7), SummaryBlock(1)}), true},
        {"RECPROT", "P 5B 2", Joined({CountBlock(7), RecordNotWritten(150)}), false},
        {"RECFULL", "F 40 2", Joined({CountBlock(7), RecordNotWritten(101)}), false},
    };
    std::vector<Step> steps;
    for (const Case& c : cases) {
        PutFolder(c.Folder);
        Put(c.Folder + "/VESK.CFG", "7");
        Put(c.Folder + "/A.AN-", "a screen");
        Put(c.Folder + "/A.CF-", "a config");
        steps.push_back(Step{c.Folder, std::string("d:\\break.exe ") + c.Launch + " d:\\glent.exe", ""});
    }
    std::vector<DosRun> runs = RunSteps(steps);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ExpectScreen(runs[i], c.Screen, c.Folder);
        EXPECT_EQ(runs[i].ExitCode, "0") << c.Folder;
        EXPECT_EQ(Collection(false, c.Folder), c.Installs ? installed : Planted(c.Folder)) << c.Folder;
    }
}

TEST_F(DosBoxTest, FloppyPassTakesTheRecordItWroteNotOneSwappedIn)
{
    // Just before the record is read back (42h, the rewind), the launcher
    // renames it WROTE.JNL and gives PLANT.JNL, which names B alone, its
    // name. Taken, it would have left A as delivered.
    const std::string record = "GLENT record of a run in progress\r\ncount 7\r\n";
    Put("VESK.CFG", "7");
    Put("A.AN-", "a screen");
    Put("A.CF-", "a config");
    Put("B.AN-", "b screen");
    Put("B.CF-", "b config");
    Put("PLANT.JNL", record + "5 B.AN-\r\nend\r\n");
    DosRun run = RunGlent(true, "", {}, "d:\\break.exe S 42 1 d:\\glent.exe");
    ExpectScreen(run, Joined({CountBlock(7), SummaryBlock(2)}));
    EXPECT_EQ(run.ExitCode, "0");
    EXPECT_EQ(Collection(true), (Files{{"VESK.CFG", "9"},
                                       {"VESK8.ANS", "a screen"},
                                       {"VESK8.CFG", "a config"},
                                       {"VESK9.ANS", "b screen"},
                                       {"VESK9.CFG", "b config"},
                                       {"WROTE.JNL", record + "5 A.AN-\r\n5 B.AN-\r\nend\r\n"}}));
}

TEST_F(DosBoxTest, FilesLeftByInterruptedSavesAreRemovedAndNothingElse)
{
    // Beside a count file in its place, what cut saves left is removed
    // (GLENT$nn.TMP and GLENT$nn.OLD, in any case), on a mounted folder and
    // on a FAT image, where some are hidden, system or read-only files;
    // names that only look like them stay, and so does a folder of such a
    // name.
    const Files ours = {{"GLENT$00.TMP", "3"}, {"GLENT$00.OLD", "1"}, {"glent$07.tmp", "seven"},
                        {"GLENT$99.OLD", "ninety-nine"}, {"GLENT$03.TMP", "hidden"}, {"GLENT$04.OLD", "system"},
                        {"GLENT$05.TMP", "read-only"}};
    FloppyAttributes = {{"GLENT$03.TMP", "+h"}, {"GLENT$04.OLD", "+s"}, {"GLENT$05.TMP", "+r"}};
    const Files others = {{"GLENT$7.TMP", "a"}, {"GLENT$0A.TMP", "b"}, {"GLENT$00.BAK", "c"},
                          {"GLENT$00.LCK", "d"}, {"GLENT$00", "e"}};
    for (bool onFloppyImage : {false, true}) {
        StartOver();
        Put("vesk.cfg", "2");
        for (const Files* files : {&ours, &others}) {
            for (const auto& [name, content] : *files)
                Put(name, content);
        }
        PutFolder("GLENT$50.TMP");
        Put("a.an-", "a screen");
        Put("a.cf-", "a config");
        std::string where = onFloppyImage ? "FAT image" : "mounted folder";
        DosRun run = RunGlent(onFloppyImage);
        EXPECT_EQ(run.ExitCode, "0") << where;
        ExpectScreen(run, Joined({CountBlock(2), SummaryBlock(1)}), where);
        Files left = others;
        left.insert({{"VESK.CFG", "3"}, {"VESK3.ANS", "a screen"}, {"VESK3.CFG", "a config"}});
        // mtools copies no folders out of the image: mdir finds it there.
        if (onFloppyImage)
            Shell("mdir -i fd.img '::GLENT$50.TMP' > /dev/null");
        else
            left.insert({"GLENT$50.TMP", kFolder});
        EXPECT_EQ(Collection(onFloppyImage), left) << where;
    }
}

TEST_F(DosBoxTest, TextTakesTheAttributeUnderTheCursorWithoutBlinkAndScrollsInIt)
{
    // Blinking yellow on blue over the whole screen, the cursor on the last
    // row: each of the program's lines scrolls the screen by one.
    std::string colour = "\x1b[0;5;1;33;44m\x1b[2J";
    std::string down;
    for (int i = 0; i < 23; ++i)
        down += "echo.\r\n";
    Put("vesk.cfg", "5");
    DosRun run = RunGlent(false, "echo " + colour + "\r\n" + down);
    ScreenLines expected = Visible(Joined({CountBlock(5), SummaryBlock(0)}));
    ScreenLines bottom(run.Rows.end() - static_cast<long>(expected.size()) - 1, run.Rows.end() - 1);
    EXPECT_EQ(bottom, expected);
    // Written text and scrolled-in rows alike: 1Eh, the blink bit cleared.
    std::string count = run.Attributes[24 - expected.size() + 1];
    EXPECT_EQ(count.substr(0, 2), "1E");
    std::string scrolledIn;
    for (int column = 0; column < 80; ++column)
        scrolledIn += "1E";
    EXPECT_EQ(run.Attributes[24], scrolledIn);
    EXPECT_EQ(run.Attributes[0].substr(0, 2), "9E");
}

TEST_F(DosBoxTest, BreakTakesEffectAtTheNextLineOnly)
{
    struct Case {
        const char* Launch;
        const char* What;
        bool Installed;
    };
    // 56h is rename, 3Fh read: the second rename is the first pair's
    // companion, the first read is the count file's, before any line.
    for (const Case& c : {Case{"B 56 2", "Ctrl-Break between the renames of a pair", true},
                          Case{"C 56 1", "Ctrl-C before the first rename", true},
                          Case{"B 3F 1", "Ctrl-Break before the count is read", false}}) {
        collection_.clear();
        for (const auto& entry : fs::directory_iterator(root_ / "c"))
            fs::remove(entry.path());
        Put("vesk.cfg", "7");
        Put("a.an-", "a screen");
        Put("a.cf-", "a config");
        Put("b.an-", "b screen");
        Put("b.cf-", "b config");
        DosRun run = RunGlent(false, "", {}, std::string("d:\\break.exe ") + c.Launch + " d:\\glent.exe");
        EXPECT_EQ(run.ExitCode, "255") << c.What;
        ExpectScreen(run, c.Installed ? Joined({CountBlock(7), {"^C"}}) : ScreenLines{"^C"}, c.What);
        Files installed = {{"VESK.CFG", "9"},
                           {"VESK8.ANS", "a screen"},
                           {"VESK8.CFG", "a config"},
                           {"VESK9.ANS", "b screen"},
                           {"VESK9.CFG", "b config"}};
        Files untouched = {{"vesk.cfg", "7"},
                           {"a.an-", "a screen"},
                           {"a.cf-", "a config"},
                           {"b.an-", "b screen"},
                           {"b.cf-", "b config"}};
        EXPECT_EQ(Collection(), c.Installed ? installed : untouched) << c.What;
    }
}

// Records glent did not write, planted beside a delivered pair X and a
// count of 5, each in a collection of its own (K01, K02, ...) beside
// C:\OUTSIDE: paths out of the collection, devices, wild cards, control
// bytes, names no search for screen files gives, numbers as glent never
// writes them, and a GLENT.JNL that is a folder. Each is refused whole
// before anything changes, with VESK6.ANS (the number the record's next
// pair would get) there or not, and with the outside companion there
// (the parameter) or not.
struct PlantedRecord {
    const char* What;
    std::string Content;  // kFolder: GLENT.JNL is a folder
};

std::vector<PlantedRecord> PlantedRecords()
{
    const std::string first = "GLENT record of a run in progress\r\n";
    const std::string count = first + "count 5\r\n";
    auto named = [&count](const std::string& name) {
        return count + std::to_string(name.size()) + " " + name + "\r\nend\r\n";
    };
    return {
        {"a path up and out", named("..\\OUTSIDE\\X.AN-")},
        {"a path from the root", named("C:\\OUTSIDE\\X.AN-")},
        {"a drive", named("C:X.AN-")},
        {"AUX", named("AUX.AN-")},
        {"NUL", named("NUL.AN-")},
        {"COM1", named("COM1.AN-")},
        {"a star", named("*.AN-")},
        {"a question mark", named("?.AN-")},
        {"a control byte", named("X\x01.AN-")},
        {"our passing file", named("GLENT$00.TMP")},
        {"the count file", named("VESK.CFG")},
        {"a name DOS would cut", named("LONGNAME1.AN-")},
        {"a count with a leading zero", first + "count 05\r\n5 X.AN-\r\nend\r\n"},
        {"a length with a leading zero", count + "05 X.AN-\r\nend\r\n"},
        {"count -0", first + "count -0\r\n5 X.AN-\r\nend\r\n"},
        {"no entries", count + "end\r\n"},
        {"a length that takes in the CR", count + "6 X.AN-\r\r\nend\r\n"},
        {"a folder", kFolder},
    };
}

class DosBoxPlantedRecordTest : public DosBoxTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DosBoxPlantedRecordTest, ChangesNothingInsideOrOutside)
{
    bool outsideCompanion = GetParam();
    PutFolder("OUTSIDE");
    if (outsideCompanion)
        Put("OUTSIDE/X.CF-", "outside config");
    const std::vector<PlantedRecord> records = PlantedRecords();
    std::vector<Step> steps;
    std::vector<std::string> what;
    for (const PlantedRecord& record : records) {
        for (bool nextNumberTaken : {false, true}) {
            std::string folder = "K" + StepNumber(steps.size() + 1);
            PutFolder(folder);
            Put(folder + "/VESK.CFG", "5");
            Put(folder + "/X.AN-", "x screen");
            Put(folder + "/X.CF-", "x config");
            if (nextNumberTaken)
                Put(folder + "/VESK6.ANS", "six screen");
            if (record.Content == kFolder)
                PutFolder(folder + "/GLENT.JNL");
            else
                Put(folder + "/GLENT.JNL", record.Content);
            steps.push_back(Step{folder, "d:\\glent.exe", ""});
            what.push_back(std::string(record.What) + (nextNumberTaken ? ", VESK6.ANS there" : ""));
        }
    }
    std::vector<DosRun> runs = RunSteps(steps);
    for (size_t i = 0; i < steps.size(); ++i) {
        ExpectScreen(runs[i], UnreadableRecord(106), what[i]);
        EXPECT_EQ(runs[i].ExitCode, "0") << what[i];
        EXPECT_EQ(Collection(false, steps[i].Folder), Planted(steps[i].Folder)) << what[i];
    }
    EXPECT_EQ(Collection(false, "OUTSIDE"), Planted("OUTSIDE"));
}

INSTANTIATE_TEST_SUITE_P(Records, DosBoxPlantedRecordTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& companion) {
                             return companion.param ? "OutsideCompanionThere" : "NoOutsideCompanion";
                         });

// Every file call of the DOS backend that takes a name, given names that
// are not plain names of the current directory (PROBE.EXE, one line of
// statuses per name): each refuses with 3 before the name reaches DOS,
// where DOS itself would have reached outside, opened a device, cut a
// long name or made a file of a wild card. The search takes the wild
// cards. Plain names that only look like the others reach DOS.
TEST_F(DosBoxTest, BackendRefusesEveryNameThatIsNotPlain)
{
    // lookup, open, check-replace, search, delete, rename from, rename to,
    // create-new, replace, finish-replace
    const std::string refused = "3 3 3 3 3 3 3 3 3 3";
    const std::string searched = "3 3 3 0 3 3 3 3 3 3";
    const std::string reachesDos = "2 2 0 18 2 2 2 0 2 0";
    const std::vector<std::pair<std::string, std::string>> names = {
        {"..\\OUTSIDE\\X.AN-", refused},
        {"C:\\OUTSIDE\\X.AN-", refused},
        {"\\OUTSIDE\\X.AN-", refused},
        {"..\\PROBE\\X.AN-", refused},
        {"C:X.AN-", refused},
        {"D:GLENT.EXE", refused},
        {"OUTSIDE/X.AN-", refused},
        {".", refused},
        {"..", refused},
        {"", refused},
        {"AUX", refused},
        {"aux.an-", refused},
        {"CON", refused},
        {"NUL.AN-", refused},
        {"PRN.TXT", refused},
        {"COM1.AN-", refused},
        {"LPT9", refused},
        {"X\x01.AN-", refused},
        {"LONGNAME1.AN-", refused},
        {"X.AN-X", refused},
        {"A.B.AN-", refused},
        {"*.AN-", searched},
        {"?.AN-", searched},
        {"NEW.AN-", reachesDos},
        {"CONS.AN-", reachesDos},
        {"COM0.AN-", reachesDos},
    };
    PutFolder("OUTSIDE");
    Put("OUTSIDE/X.AN-", "outside screen");
    PutFolder("PROBE");
    Put("PROBE/X.AN-", "x screen");
    Put("PROBE/LONGNAME.AN-", "long screen");
    std::string list;
    for (const auto& [name, statuses] : names)
        list += name + "\r\n";
    Put("PROBE/NAMES.TXT", list);
    RunSteps({Step{"PROBE", "d:\\probe.exe", ""}});

    Files probe = Collection(false, "PROBE");
    std::istringstream report(probe["PROBE.TXT"]);
    for (const auto& [name, statuses] : names) {
        std::string line;
        std::getline(report, line);
        EXPECT_EQ(TrimRight(line), statuses) << name;
    }
    probe.erase("PROBE.TXT");
    EXPECT_EQ(probe, Planted("PROBE"));
    EXPECT_EQ(Collection(false, "OUTSIDE"), Planted("OUTSIDE"));
}

// A run cut off at one DOS call (the break launcher's mode K: the call never
// happens, the program ends there), then an ordinary run, on a FAT floppy.
// The cut run's lock, and what its count save left, go with the next run.
struct CutRun {
    const char* Cut;       // function and count, as the launcher takes them
    const char* Where;
    bool WithPairs;
    int CountShownAfter;   // by the run that finishes the cut one
};

void PrintTo(const CutRun& cut, std::ostream* out) { *out << cut.Where; }

class DosBoxCutTest : public DosBoxTest, public ::testing::WithParamInterface<CutRun> {};

// 40h write, 56h rename, 41h delete. With two pairs: the lock is written
// (write 1), the record is written whole, then the pass renames four
// times; the count goes to GLENT$00.TMP, VESK.CFG steps aside as
// GLENT$00.OLD (rename 5), the new file takes its name (rename 6), the old
// one is deleted (delete 1); then the record moves aside to a passing name
// (rename 7) and is deleted there (delete 2). A cut before the lock is
// written makes the next run wait two minutes: it is among the locks of
// LockOfAnotherMachineOrSystemIsWaitedForAndGivenUpAfterTwoMinutes.
const CutRun kCutRuns[] = {
    {"40 2", "before the record is written", true, 7},
    {"56 2", "between the renames of a pair", true, 8},
    {"56 5", "before the old count file steps aside", true, 9},
    {"56 6", "with the old count file aside and the new one not yet in its place", true, 9},
    {"41 1", "before the old count file is deleted", true, 9},
    {"56 7", "before the record is moved aside", true, 9},
    {"41 2", "with the record moved aside, before it is deleted", true, 9},
    // Without pairs there is no record; the old count file is left aside.
    {"56 2", "between the steps of a count save without pairs", false, 7},
};

TEST_P(DosBoxCutTest, TheNextRunFinishesACutRun)
{
    const CutRun& cut = GetParam();
    Put("vesk.cfg", "7");
    if (cut.WithPairs) {
        Put("a.an-", "a screen");
        Put("a.cf-", "a config");
        Put("b.an-", "b screen");
        Put("b.cf-", "b config");
    }
    DosRun run = RunGlent(true, std::string("d:\\break.exe K ") + cut.Cut + " d:\\glent.exe\r\ncls\r\n");
    EXPECT_EQ(run.ExitCode, "0") << cut.Where;
    int added = cut.WithPairs ? 9 - cut.CountShownAfter : 0;
    ExpectScreen(run, Joined({CountBlock(cut.CountShownAfter), SummaryBlock(added)}), cut.Where);
    Files collection = {{"VESK.CFG", cut.WithPairs ? "9" : "7"}};
    if (cut.WithPairs) {
        collection.insert({{"VESK8.ANS", "a screen"},
                           {"VESK8.CFG", "a config"},
                           {"VESK9.ANS", "b screen"},
                           {"VESK9.CFG", "b config"}});
    }
    EXPECT_EQ(Collection(true), collection) << cut.Where;
}

// "between the renames of a pair" is named BetweenTheRenamesOfAPair.
std::string CutName(const ::testing::TestParamInfo<CutRun>& info) { return TestNameOfWords(info.param.Where); }

INSTANTIATE_TEST_SUITE_P(Cuts, DosBoxCutTest, ::testing::ValuesIn(kCutRuns), CutName);

}  // namespace

namespace {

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

// A collection of count 7 and one pair, beside a lock (where one is given)
// planted before DOSBox starts. (A lock the host makes later is found all
// the same, as DOSBox opens an upper-case name it has not listed; only its
// searches miss what the host made after it read the folder.)
void PutCollectionWithLock(DosBoxMachine& machine, const std::string& folder, const std::string& lock)
{
    std::string prefix = folder.empty() ? "" : folder + "/";
    if (!folder.empty())
        machine.PutFolder(folder);
    machine.Put(prefix + "VESK.CFG", "7");
    machine.Put(prefix + "A.AN-", "a screen");
    machine.Put(prefix + "A.CF-", "a config");
    if (!lock.empty())
        machine.Put(prefix + "GLENT.LCK", lock);
}

const Files kInstalledOne = {{"VESK.CFG", "8"}, {"VESK8.ANS", "a screen"}, {"VESK8.CFG", "a config"}};

}  // namespace

TEST_F(DosBoxTest, LockOfThisMachineIsStaleRemovedAndTheRunGoesOn)
{
    // DOSBox has no network name: its locks name no machine, and only one
    // program runs at a time, so such a lock was left by a run that ended.
    struct Case {
        const char* What;
        std::string Lock;
    };
    const Case cases[] = {
        {"as a DOS run writes it", LockOf("DOS", "", "", "", 0)},
        {"with progress shown", LockOf("DOS", "", "", "", 1234)},
        {"naming a process", LockOf("DOS", "", "", "1 2", 5)},
    };
    for (bool onFloppyImage : {false, true}) {
        StartOver();
        std::vector<Step> steps;
        for (const Case& c : cases) {
            std::string folder = "L" + StepNumber(steps.size());
            PutCollectionWithLock(*this, folder, c.Lock);
            steps.push_back(Step{folder, "d:\\glent.exe", ""});
        }
        std::vector<DosRun> runs = RunSteps(steps, onFloppyImage);
        for (size_t i = 0; i < std::size(cases); ++i) {
            std::string what = std::string(cases[i].What) + (onFloppyImage ? ", FAT image" : ", mounted folder");
            ExpectScreen(runs[i], Joined({CountBlock(7), SummaryBlock(1)}), what);
            EXPECT_EQ(runs[i].ExitCode, "0") << what;
            EXPECT_EQ(Collection(onFloppyImage, steps[i].Folder), kInstalledOne) << what;
        }
    }
}

TEST_F(DosBoxTest, BreakWhileWaitingEndsTheRunAndChangesNothing)
{
    // 3Dh is open: each look at the lock opens it, the first before the
    // waiting line is shown. Mode B raises Ctrl-Break, mode C puts Ctrl-C in
    // the keyboard buffer; the wait sees either in its pause.
    struct Case {
        const char* Launch;
        const char* What;
        bool WaitingShown;
    };
    const Case cases[] = {
        {"B 3D 1", "Ctrl-Break before the first look", false},
        {"B 3D 3", "Ctrl-Break at the third look", true},
        {"C 3D 3", "Ctrl-C at the third look", true},
    };
    std::vector<Step> steps;
    for (const Case& c : cases) {
        std::string folder = "W" + StepNumber(steps.size());
        PutCollectionWithLock(*this, folder, kLinuxLock);
        steps.push_back(Step{folder, std::string("d:\\break.exe ") + c.Launch + " d:\\glent.exe", ""});
    }
    std::vector<DosRun> runs = RunSteps(steps);
    for (size_t i = 0; i < std::size(cases); ++i) {
        ScreenLines shown = cases[i].WaitingShown ? Joined({WaitingFor("node-a (Linux)"), {"^C"}}) : ScreenLines{"^C"};
        ExpectScreen(runs[i], shown, cases[i].What);
        EXPECT_EQ(runs[i].ExitCode, "255") << cases[i].What;
        EXPECT_EQ(Collection(false, steps[i].Folder), Planted(steps[i].Folder)) << cases[i].What;
    }
}

// Each of these waits two minutes of DOSBox's clock, so each has a DOSBox of
// its own and all wait at once.
TEST_F(DosBoxTest, LockOfAnotherMachineOrSystemIsWaitedForAndGivenUpAfterTwoMinutes)
{
    struct Case {
        const char* What;
        std::string Lock;      // planted; empty: none, the cut run makes it
        std::string Holder;    // as the lines name it; empty: unreadable
        const char* CutFirst;  // a run cut off at this call comes first
    };
    const Case cases[] = {
        {"a Linux machine", kLinuxLock, "node-a (Linux)", nullptr},
        {"a Windows machine", LockOf("Windows", "COLLECTION-MACH", "", "32 133497000000000000", 7),
         "COLLECTION-MACH (Windows)", nullptr},
        {"a DOS machine with a network name", LockOf("DOS", "OFFICE", "", "", 1), "OFFICE (DOS)", nullptr},
        {"a name with escaped bytes", LockOf("Linux", "n%C3%B8de a", "x 1", "9 9", 0), "n%C3%B8de a (Linux)",
         nullptr},
        {"a lock cut short", kLinuxLock.substr(0, 60), "", nullptr},
        {"the lock of a run cut before it was written", "", "", "40 1"},
    };
    std::vector<DosBoxMachine> machines(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        machines[i].Open();
        machines[i].Cycles = "fixed 3000";
        PutCollectionWithLock(machines[i], "", c.Lock);
        std::vector<Step> steps;
        if (c.CutFirst != nullptr)
            steps.push_back(Step{"", std::string("d:\\break.exe K ") + c.CutFirst + " d:\\glent.exe", ""});
        steps.push_back(Step{"", "d:\\glent.exe", ""});
        machines[i].Start(steps, false, {}, 200);
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        std::vector<DosRun> runs = machines[i].Finish();
        ScreenLines shown = c.Holder.empty() ? Joined({WaitingForUnreadableLock(), GaveUpOnUnreadableLock()})
                                             : Joined({WaitingFor(c.Holder), GaveUpOn(c.Holder)});
        ExpectScreen(runs.back(), shown, c.What);
        EXPECT_EQ(runs.back().ExitCode, "0") << c.What;
        Files planted = machines[i].Planted("");
        if (c.CutFirst != nullptr)
            planted["GLENT.LCK"] = "";
        EXPECT_EQ(machines[i].Collection(), planted) << c.What;
    }
    for (DosBoxMachine& machine : machines)
        machine.Close();
}

namespace {

// The Linux program in a folder, its lines going to a file; environment
// is NAME=value settings added to ours.
pid_t StartLinuxRun(const fs::path& folder, const fs::path& screen, const std::vector<std::string>& environment = {})
{
    pid_t run = fork();
    if (run == 0) {
        for (const std::string& setting : environment)
            putenv(const_cast<char*>(setting.c_str()));
        int out = open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || chdir(folder.c_str()) != 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
            _exit(126);
        execl(GLENT_PROGRAM, "glent", static_cast<char*>(nullptr));
        _exit(127);
    }
    return run;
}

int ExitCodeOf(pid_t run)
{
    int status = 0;
    waitpid(run, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ScreenLines LinesOf(const std::string& text)
{
    ScreenLines screen;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        screen.push_back(line);
    return screen;
}

// Waits until the file is there, for at most 30 seconds.
bool Appears(const fs::path& file)
{
    for (int tries = 0; tries < 6000; ++tries) {
        if (fs::exists(file))
            return true;
        usleep(5000);
    }
    return false;
}

// Pairs pNNN.an- and pNNN.cf-, and the prompts they become from number
// 8 on, in name order.
void PutNumberedPairs(const fs::path& folder, int pairs, Files& installed)
{
    for (int i = 0; i < pairs; ++i) {
        std::string base = "p" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i);
        Write(folder / (base + ".an-"), "screen " + base);
        Write(folder / (base + ".cf-"), "config " + base);
        installed["VESK" + std::to_string(8 + i) + ".ANS"] = "screen " + base;
        installed["VESK" + std::to_string(8 + i) + ".CFG"] = "config " + base;
    }
}

}  // namespace

// GLENT.EXE in DOSBox installs a few hundred pairs in a host folder; the
// Linux program, started there once GLENT.LCK has appeared, waits for it
// and goes on when it is done: every pair is installed once.
TEST_F(DosBoxTest, LinuxRunWaitsForGlentExeOnTheSameFolderAndGoesOnAfter)
{
    constexpr int kPairs = 400;
    fs::path collection = root_ / "c";
    Write(collection / "vesk.cfg", "7");
    Files installed = {{"VESK.CFG", std::to_string(7 + kPairs)}};
    PutNumberedPairs(collection, kPairs, installed);
    Start({Step{"", "d:\\glent.exe", ""}});
    bool lockSeen = Appears(collection / "GLENT.LCK");
    pid_t linuxRun = lockSeen ? StartLinuxRun(collection, root_ / "linux.txt") : -1;
    std::vector<DosRun> runs = Finish();
    ASSERT_TRUE(lockSeen) << "GLENT.EXE made no GLENT.LCK";
    EXPECT_EQ(ExitCodeOf(linuxRun), 0);

    ExpectScreen(runs[0], Joined({CountBlock(7), SummaryBlock(kPairs)}));
    EXPECT_EQ(runs[0].ExitCode, "0");
    EXPECT_EQ(LinesOf(Read(root_ / "linux.txt")),
              Joined({WaitingFor("an unnamed machine (DOS)"), CountBlock(7 + kPairs), SummaryBlock(0)}));
    EXPECT_EQ(Collection(), installed);
}

// The other way round: the Linux program takes the folder while GLENT.EXE
// is about to start in DOSBox, which has read the folder already. It is
// stopped (SIGSTOP) as soon as it has written its lock, and let go once
// GLENT.EXE has had time to look at the lock. GLENT.EXE waits, then goes
// on and finds every pair installed (DOSBox skips the entries of its
// folder that the host renamed meanwhile).
TEST_F(DosBoxTest, GlentExeWaitsForTheLinuxRunOnTheSameFolderAndGoesOnAfter)
{
    constexpr int kPairs = 1000;
    fs::path collection = root_ / "c";
    Write(collection / "vesk.cfg", "7");
    Files installed = {{"VESK.CFG", std::to_string(7 + kPairs)}};
    PutNumberedPairs(collection, kPairs, installed);
    // DOSBox lists the folder, says so, and starts GLENT.EXE once the lock is there.
    Start({Step{"", "d:\\glent.exe",
                "dir > nul\r\necho listed > d:\\LISTED.TXT\r\nd:\\waitfor.exe GLENT.LCK\r\n"
                "echo seen > d:\\SEEN.TXT\r\n"}});
    int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, collection.c_str(), IN_CLOSE_WRITE), 0);
    pid_t linuxRun = -1;
    bool lockWritten = false;
    if (Appears(root_ / "d" / "LISTED.TXT")) {
        linuxRun = StartLinuxRun(collection, root_ / "linux.txt");
        while (!lockWritten) {
            pollfd ready = {watch, POLLIN, 0};
            if (poll(&ready, 1, 30000) != 1)
                break;
            alignas(inotify_event) char events[4096];
            ssize_t length = read(watch, events, sizeof events);
            for (ssize_t at = 0; at < length;) {
                const inotify_event* event = reinterpret_cast<const inotify_event*>(events + at);
                lockWritten = lockWritten || (event->len > 0 && std::string(event->name) == "GLENT.LCK");
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        kill(linuxRun, SIGSTOP);
    }
    close(watch);
    if (!lockWritten) {
        if (linuxRun > 0) {
            kill(linuxRun, SIGCONT);
            ExitCodeOf(linuxRun);
        }
        Finish();
        FAIL() << "the Linux program wrote no GLENT.LCK while DOSBox ran";
    }
    // The holder as its lock names it.
    std::string lock = Read(collection / "GLENT.LCK");
    size_t at = lock.find("\r\nmachine ") + 10;
    std::string machine = lock.substr(at, lock.find('\r', at) - at);

    // GLENT.EXE looks at the lock at once, and again every half second.
    if (Appears(root_ / "d" / "SEEN.TXT"))
        usleep(1500000);
    kill(linuxRun, SIGCONT);
    std::vector<DosRun> runs = Finish();
    EXPECT_EQ(ExitCodeOf(linuxRun), 0);

    ExpectScreen(runs[0], Joined({WaitingFor(machine + " (Linux)"), CountBlock(7 + kPairs), SummaryBlock(0)}));
    EXPECT_EQ(runs[0].ExitCode, "0");
    EXPECT_EQ(LinesOf(Read(root_ / "linux.txt")), Joined({CountBlock(7), SummaryBlock(kPairs)}));
    // The Linux program names the prompts in lower case, GLENT.EXE the count file in upper case.
    Files left;
    for (const auto& [name, content] : Collection()) {
        std::string upper = name;
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        left[upper] = content;
    }
    EXPECT_EQ(left, installed);
}
