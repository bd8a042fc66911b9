// GLENT.EXE in DOSBox: each test lays out a collection, runs the program
// at the DOS prompt with its output redirected, and reads back the screen
// (through our SCREEN.EXE), the exit code (through IF ERRORLEVEL) and the
// files. A mounted host folder lists entries in name order from a snapshot
// and gives new names in upper case; a FAT floppy image (made with mtools)
// behaves like DOS's own disks, so order-sensitive cases run on one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../screen_blocks.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;
using Names = std::vector<std::string>;

const char kInstallHint[] = "DOSBox tests skipped: apt-get install dosbox mtools";

bool CommandExists(const std::string& command)
{
    return system(("command -v " + command + " > /dev/null 2>&1").c_str()) == 0;
}

std::string Read(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

void Write(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

std::string TrimRight(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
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

class DosBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CommandExists("dosbox") || !CommandExists("mformat"))
            GTEST_SKIP() << kInstallHint;
        char pattern[] = "/tmp/glent-dosbox-XXXXXX";
        root_ = mkdtemp(pattern);
        fs::create_directory(root_ / "c");
        fs::create_directory(root_ / "d");
        fs::copy_file(GLENT_EXE, root_ / "d" / "GLENT.EXE");
        fs::copy_file(SCREEN_EXE, root_ / "d" / "SCREEN.EXE");
        fs::copy_file(BREAK_EXE, root_ / "d" / "BREAK.EXE");
    }
    void TearDown() override
    {
        if (!root_.empty())
            fs::remove_all(root_);
    }

    // Files of the collection, in the order they are made: on a FAT image
    // that is their directory order.
    void Put(const std::string& name, const std::string& content) { collection_.emplace_back(name, content); }

    // Runs GLENT.EXE in the collection, through the command given. beforeRun
    // is batch text run first, on a cleared screen.
    DosRun RunGlent(bool onFloppyImage = false, const std::string& beforeRun = "", const Names& readOnly = {},
                    const std::string& command = "d:\\glent.exe")
    {
        fs::path collection = root_ / "c";
        for (const char* result : {"SCREEN.TXT", "EXIT.TXT", "STDOUT.TXT"})
            fs::remove(root_ / "d" / result);
        for (const auto& [name, content] : collection_)
            Write(collection / name, content);
        if (onFloppyImage)
            MakeFloppy(readOnly);
        std::string batch = "@echo off\r\nc:\r\ncls\r\n" + beforeRun +
                            command + " > d:\\stdout.txt\r\n"
                            "if errorlevel 1 goto notzero\r\necho 0 > d:\\exit.txt\r\ngoto done\r\n"
                            ":notzero\r\nif errorlevel 255 goto e255\r\necho other > d:\\exit.txt\r\ngoto done\r\n"
                            ":e255\r\necho 255 > d:\\exit.txt\r\n"
                            ":done\r\nd:\r\nd:\\screen.exe\r\nexit\r\n";
        Write(root_ / "d" / "RUN.BAT", batch);
        std::string mountC = onFloppyImage ? "imgmount c " + (root_ / "fd.img").string() + " -t floppy"
                                           : "mount c " + collection.string();
        Write(root_ / "dosbox.conf", "[sdl]\nfullscreen=false\n[dosbox]\nmemsize=4\n[cpu]\ncycles=max\n"
                                     "[autoexec]\n" +
                                         mountC + "\nmount d " + (root_ / "d").string() + "\nd:\\run.bat\n");
        std::string dosbox = "cd " + Quoted(root_) + " && HOME=" + Quoted(root_) +
                              " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 dosbox -conf " +
                              Quoted(root_ / "dosbox.conf") + " > dosbox.log 2>&1";
        int status = system(dosbox.c_str());
        EXPECT_EQ(WEXITSTATUS(status), 0) << "DOSBox did not finish: " << Read(root_ / "dosbox.log");

        DosRun run;
        std::istringstream dump(Read(root_ / "d" / "SCREEN.TXT"));
        std::string line;
        std::getline(dump, line);
        sscanf(line.c_str(), "CURSOR %d", &run.CursorRow);
        for (int row = 0; row < 25 && std::getline(dump, line); ++row)
            run.Rows.push_back(TrimRight(line));
        for (int row = 0; row < 25 && std::getline(dump, line); ++row)
            run.Attributes.push_back(TrimRight(line));
        run.ExitCode = TrimRight(Read(root_ / "d" / "EXIT.TXT"));
        run.StandardOutput = Read(root_ / "d" / "STDOUT.TXT");
        return run;
    }

    // The collection afterwards: names as the disk holds them, and contents.
    Files Collection(bool onFloppyImage = false)
    {
        fs::path from = root_ / "c";
        if (onFloppyImage) {
            from = root_ / "out";
            fs::create_directory(from);
            Shell("mcopy -n -i fd.img '::*' out/");
        }
        Files files;
        for (const auto& entry : fs::directory_iterator(from)) {
            std::string name = entry.path().filename().string();
            // mtools shows a DOS name in lower case; DOS holds it in upper case.
            if (onFloppyImage)
                std::transform(name.begin(), name.end(), name.begin(), ::toupper);
            files[name] = Read(entry.path());
        }
        return files;
    }

    void MakeFloppy(const Names& readOnly)
    {
        Shell("mformat -C -f 1440 -i fd.img ::");
        for (const auto& [name, content] : collection_)
            Shell("mcopy -i fd.img " + Quoted(root_ / "c" / name) + " '::" + name + "'");
        for (const std::string& name : readOnly)
            Shell("mattrib -i fd.img +r '::" + name + "'");
    }

    void Shell(const std::string& command)
    {
        std::string full = "cd " + Quoted(root_) + " && MTOOLS_NO_VFAT=1 " + command;
        ASSERT_EQ(system(full.c_str()), 0) << full;
    }

    fs::path root_;
    std::vector<std::pair<std::string, std::string>> collection_;
};

