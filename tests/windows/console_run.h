// glent.exe under wine in real folders, started on the console that the
// test shares with it (on_terminal.sh gives both one), or with no console:
// what a sysop sees, read back from the console, what is left on the disk,
// the exit code.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "../screen_blocks.h"

// Each name (with "/" for what lies inside a folder) and its bytes;
// a folder is "<directory>".
using Files = std::map<std::string, std::string>;

struct RunResult {
    ScreenLines Screen;
    std::string StandardOutput;
    DWORD ExitCode = 1000;
};

// A glent.exe that was started and has not been waited for.
struct StartedRun {
    HANDLE Process = nullptr;
    HANDLE Thread = nullptr;  // for a run started suspended
    std::filesystem::path Output;
};

class WindowsProgramTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Empties the collection for the next case of a table.
    void ClearCollection();
    void Put(const std::string& name, const std::string& content);
    // Pairs PREFIXn.an- / PREFIXn.cf- holding "sPREFIXn" and "cPREFIXn", so
    // that a test can tell where every byte went.
    void PutPairs(const std::string& prefix, int count);
    Files CollectionFiles() const;

    // Starts glent.exe in the collection, sharing this console unless the
    // flags say otherwise, with standard output going to the given file.
    StartedRun Start(DWORD creationFlags, const std::filesystem::path& output);
    // Waits for it to end; the screen is what the console shows then.
    RunResult Finish(StartedRun& run);
    // Runs glent.exe on a cleared console; whileRunning may act on it while it runs.
    RunResult Run(DWORD creationFlags = 0, const std::function<void()>& whileRunning = nullptr);

    std::filesystem::path root_;
    std::filesystem::path collection_;
};

// The console's rows above the cursor, and the cursor's own row if it holds
// text, without the blanks at their ends, which a screen cannot show.
ScreenLines ScreenRows();
ScreenLines AsShown(const ScreenLines& lines);
ScreenLines SplitLines(const std::string& text);
std::string Contents(const std::filesystem::path& path);
Files FilesIn(const std::filesystem::path& folder);

// Expects the files to hold the count file and the installed pairs numbered
// from firstNumber up to the count, each pair whole (as PutPairs makes
// them), and nothing else; gives back how many pairs that is.
int ExpectWholePairs(const Files& files, int firstNumber);
