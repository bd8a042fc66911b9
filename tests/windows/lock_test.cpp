// glent.exe and the lock of a collection, GLENT.LCK, under wine: the lock a
// run holds names its machine and process and goes with the run; a lock
// this machine's glent.exe left is removed, any other waited for, and a
// break ends the wait; glent.exe and the Linux program on one folder take
// turns through it.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>

#include "console_run.h"
#include "on_linux.h"

namespace {

namespace fs = std::filesystem;

const char kLockName[] = "GLENT.LCK";

// This installation's MachineGuid as hexadecimal digits alone, in lower case.
std::string InstallationIdDigits()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                      &key) != ERROR_SUCCESS)
        return "";
    wchar_t wide[64] = {};
    DWORD size = sizeof wide - sizeof wide[0];
    LONG read = RegQueryValueExW(key, L"MachineGuid", nullptr, nullptr, reinterpret_cast<BYTE*>(wide), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS)
        return "";
    std::string digits;
    for (const wchar_t* c = wide; *c != L'\0'; ++c) {
        if (*c != L'-')
            digits += static_cast<char>(towlower(*c));
    }
    return digits;
}

// A lock as glent writes it, with these values as the file holds them.
std::string LockText(const std::string& system, const std::string& machine, const std::string& instance,
                     const std::string& process)
{
    return "GLENT lock of a collection in use\r\nsystem " + system + "\r\nmachine " + machine + "\r\ninstance " +
           instance + "\r\nprocess " + process + "\r\nprogress 0000000007\r\nend\r\n";
}

// A process as glent.exe names it in its lock: its id and its creation time.
std::string ProcessOf(HANDLE process)
{
    FILETIME creation;
    FILETIME exit;
    FILETIME kernel;
    FILETIME user;
    EXPECT_TRUE(GetProcessTimes(process, &creation, &exit, &kernel, &user));
    unsigned long long created = static_cast<unsigned long long>(creation.dwHighDateTime) << 32 | creation.dwLowDateTime;
    return std::to_string(GetProcessId(process)) + " " + std::to_string(created);
}

// The Linux host's name, as the Linux program names its machine.
std::string LinuxHostName()
{
    fs::path file = fs::temp_directory_path() / ("glent-host-" + std::to_string(GetCurrentProcessId()));
    RunOnLinux("uname -n > '" + UnixPathOf(file) + "'");
    std::string name = Contents(file);
    fs::remove(file);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
        name.pop_back();
    return name;
}

// Wine names the machine after the Linux host, up to its first dot.
std::string WindowsMachineName()
{
    std::string host = LinuxHostName();
    return host.substr(0, host.find('.'));
}

// The rows of the console's 80 columns that the lines take: a line that
// names a long holder goes on in the next row.
ScreenLines OnScreen(const ScreenLines& lines)
{
    constexpr size_t kColumns = 80;
    ScreenLines rows;
    for (const std::string& line : lines) {
        size_t start = 0;
        do {
            rows.push_back(line.substr(start, kColumns));
            start += kColumns;
        } while (start < line.size());
    }
    return AsShown(rows);
}

class WindowsLock : public WindowsProgramTest {
protected:
    // The lock once it has been written whole, as the run that holds it wrote it.
    std::string WholeLockOnceThere()
    {
        const fs::path lock = collection_ / kLockName;
        for (int wait = 0; wait < 30000; ++wait) {
            std::string text = fs::exists(lock) ? Contents(lock) : "";
            if (text.ends_with("end\r\n"))
                return text;
            Sleep(1);
        }
        ADD_FAILURE() << "no whole lock";
        return "";
    }

    // The lock's lines as a glent.exe of this machine wrote them, with that
    // run ended since.
    ScreenLines LockOfAnEndedRun()
    {
        ClearCollection();
        Put("vesk.cfg", "0");
        PutPairs("p", 300);
        StartedRun run = Start(DETACHED_PROCESS, root_ / "run.txt");
        std::string lock = WholeLockOnceThere();
        Finish(run);
        ClearCollection();
        return SplitLines(lock);
    }

    bool ScreenShows(const ScreenLines& lines)
    {
        for (DWORD start = GetTickCount(); GetTickCount() - start < 20000; Sleep(1)) {
            if (ScreenRows() == OnScreen(lines))
                return true;
        }
        return false;
    }
};