ScreenLines ScreenOf(const DosRun& run, size_t lines)
{
    return ScreenLines(run.Rows.begin(), run.Rows.begin() + static_cast<long>(std::min(lines, run.Rows.size())));
}

TEST_F(DosBoxTest, NormalRunInstallsThePairsAndWritesOnlyToTheScreen)
{
    Put("vesk.cfg", "7\r\n");
    Put("storm.an-", "storm screen");
    Put("storm.cf-", "storm config");
    Put("breeze.an-", "breeze screen");
    Put("breeze.cf-", "breeze config");
    DosRun run = RunGlent();
    ScreenLines expected = Visible(Joined({CountBlock(7), SummaryBlock(2)}));
    EXPECT_EQ(ScreenOf(run, expected.size() + 1), Joined({expected, {""}}));
    EXPECT_EQ(run.CursorRow, static_cast<int>(expected.size()));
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
    ScreenLines expected = Visible(PlacementNotice());
    EXPECT_EQ(ScreenOf(run, expected.size() + 1), Joined({expected, {""}}));
    EXPECT_EQ(run.ExitCode, "0");
    EXPECT_EQ(Collection(), (Files{{"a.an-", "a"}, {"a.cf-", "b"}}));
}

TEST_F(DosBoxTest, PairWithoutCompanionStopsTheRunWithTheCountOfWhatIsInstalled)
{
    Put("vesk.cfg", "7");
    Put("a.an-", "a screen");
    Put("a.cf-", "a config");
    Put("b.an-", "b screen");
    Put("c.an-", "c screen");
    Put("c.cf-", "c config");
    DosRun run = RunGlent();
    ScreenLines expected = Visible(Joined({CountBlock(7), FailureBlock(2)}));
    EXPECT_EQ(ScreenOf(run, expected.size() + 1), Joined({expected, {""}}));
    EXPECT_EQ(run.ExitCode, "0");
    EXPECT_EQ(Collection(), (Files{{"VESK.CFG", "8"},
                                   {"VESK8.ANS", "a screen"},
                                   {"VESK8.CFG", "a config"},
                                   {"B.AN-", "b screen"},
                                   {"c.an-", "c screen"},
                                   {"c.cf-", "c config"}}));
}

TEST_F(DosBoxTest, UnreadableCountChangesNothing)
{
    Put("vesk.cfg", "12abc");
    Put("a.an-", "a");
    Put("a.cf-", "b");
    DosRun run = RunGlent();
    ScreenLines expected = Visible(UnreadableCount(106));
    EXPECT_EQ(ScreenOf(run, expected.size() + 1), Joined({expected, {""}}));
    EXPECT_EQ(Collection(), (Files{{"vesk.cfg", "12abc"}, {"a.an-", "a"}, {"a.cf-", "b"}}));
}

TEST_F(DosBoxTest, TakenNamesAreNeverReplaced)
{
    Put("vesk.cfg", "7");
    Put("VESK8.CFG", "old config");
    Put("a.an-", "a screen");
    Put("a.cf-", "a config");
    Put("b.an-", "b screen");
    Put("b.cf-", "b config");
    DosRun run = RunGlent();
    ScreenLines expected = Visible(Joined({CountBlock(7), SummaryBlock(0)}));
    EXPECT_EQ(ScreenOf(run, expected.size()), expected);
    Files files = Collection();
    EXPECT_EQ(files["VESK8.CFG"], "old config");
    EXPECT_EQ(files["VESK.CFG"], "7");
    EXPECT_EQ(files.size(), 6u);
}

TEST_F(DosBoxTest, FloppyNumbersInDirectoryOrder)
{
    Put("vesk.cfg", "3");
    for (const char* base : {"zulu", "alpha", "mike"}) {
        Put(std::string(base) + ".an-", std::string(base) + " screen");
        Put(std::string(base) + ".cf-", std::string(base) + " config");
    }
    DosRun run = RunGlent(true);
    ScreenLines expected = Visible(Joined({CountBlock(3), SummaryBlock(3)}));
    EXPECT_EQ(ScreenOf(run, expected.size() + 1), Joined({expected, {""}}));
    EXPECT_EQ(run.ExitCode, "0");
    EXPECT_EQ(Collection(true), (Files{{"VESK.CFG", "6"},
                                       {"VESK4.ANS", "zulu screen"},
                                       {"VESK4.CFG", "zulu config"},
                                       {"VESK5.ANS", "alpha screen"},
                                       {"VESK5.CFG", "alpha config"},
                                       {"VESK6.ANS", "mike screen"},
                                       {"VESK6.CFG", "mike config"}}));
}

