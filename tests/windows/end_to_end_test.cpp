// glent.exe under wine in real directories, started on the console that
// this test shares with it (on_terminal.sh gives both one): what a sysop
// sees, read back from the console, what is left on the disk, the exit code.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../screen_blocks.h"

namespace {

namespace fs = std::filesystem;
using Lines = ScreenLines;
using Files = std::map<std::string, std::string>;

struct RunResult {
    Lines Screen;
    std::string StandardOutput;
    DWORD ExitCode = 1000;
};

HANDLE ConsoleScreen()
{
    static HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    return screen;
}

void ClearScreen()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    ASSERT_TRUE(GetConsoleScreenBufferInfo(ConsoleScreen(), &info)) << "no console: run through on_terminal.sh";
    DWORD written = 0;
    FillConsoleOutputCharacterW(ConsoleScreen(), L' ', static_cast<DWORD>(info.dwSize.X * info.dwSize.Y), {0, 0},
                                &written);
    SetConsoleCursorPosition(ConsoleScreen(), {0, 0});
}

std::string RightTrimmed(std::string line)
{
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

// The rows above the cursor, and the cursor's own row if it holds text. A
// screen cannot tell a blank at the end of a line from none, so neither
// does the comparison.
Lines ScreenRows()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    GetConsoleScreenBufferInfo(ConsoleScreen(), &info);
    SHORT rows = static_cast<SHORT>(info.dwCursorPosition.Y + (info.dwCursorPosition.X > 0 ? 1 : 0));
    Lines lines;
    for (SHORT row = 0; row < rows; ++row) {
        std::wstring cells(static_cast<size_t>(info.dwSize.X), L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(ConsoleScreen(), cells.data(), static_cast<DWORD>(cells.size()), {0, row}, &read);
        std::string line(cells.size() * 3, '\0');
        int size = WideCharToMultiByte(CP_UTF8, 0, cells.data(), static_cast<int>(read), line.data(),
                                       static_cast<int>(line.size()), nullptr, nullptr);
        line.resize(static_cast<size_t>(size));
        lines.push_back(RightTrimmed(line));
    }
    return lines;
}

Lines AsShown(const Lines& lines)
{
    Lines shown;
    for (const std::string& line : lines)
        shown.push_back(RightTrimmed(line));
    return shown;
}

Lines SplitLines(const std::string& text)
{
    Lines lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start) + "<no line end>");
    return lines;
}

std::string Contents(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Ctrl-C and Ctrl-Break go to every program on the console, this one too.
BOOL WINAPI IgnoreBreak(DWORD) { return TRUE; }

class WindowsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetConsoleCtrlHandler(IgnoreBreak, TRUE);
        static int sequence = 0;
        root_ = fs::temp_directory_path() /
                ("glent-e2e-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++sequence));
        collection_ = root_ / "collection";
        fs::create_directories(collection_);
    }
    void TearDown() override
    {
        ClearCollection();
        fs::remove_all(root_);
    }

    void ClearCollection()
    {
        for (const auto& entry : fs::directory_iterator(collection_)) {
            SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
            fs::remove(entry.path());
        }
    }

    void Put(const std::string& name, const std::string& content)
    {
        std::ofstream(collection_ / name, std::ios::binary) << content;
    }

    Files CollectionFiles()
    {
        Files files;
        for (const auto& entry : fs::directory_iterator(collection_))
            files[entry.path().filename().string()] = Contents(entry.path());
        return files;
    }

    // Runs glent.exe in the collection on this console, with standard output
    // going to a file; whileRunning may act on it while it runs.
    RunResult Run(DWORD creationFlags = 0, const std::function<void()>& whileRunning = nullptr)
    {
        RunResult run;
        ClearScreen();
        fs::path output = root_ / "stdout.txt";
        SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
        HANDLE outputFile = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = outputFile;
        startup.hStdError = outputFile;
        std::wstring program = fs::path(GLENT_PROGRAM).wstring();
        std::wstring commandLine = L"glent ignored arguments";
        PROCESS_INFORMATION process;
        BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, creationFlags,
                                      nullptr, collection_.c_str(), &startup, &process);
        CloseHandle(outputFile);
        EXPECT_TRUE(started) << "cannot start " << GLENT_PROGRAM << ": " << GetLastError();
        if (!started)
            return run;
        if (whileRunning)
            whileRunning();
        if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "glent.exe did not end";
            TerminateProcess(process.hProcess, 1000);
        }
        GetExitCodeProcess(process.hProcess, &run.ExitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        run.Screen = ScreenRows();
        run.StandardOutput = Contents(output);
        return run;
    }

    fs::path root_;
    fs::path collection_;
};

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
    for (int i = 0; i < kPairs; ++i) {
        const std::string number = std::to_string(i);
        Put("p" + number + ".an-", "s" + number);
        Put("p" + number + ".cf-", "c" + number);
    }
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
    Files files = CollectionFiles();
    int installed = 0;
    for (const auto& [name, content] : files) {
        if (name.size() > 4 && name.substr(name.size() - 4) == ".ans") {
            ++installed;
            std::string companion = content;  // "sN" goes with "cN"
            companion[0] = 'c';
            EXPECT_EQ(files[name.substr(0, name.size() - 4) + ".cfg"], companion) << name;
        }
    }
    EXPECT_EQ(installed, kPairs);
    EXPECT_EQ(files["vesk.cfg"], std::to_string(kPairs));
    EXPECT_EQ(files.size(), static_cast<size_t>(2 * kPairs + 1));
}

}  // namespace