TEST_F(WindowsLock, ARunHoldsALockNamingItsMachineAndProcessUntilItEnds)
{
    // Enough pairs for the run to last over a second.
    constexpr int kPairs = 300;
    Put("vesk.cfg", "0");
    PutPairs("p", kPairs);
    StartedRun run = Start(DETACHED_PROCESS, root_ / "run.txt");
    const std::string whole = WholeLockOnceThere();
    ScreenLines lock = SplitLines(whole);
    const std::string process = ProcessOf(run.Process);
    RunResult result = Finish(run);

    ASSERT_EQ(lock.size(), 7u);
    // The installation's identity, which tells it from another of the same
    // computer name, such as another wine prefix: as its digest, never in
    // clear, since other machines read the lock.
    EXPECT_TRUE(std::regex_match(lock[3], std::regex("instance [0-9a-f]{32}"))) << lock[3];
    const std::string id = InstallationIdDigits();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_NE(lock[3].substr(9), id);
    std::string lowered = whole;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) { return static_cast<char>(tolower(c)); });
    std::erase(lowered, '-');
    EXPECT_EQ(lowered.find(id), std::string::npos);
    EXPECT_TRUE(std::regex_match(lock[5], std::regex("progress [0-9]{10}"))) << lock[5];
    lock[3] = "instance ...";
    lock[5] = "progress ...";
    // The machine as its users know it, not Windows' short name in capitals.
    EXPECT_EQ(lock, (ScreenLines{"GLENT lock of a collection in use", "system Windows",
                                 "machine " + WindowsMachineName(), "instance ...", "process " + process,
                                 "progress ...", "end"}));
    EXPECT_EQ(result.ExitCode, 0u);
    EXPECT_EQ(SplitLines(result.StandardOutput), Joined({CountBlock(0), SummaryBlock(kPairs)}));
    // The lock went with the run.
    EXPECT_EQ(ExpectWholePairs(CollectionFiles(), 1), kPairs);
}

// A process that has ended, which this test still holds open.
HANDLE EndedButHeldProcess()
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::wstring commandLine = L"cmd /c exit";
    EXPECT_TRUE(CreateProcessW(L"C:\\windows\\system32\\cmd.exe", commandLine.data(), nullptr, nullptr, FALSE,
                               DETACHED_PROCESS, nullptr, nullptr, &startup, &process))
        << GetLastError();
    WaitForSingleObject(process.hProcess, 30000);
    CloseHandle(process.hThread);
    return process.hProcess;
}

TEST_F(WindowsLock, AStaleLockOfThisMachineIsRemovedAndAnyOtherWaitedFor)
{
    const ScreenLines ours = LockOfAnEndedRun();
    ASSERT_EQ(ours.size(), 7u);
    const std::string machine = ours[2].substr(8);
    const std::string instance = ours[3].substr(9);
    const std::string ended = ours[4].substr(8);
    HANDLE held = EndedButHeldProcess();
    const std::string endedButHeld = ProcessOf(held);
    const std::string self = ProcessOf(GetCurrentProcess());
    const std::string reused = std::to_string(GetCurrentProcessId()) + " 1";
    struct Case {
        const char* What;
        std::string Lock;
        std::string Holder;  // empty: the lock is stale
    };
    const Case cases[] = {
        {"a run of this machine that has ended", LockText("Windows", machine, instance, ended), ""},
        {"a run that has ended, its process still held open", LockText("Windows", machine, instance, endedButHeld),
         ""},
        {"a run whose process id has gone to a later process", LockText("Windows", machine, instance, reused), ""},
        {"a run of this machine that still runs", LockText("Windows", machine, instance, self), machine},
        {"an ended run of another installation of the same name",
         LockText("Windows", machine, "0b6a4c2e-7d9c-4a77-9d42-2b4e3d2b1f10", ended), machine},
        {"an ended run of another machine", LockText("Windows", machine + "2", instance, ended), machine + "2"},
        {"a run of this machine named in a way glent.exe does not write",
         LockText("Windows", machine, instance, std::to_string(GetCurrentProcessId())), machine},
    };
    for (const Case& c : cases) {
        ClearCollection();
        Put("vesk.cfg", "4");
        PutPairs("p", 2);
        Put(kLockName, c.Lock);
        ScreenLines expected = Joined({CountBlock(4), SummaryBlock(2)});
        if (!c.Holder.empty())
            expected = Joined({WaitingFor(c.Holder + " (Windows)"), expected});
        RunResult run = Run(0, [&] {
            if (c.Holder.empty())
                return;
            // Once the run has said whom it waits for, that run is done.
            EXPECT_TRUE(ScreenShows(WaitingFor(c.Holder + " (Windows)"))) << c.What;
            fs::remove(collection_ / kLockName);
        });
        EXPECT_EQ(run.ExitCode, 0u) << c.What;
        EXPECT_EQ(run.Screen, OnScreen(expected)) << c.What;
        // No lock is left, and nothing the stale one was moved aside as.
        EXPECT_EQ(ExpectWholePairs(CollectionFiles(), 5), 2) << c.What;
    }
    CloseHandle(held);
}