TEST_F(DosBoxTest, FloppyReadOnlyCountStopsTheRunBeforeAnyRename)
{
    Put("vesk.cfg", "3");
    Put("alpha.an-", "alpha screen");
    Put("alpha.cf-", "alpha config");
    DosRun run = RunGlent(true, "", {"vesk.cfg"});
    ScreenLines expected = Visible(ReadOnlyCount());
    EXPECT_EQ(ScreenOf(run, expected.size() + 1), Joined({expected, {""}}));
    EXPECT_EQ(run.ExitCode, "0");
    EXPECT_EQ(Collection(true),
              (Files{{"VESK.CFG", "3"}, {"ALPHA.AN-", "alpha screen"}, {"ALPHA.CF-", "alpha config"}}));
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

TEST_F(DosBoxTest, FilesLeftByAnInterruptedSaveAreNeitherInTheWayNorTouched)
{
    Put("vesk.cfg", "2");
    Put("GLENT$00.TMP", "3");
    Put("GLENT$00.OLD", "1");
    Put("a.an-", "a screen");
    Put("a.cf-", "a config");
    DosRun run = RunGlent(true);
    EXPECT_EQ(run.ExitCode, "0");
    ScreenLines expected = Visible(Joined({CountBlock(2), SummaryBlock(1)}));
    EXPECT_EQ(ScreenOf(run, expected.size() + 1), Joined({expected, {""}}));
    EXPECT_EQ(Collection(true), (Files{{"VESK.CFG", "3"},
                                       {"GLENT$00.TMP", "3"},
                                       {"GLENT$00.OLD", "1"},
                                       {"VESK3.ANS", "a screen"},
                                       {"VESK3.CFG", "a config"}}));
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
        ScreenLines expected = c.Installed ? Joined({CountBlock(7), {"^C"}}) : ScreenLines{"^C"};
        EXPECT_EQ(ScreenOf(run, expected.size() + 1), Joined({Visible(expected), {""}})) << c.What;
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

// A run cut off at one DOS call (the break launcher's mode K: the call never
// happens, the program ends there), then an ordinary run, on a FAT floppy.
struct CutRun {
    const char* Cut;       // function and count, as the launcher takes them
    const char* Where;
    bool WithPairs;
    int CountShownAfter;   // by the run that finishes the cut one
    Files Left;            // besides the collection itself
};

void PrintTo(const CutRun& cut, std::ostream* out) { *out << cut.Where; }

class DosBoxCutTest : public DosBoxTest, public ::testing::WithParamInterface<CutRun> {};

// 40h write, 56h rename, 41h delete. With two pairs: the record is written
// whole, then the pass renames four times; the count goes to GLENT$00.TMP,
// VESK.CFG steps aside as GLENT$00.OLD (rename 5), the new file takes its
// name (rename 6), the old one is deleted (delete 1), then the record (delete 2).
const CutRun kCutRuns[] = {
    {"40 1", "before the record is written", true, 7, {}},
    {"56 2", "between the renames of a pair", true, 8, {}},
    {"56 5", "before the old count file steps aside", true, 9, {}},
    {"56 6", "with the old count file aside and the new one not yet in its place", true, 9, {}},
    {"41 1", "before the old count file is deleted", true, 9, {}},
    {"41 2", "before the record is removed", true, 9, {}},
    // Without pairs there is no record; the old count file stays aside.
    {"56 2", "between the steps of a count save without pairs", false, 7, {{"GLENT$00.OLD", "7"}}},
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
    ScreenLines expected = Visible(Joined({CountBlock(cut.CountShownAfter), SummaryBlock(added)}));
    EXPECT_EQ(ScreenOf(run, expected.size() + 1), Joined({expected, {""}})) << cut.Where;
    Files collection = {{"VESK.CFG", cut.WithPairs ? "9" : "7"}};
    if (cut.WithPairs) {
        collection.insert({{"VESK8.ANS", "a screen"},
                           {"VESK8.CFG", "a config"},
                           {"VESK9.ANS", "b screen"},
                           {"VESK9.CFG", "b config"}});
    }
    collection.insert(cut.Left.begin(), cut.Left.end());
    EXPECT_EQ(Collection(true), collection) << cut.Where;
}

// "between the renames of a pair" is named BetweenTheRenamesOfAPair.
std::string CutName(const ::testing::TestParamInfo<CutRun>& info)
{
    std::string name;
    bool wordStart = true;
    for (const char* c = info.param.Where; *c != '\0'; ++c) {
        if (*c == ' ') {
            wordStart = true;
        } else if (isalnum(static_cast<unsigned char>(*c))) {
            name += wordStart ? static_cast<char>(toupper(*c)) : *c;
            wordStart = false;
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cuts, DosBoxCutTest, ::testing::ValuesIn(kCutRuns), CutName);

}  // namespace
