/*
 * Runs the built program on the console the tests share and gathers what it leaves: exit code,
 * screen rows, redirected output and files. A run clears the screen, starts the program in the
 * collection directory, lets the test act meanwhile, then waits for the end before reading
 * anything. Standard output and error go to a file, so the rows come from the console's own
 * buffer. Clearing has to come first, because rows are read from the top down to the cursor.
 */
#include "console_run.h"

#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

HANDLE ConsoleScreen()
{
    // CONOUT$ reaches the console's active screen even where this process's own output is
    // redirected. The handle is opened at the first call and kept.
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
    // For a line of spaces alone the search gives npos, and adding 1 wraps to 0, so the whole line
    // goes.
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

// Ctrl-C and Ctrl-Break go to every program on the console, this one too.
BOOL WINAPI IgnoreBreak(DWORD) { return TRUE; }

std::string NameOf(const fs::path& path)
{
    // UTF-8 whatever the system's code page; the bytes are copied because u8string holds char8_t.
    std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

void AddFiles(const fs::path& folder, const std::string& prefix, Files& files)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = prefix + NameOf(entry.path().filename());
        if (entry.is_directory()) {
            files[name] = "<directory>";
            // What a directory holds is listed beside it, as "d" and then "d/inside".
            AddFiles(entry.path(), name + "/", files);
        } else {
            files[name] = Contents(entry.path());
        }
    }
}

}  // namespace

ScreenLines ScreenRows()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    GetConsoleScreenBufferInfo(ConsoleScreen(), &info);
    // The cursor's row counts only when something stands before the cursor: at row 3, column 0
    // gives 3 rows, column 5 gives 4.
    SHORT rows = static_cast<SHORT>(info.dwCursorPosition.Y + (info.dwCursorPosition.X > 0 ? 1 : 0));
    ScreenLines lines;
    for (SHORT row = 0; row < rows; ++row) {
        std::wstring cells(static_cast<size_t>(info.dwSize.X), L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(ConsoleScreen(), cells.data(), static_cast<DWORD>(cells.size()), {0, row}, &read);
        // One UTF-16 unit takes at most three bytes in UTF-8, so the converted row always fits.
        std::string line(cells.size() * 3, '\0');
        int size = WideCharToMultiByte(CP_UTF8, 0, cells.data(), static_cast<int>(read), line.data(),
                                       static_cast<int>(line.size()), nullptr, nullptr);
        line.resize(static_cast<size_t>(size));
        lines.push_back(RightTrimmed(line));
    }
    return lines;
}

// A blank cell and a written space look alike on the screen, so expected lines lose their trailing
// spaces just as the rows read back do.
ScreenLines AsShown(const ScreenLines& lines)
{
    ScreenLines shown;
    for (const std::string& line : lines)
        shown.push_back(RightTrimmed(line));
    return shown;
}