TEST_F(WindowsLock, ABreakWhileWaitingEndsTheRunAndLeavesEverythingAsItWas)
{
    const ScreenLines ours = LockOfAnEndedRun();
    ASSERT_EQ(ours.size(), 7u);
    const std::string machine = ours[2].substr(8);
    const std::string instance = ours[3].substr(9);
    const std::string linuxHost = LinuxHostName();
    const std::string linuxInstance = "0b6a4c2e-7d9c-4a77-9d42-2b4e3d2b1f10 4026531836";
    struct Case {
        const char* What;
        std::string Lock;  // empty: a folder under the lock's name
        ScreenLines Waiting;
    };
    const Case cases[] = {
        {"a Linux run on another machine", LockText("Linux", "node-b", linuxInstance, "1234 5678"),
         WaitingFor("node-b (Linux)")},
        {"a Linux run on this very machine", LockText("Linux", linuxHost, linuxInstance, "1234 5678"),
         WaitingFor(linuxHost + " (Linux)")},
        {"a Windows run on another machine", LockText("Windows", "PC-7", instance, "32 133500000000000000"),
         WaitingFor("PC-7 (Windows)")},
        {"a run of this machine that still runs", LockText("Windows", machine, instance, ProcessOf(GetCurrentProcess())),
         WaitingFor(machine + " (Windows)")},
        {"a DOS machine without a name", LockText("DOS", "", "", ""), WaitingFor("an unnamed machine (DOS)")},
        {"a lock cut short", "GLENT lock of a collection in use\r\nsystem Win", WaitingForUnreadableLock()},
        {"a folder", "", WaitingForUnreadableLock()},
    };
    for (const Case& c : cases) {
        ClearCollection();
        Put("vesk.cfg", "4");
        PutPairs("p", 2);
        if (c.Lock.empty())
            fs::create_directory(collection_ / kLockName);
        else
            Put(kLockName, c.Lock);
        const Files before = CollectionFiles();
        RunResult run = Run(0, [&] {
            EXPECT_TRUE(ScreenShows(c.Waiting)) << c.What;
            EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
        });
        EXPECT_EQ(run.ExitCode, 255u) << c.What;
        EXPECT_EQ(run.Screen, OnScreen(Joined({c.Waiting, {"^C"}}))) << c.What;
        EXPECT_EQ(run.StandardOutput, "") << c.What;
        EXPECT_EQ(CollectionFiles(), before) << c.What;
    }
}

// The Linux run of a round: it starts once the test says go, and once it
// has the collection it is held up for a second, as a slow share would:
// else it would be done with its pairs in a tenth of a second, before a
// glent.exe started with it even looks. Its lines and exit code go beside
// the collection.
const char kLinuxRun[] = R"sh(cd "$2" || exit 1
: > ../ready
while [ ! -e ../go ]; do sleep 0.001; done
"$1" > ../linux.txt 2>&1 &
run=$!
end=$(( $(date +%s) + 20 ))
while [ "$(date +%s)" -lt $end ]; do
    if grep -qs '^system Linux' GLENT.LCK; then kill -STOP $run; sleep 1; kill -CONT $run; break; fi
    if grep -qs '^system Windows' GLENT.LCK; then break; fi
done
wait $run
echo $? > ../linux-rc
)sh";

class WindowsWithLinux : public WindowsProgramTest {
protected:
    void SetUp() override
    {
        WindowsProgramTest::SetUp();
        linuxProgram_ = GLENT_LINUX_PROGRAM;
        if (linuxProgram_.empty() || !fs::exists("Z:" + linuxProgram_))
            GTEST_SKIP() << "no Linux glent for these runs (GLENT_LINUX_PROGRAM is '" << linuxProgram_
                         << "'): they run in a Linux build's Windows tests, or with -DGLENT_LINUX_PROGRAM";
        std::ofstream(root_ / "linux-run.sh", std::ios::binary) << kLinuxRun;
    }

    // Pairs delivered as PutPairs makes them, by the Linux side: under wine
    // each new name costs a look through the whole folder. The folder holds
    // nothing else but the count.
    void DeliverOnLinux(int count, const std::string& prefix, int pairs)
    {
        RunOnLinux("cd '" + UnixPathOf(root_) + "' && rm -f go ready linux.txt linux-rc && cd '" +
                   UnixPathOf(collection_) + "' && find . -mindepth 1 -delete && printf " + std::to_string(count) +
                   " > vesk.cfg && i=0 && while [ $i -lt " + std::to_string(pairs) + " ]; do printf s%s " + prefix +
                   "$i > " + prefix + "$i.an- && printf c%s " + prefix + "$i > " + prefix +
                   "$i.cf- && i=$((i+1)); done");
    }

    std::string linuxProgram_;
};

ScreenLines LinuxLines(const std::string& text)
{
    ScreenLines lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start) + "<no line end>");
    return lines;
}

bool BeginsWaiting(const ScreenLines& lines) { return !lines.empty() && lines[0].starts_with("Waiting for "); }

TEST_F(WindowsWithLinux, RunsOfBothSystemsOnOneFolderTakeTurns)
{
    // A few thousand pairs: glent.exe takes some seconds for them under wine.
    constexpr int kPairs = 2000;
    const std::string linuxHost = LinuxHostName();
    const std::string windowsMachine = linuxHost.substr(0, linuxHost.find('.'));
    struct Round {
        int WindowsHeadStart;  // milliseconds; below 0, the Linux run's head start
        const char* Waiting;   // the run that must wait, where the head start decides it
    };
    // With no head start or a short one for glent.exe, which takes a
    // tenth of a second to start, either may get the collection first.
    const Round rounds[] = {{500, "Linux"}, {-300, "Windows"}, {0, nullptr}, {40, nullptr}, {80, nullptr}};
    int count = 0;
    for (const Round& round : rounds) {
        const std::string what = "head start " + std::to_string(round.WindowsHeadStart);
        DeliverOnLinux(count, "r" + std::to_string(count) + "-", kPairs);
        LinuxCommand linuxRun("setsid -w sh '" + UnixPathOf(root_ / "linux-run.sh") + "' '" + linuxProgram_ + "' '" +
                              UnixPathOf(collection_) + "'");
        for (int wait = 0; wait < 30000 && !fs::exists(root_ / "ready"); ++wait)
            Sleep(1);
        StartedRun windowsRun = Start(DETACHED_PROCESS | CREATE_SUSPENDED, root_ / "windows.txt");
        auto go = [&] { std::ofstream(root_ / "go") << "go"; };
        if (round.WindowsHeadStart >= 0) {
            ResumeThread(windowsRun.Thread);
            Sleep(static_cast<DWORD>(round.WindowsHeadStart));
            go();
        } else {
            go();
            Sleep(static_cast<DWORD>(-round.WindowsHeadStart));
            ResumeThread(windowsRun.Thread);
        }
        RunResult windows = Finish(windowsRun);
        ASSERT_TRUE(linuxRun.Ended(60000)) << what << ": the Linux run did not end";
        const ScreenLines windowsLines = SplitLines(windows.StandardOutput);
        const ScreenLines linuxLines = LinuxLines(Contents(root_ / "linux.txt"));
        EXPECT_EQ(windows.ExitCode, 0u) << what;
        EXPECT_EQ(Contents(root_ / "linux-rc"), "0\n") << what;

        // One run had the collection first and installed every pair; the
        // other waited for it, naming it, then started from its count.
        const ScreenLines first = Joined({CountBlock(count), SummaryBlock(kPairs)});
        const ScreenLines after = Joined({CountBlock(count + kPairs), SummaryBlock(0)});
        bool linuxWaited = BeginsWaiting(linuxLines);
        ASSERT_NE(linuxWaited, BeginsWaiting(windowsLines))
            << what << ": exactly one run waits\n"
            << testing::PrintToString(windowsLines) << "\n"
            << testing::PrintToString(linuxLines);
        if (round.Waiting != nullptr) {
            EXPECT_EQ(linuxWaited ? "Linux" : "Windows", std::string(round.Waiting)) << what;
        }
        if (linuxWaited) {
            EXPECT_EQ(linuxLines, Joined({WaitingFor(windowsMachine + " (Windows)"), after})) << what;
            EXPECT_EQ(windowsLines, first) << what;
        } else {
            EXPECT_EQ(windowsLines, Joined({WaitingFor(linuxHost + " (Linux)"), after})) << what;
            EXPECT_EQ(linuxLines, first) << what;
        }
        EXPECT_EQ(ExpectWholePairs(CollectionFiles(), count + 1), kPairs) << what;
        count += kPairs;
    }
}

}  // namespace