ScreenLines SplitLines(const std::string& text)
{
    ScreenLines lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    // An unfinished last line is marked: "a\r\nb" gives "a" and "b<no line end>", which differs
    // from the result for "a\r\nb\r\n".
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

Files FilesIn(const fs::path& folder)
{
    Files files;
    AddFiles(folder, "", files);
    return files;
}

int ExpectWholePairs(const Files& files, int firstNumber)
{
    auto count = files.find("vesk.cfg");
    if (count == files.end()) {
        ADD_FAILURE() << "no vesk.cfg";
        return 0;
    }
    int last = std::stoi(count->second);
    for (int number = firstNumber; number <= last; ++number) {
        std::string base = "vesk" + std::to_string(number);
        auto screen = files.find(base + ".ans");
        auto companion = files.find(base + ".cfg");
        if (screen == files.end() || companion == files.end()) {
            ADD_FAILURE() << base << " is not whole";
            continue;
        }
        std::string expected = screen->second;  // "sX" goes with "cX"
        expected[0] = 'c';
        EXPECT_EQ(companion->second, expected) << base;
    }
    int pairs = last - firstNumber + 1;
    // With a count of 5 and firstNumber 3 there are 3 pairs, so 7 files. A leftover file or
    // directory breaks the equality.
    EXPECT_EQ(files.size(), static_cast<size_t>(2 * pairs + 1)) << "files beside the pairs and the count";
    return pairs;
}

void WindowsProgramTest::SetUp()
{
    SetConsoleCtrlHandler(IgnoreBreak, TRUE);
    static int sequence = 0;
    // The process id keeps test programs running side by side apart, the sequence the tests within
    // one.
    root_ = fs::temp_directory_path() /
            ("glent-e2e-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++sequence));
    collection_ = root_ / "collection";
    fs::create_directories(collection_);
}

void WindowsProgramTest::TearDown()
{
    ClearCollection();
    fs::remove_all(root_);
}

void WindowsProgramTest::ClearCollection()
{
    for (const auto& entry : fs::directory_iterator(collection_)) {
        // Windows refuses to delete a read-only file, so the attributes are reset first.
        SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(entry.path());
    }
}

void WindowsProgramTest::Put(const std::string& name, const std::string& content)
{
    std::ofstream(collection_ / fs::path(reinterpret_cast<const char8_t*>(name.c_str())), std::ios::binary) << content;
}

void WindowsProgramTest::PutPairs(const std::string& prefix, int count)
{
    for (int i = 0; i < count; ++i) {
        const std::string name = prefix + std::to_string(i);
        // The two contents differ in their first letter alone, which ExpectWholePairs relies on to
        // match a screen file with its companion.
        Put(name + ".an-", "s" + name);
        Put(name + ".cf-", "c" + name);
    }
}

Files WindowsProgramTest::CollectionFiles() const { return FilesIn(collection_); }

StartedRun WindowsProgramTest::Start(DWORD creationFlags, const fs::path& output)
{
    StartedRun run;
    run.Output = output;
    // The program can write to the file only if the handle is inheritable and CreateProcessW is
    // told to pass such handles on.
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
    // CreateProcessW may write into the command line, so it gets a buffer of its own and not a
    // literal.
    std::wstring commandLine = L"glent ignored arguments";
    PROCESS_INFORMATION process;
    BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, creationFlags, nullptr,
                                  collection_.c_str(), &startup, &process);
    // The program holds its own inherited handle; this one is no longer needed, whether or not the
    // start succeeded.
    CloseHandle(outputFile);
    EXPECT_TRUE(started) << "cannot start " << GLENT_PROGRAM << ": " << GetLastError();
    if (started) {
        run.Process = process.hProcess;
        run.Thread = process.hThread;
    }
    return run;
}

RunResult WindowsProgramTest::Finish(StartedRun& run)
{
    RunResult result;
    if (run.Process == nullptr)
        return result;
    if (WaitForSingleObject(run.Process, 120000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "glent.exe did not end";
        TerminateProcess(run.Process, 1000);
        // Termination is only requested by the call above; without this wait the exit code could
        // still read as that of a running process.
        WaitForSingleObject(run.Process, INFINITE);
    }
    GetExitCodeProcess(run.Process, &result.ExitCode);
    CloseHandle(run.Thread);
    CloseHandle(run.Process);
    run.Process = nullptr;
    run.Thread = nullptr;
    result.Screen = ScreenRows();
    result.StandardOutput = Contents(run.Output);
    return result;
}

RunResult WindowsProgramTest::Run(DWORD creationFlags, const std::function<void()>& whileRunning)
{
    ClearScreen();
    StartedRun run = Start(creationFlags, root_ / "stdout.txt");
    // The callback runs on this thread before the wait, so the two-minute limit in Finish starts
    // once it returns. After a failed start it is skipped, and Finish gives an empty result.
    if (run.Process != nullptr && whileRunning)
        whileRunning();
    return Finish(run);
}
