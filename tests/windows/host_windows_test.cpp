// The Windows backend under wine in real temporary directories; failures
// that a real disk will not produce on demand are injected through its
// table of Win32 calls.
#include "../../platform/host_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../../install/count_file.h"
#include "../../platform/dos.h"
#include "../host_directory.h"
#include "../pass_run.h"

namespace {

namespace fs = std::filesystem;
using Pauses = std::vector<DWORD>;

// What the backend pauses before each new try of a call refused for
// sharing; the tests do not wait. A test may give it something to do at
// the pause with a given number, such as letting go of a file.
Pauses gPauses;
size_t gActAtPause = 0;
std::function<void()> gActionAtPause;

VOID WINAPI RecordPause(DWORD milliseconds)
{
    gPauses.push_back(milliseconds);
    if (gPauses.size() == gActAtPause && gActionAtPause)
        gActionAtPause();
}

void UseRealCalls()
{
    gWin32Calls = kRealWin32Calls;
    gWin32Calls.Pause = RecordPause;
}

class WindowsHostTest : public TemporaryDirectoryTest {
protected:
    void SetUp() override
    {
        TemporaryDirectoryTest::SetUp();
        UseRealCalls();
        gPauses.clear();
        gActAtPause = 0;
        gActionAtPause = nullptr;
    }
    void TearDown() override
    {
        gWin32Calls = kRealWin32Calls;
        TemporaryDirectoryTest::TearDown();
    }
};

DWORD Attributes(const std::string& name) { return GetFileAttributesW(PathOf(name).c_str()); }

// Holds a file open as another program would while it looks at it: no one
// else may write, rename or delete it until it lets go.
struct Holder {
    ~Holder() { LetGo(); }
    void Hold(const std::string& name)
    {
        Handle = CreateFileW(PathOf(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(Handle, INVALID_HANDLE_VALUE) << name;
    }
    void LetGo()
    {
        if (Handle != INVALID_HANDLE_VALUE)
            CloseHandle(Handle);
        Handle = INVALID_HANDLE_VALUE;
    }
    HANDLE Handle = INVALID_HANDLE_VALUE;
};
Holder gHolder;

TEST_F(WindowsHostTest, NamesMatchingOnlyThroughTheirShortAliasAreNotTaken)
{
    // Their short aliases (such as X~1.AN-) match "*.an-"; their names do not.
    const Names others = {"e.an--", "longname1.an-xyz", "w.an-x", "x.an-x"};
    for (const std::string& name : others)
        Put(name, name);
    PutPair("real.an-", "real.cf-", "real");
    PassResult pass = RunPass(0);
    EXPECT_TRUE(pass.Completed);
    EXPECT_EQ(pass.AddedCount, 1);
    Names expected = others;
    expected.insert(expected.end(), {"vesk1.ans", "vesk1.cfg"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Listing(), expected);
}

TEST_F(WindowsHostTest, DirectoriesAreRenamedThemselves)
{
    fs::create_directory("folder.an-");
    Put("folder.an-/inside.txt", "inside");
    fs::create_directory("folder.cf-");
    PassResult pass = RunPass(0);
    EXPECT_TRUE(pass.Completed);
    EXPECT_EQ(Listing(), (Names{"vesk1.ans", "vesk1.cfg"}));
    EXPECT_TRUE(fs::is_directory("vesk1.ans"));
    EXPECT_EQ(Get("vesk1.ans/inside.txt"), "inside");
}

// Injected failures: the one call that breaks, after how many good ones, with what.
int gGoodCalls = 0;
DWORD gError = 0;

bool Breaks()
{
    if (gGoodCalls-- != 0)
        return false;
    SetLastError(gError);
    return true;
}

HANDLE WINAPI BrokenOpen(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE templateFile)
{
    return Breaks() ? INVALID_HANDLE_VALUE
                    : kRealWin32Calls.Open(name, access, share, security, disposition, flags, templateFile);
}
BOOL WINAPI BrokenRead(HANDLE file, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped)
{
    return Breaks() ? FALSE : kRealWin32Calls.Read(file, buffer, size, done, overlapped);
}
BOOL WINAPI BrokenWrite(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped)
{
    return Breaks() ? FALSE : kRealWin32Calls.Write(file, buffer, size, done, overlapped);
}
BOOL WINAPI ShortWrite(HANDLE, LPCVOID, DWORD, LPDWORD done, LPOVERLAPPED)
{
    *done = 0;
    return TRUE;
}
BOOL WINAPI BrokenFlush(HANDLE file) { return Breaks() ? FALSE : kRealWin32Calls.Flush(file); }
BOOL WINAPI BrokenClose(HANDLE handle)
{
    BOOL closed = kRealWin32Calls.Close(handle);
    return Breaks() ? FALSE : closed;
}
BOOL WINAPI BrokenMove(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    return Breaks() ? FALSE : kRealWin32Calls.Move(from, to, flags);
}

void Break(int goodCalls, DWORD error)
{
    gGoodCalls = goodCalls;
    gError = error;
}

TEST_F(WindowsHostTest, RenameFailuresBecomeDosStatuses)
{
    struct Case {
        DWORD Error;
        int GoodCalls;
        DosStatus Status;
    };
    // The first call renames the screen file, the second the companion; a
    // pair whose companion fails gets its screen file back.
    const Case cases[] = {
        {ERROR_FILE_NOT_FOUND, 1, 2},
        {ERROR_PATH_NOT_FOUND, 0, 3},
        {ERROR_NOT_SAME_DEVICE, 0, 17},
        {ERROR_WRITE_PROTECT, 0, 150},
        {ERROR_NOT_READY, 1, 152},
        {ERROR_CRC, 1, 154},
        {ERROR_GEN_FAILURE, 0, 162},
        {ERROR_INVALID_NAME, 0, 3},
        {ERROR_FILENAME_EXCED_RANGE, 1, 3},
        {ERROR_DISK_FULL, 1, 101},
        {ERROR_NO_MEDIA_IN_DRIVE, 0, 152},
        {ERROR_NETNAME_DELETED, 1, 152},
        {ERROR_IO_DEVICE, 0, 162},
    };
    for (const Case& c : cases) {
        Clear();
        PutPair("a.an-", "a.cf-", "a");
        Break(c.GoodCalls, c.Error);
        gWin32Calls.Move = BrokenMove;
        PassResult pass = RunPass(0);
        gWin32Calls.Move = kRealWin32Calls.Move;
        EXPECT_FALSE(pass.Completed) << c.Error;
        EXPECT_EQ(pass.RenameStatus, c.Status) << c.Error;
        EXPECT_EQ(Listing(), (Names{"a.an-", "a.cf-"})) << c.Error;
        EXPECT_EQ(gPauses, Pauses{}) << c.Error;
    }
}

TEST_F(WindowsHostTest, NameThatWindowsFindsTakenSkipsThePair)
{
    // Taken by another program between our look and the rename.
    for (DWORD error : {ERROR_ALREADY_EXISTS, ERROR_FILE_EXISTS}) {
        Clear();
        PutPair("a.an-", "a.cf-", "a");
        PutPair("b.an-", "b.cf-", "b");
        Break(1, error);
        gWin32Calls.Move = BrokenMove;
        PassResult pass = RunPass(0);
        gWin32Calls.Move = kRealWin32Calls.Move;
        EXPECT_TRUE(pass.Completed) << error;
        EXPECT_EQ(pass.AddedCount, 1) << error;
        EXPECT_EQ(Listing(), (Names{"a.an-", "a.cf-", "vesk1.ans", "vesk1.cfg"})) << error;
        EXPECT_EQ(Get("vesk1.ans"), "screen b") << error;
    }
}

TEST_F(WindowsHostTest, FailedCountSaveKeepsTheOldCountAndLeavesNoOtherFile)
{
    struct Case {
        const char* What;
        void (*Break)();
        DWORD Error;
        DosStatus Status;
    };
    const Case cases[] = {
        {"create on a write-protected disk", [] { gWin32Calls.Open = BrokenOpen; }, ERROR_WRITE_PROTECT, 150},
        {"write on a full disk", [] { gWin32Calls.Write = BrokenWrite; }, ERROR_DISK_FULL, 101},
        {"write taken in part", [] { gWin32Calls.Write = ShortWrite; }, 0, 101},
        {"flush to a failing disk", [] { gWin32Calls.Flush = BrokenFlush; }, ERROR_IO_DEVICE, 162},
        {"close on a failing disk", [] { gWin32Calls.Close = BrokenClose; }, ERROR_WRITE_FAULT, 160},
        {"replace refused", [] { gWin32Calls.Move = BrokenMove; }, ERROR_ACCESS_DENIED, 5},
        {"replace on a full disk", [] { gWin32Calls.Move = BrokenMove; }, ERROR_HANDLE_DISK_FULL, 101},
    };
    for (const Case& c : cases) {
        Clear();
        Put("vesk.cfg", "12\r\n");
        Break(0, c.Error);
        c.Break();
        EXPECT_EQ(WritePromptCount(13), c.Status) << c.What;
        UseRealCalls();
        EXPECT_EQ(Listing(), Names{"vesk.cfg"}) << c.What;
        EXPECT_EQ(Get("vesk.cfg"), "12\r\n") << c.What;
    }
}

TEST_F(WindowsHostTest, FailedReadsAndOpensBecomeDosStatuses)
{
    Put("vesk.cfg", "12");
    int16_t count = 0;
    DosStatus readStatus = 0;
    Break(0, ERROR_READ_FAULT);
    gWin32Calls.Read = BrokenRead;
    EXPECT_EQ(ReadPromptCount(count, readStatus), 0);
    EXPECT_EQ(readStatus, 161);
    Break(0, ERROR_TOO_MANY_OPEN_FILES);
    gWin32Calls.Open = BrokenOpen;
    EXPECT_EQ(ReadPromptCount(count, readStatus), 4);
}

TEST_F(WindowsHostTest, CountFileIsReplacedWholeUnderItsOwnNameKeepingItsAttributes)
{
    Put("VESK.CFG", "150\r\n");
    ASSERT_TRUE(SetFileAttributesW(L"VESK.CFG", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    int16_t count = 0;
    DosStatus readStatus = 1;
    ASSERT_EQ(ReadPromptCount(count, readStatus), 0);
    EXPECT_EQ(count, 150);
    EXPECT_EQ(WritePromptCount(151), 0);
    EXPECT_EQ(Listing(), Names{"VESK.CFG"});
    EXPECT_EQ(Get("VESK.CFG"), "151");
    EXPECT_EQ(Attributes("VESK.CFG") & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
}

TEST_F(WindowsHostTest, CountFileThatIsADirectoryIsRefused)
{
    fs::create_directory("vesk.cfg");
    int16_t count = 0;
    DosStatus readStatus = 0;
    EXPECT_EQ(ReadPromptCount(count, readStatus), 5);
    EXPECT_EQ(WritePromptCount(13), 5);
    EXPECT_EQ(Listing(), Names{"vesk.cfg"});
    EXPECT_TRUE(fs::is_directory("vesk.cfg"));
}

// A virus scanner that opens each new file we write as soon as it is closed.
BOOL WINAPI CloseAndScan(HANDLE handle)
{
    BOOL closed = kRealWin32Calls.Close(handle);
    for (const std::string& name : Listing()) {
        if (name.ends_with(".tmp"))
            gHolder.Hold(name);
    }
    return closed;
}

TEST_F(WindowsHostTest, FileHeldForAMomentIsWaitedFor)
{
    struct Case {
        const char* What;
        const char* Held;  // null: the new count file, by a scanner
        size_t LetGoAtPause;  // 0: held throughout
        void (*Act)();
        Names After;
        std::string Count;
        Pauses Expected;
    };
    const Pauses tenTries = {25, 50, 75, 100, 125, 150, 175, 200, 225};
    Pauses tenTriesThenOneMore = tenTries;
    tenTriesThenOneMore.push_back(25);
    const Case cases[] = {
        {"companion held for a moment", "a.cf-", 2, [] { EXPECT_TRUE(RunPass(0).Completed); },
         {"vesk.cfg", "vesk1.ans", "vesk1.cfg"}, "12", {25, 50}},
        {"companion held throughout: the pair is skipped whole", "a.cf-", 0,
         [] {
             PassResult pass = RunPass(0);
             EXPECT_TRUE(pass.Completed);
             EXPECT_EQ(pass.AddedCount, 0);
         },
         {"a.an-", "a.cf-", "vesk.cfg"}, "12", tenTries},
        {"new count file held for a moment", nullptr, 1, [] { EXPECT_EQ(WritePromptCount(13), 0); },
         {"a.an-", "a.cf-", "vesk.cfg"}, "13", {25}},
        // Let go only while its removal waits.
        {"new count file held throughout the replace", nullptr, 10, [] { EXPECT_EQ(WritePromptCount(13), 5); },
         {"a.an-", "a.cf-", "vesk.cfg"}, "12", tenTriesThenOneMore},
    };
    for (const Case& c : cases) {
        Clear();
        PutPair("a.an-", "a.cf-", "a");
        Put("vesk.cfg", "12");
        gPauses.clear();
        if (c.Held != nullptr)
            gHolder.Hold(c.Held);
        else
            gWin32Calls.Close = CloseAndScan;
        gActAtPause = c.LetGoAtPause;
        gActionAtPause = [] { gHolder.LetGo(); };
        c.Act();
        gHolder.LetGo();
        gWin32Calls.Close = kRealWin32Calls.Close;
        EXPECT_EQ(Listing(), c.After) << c.What;
        EXPECT_EQ(Get("vesk.cfg"), c.Count) << c.What;
        EXPECT_EQ(gPauses, c.Expected) << c.What;
    }
}

// A directory listing with one more entry at its end that the disk cannot
// give: to show what the search does with names the installer cannot take.
const wchar_t* gExtraEntry = nullptr;

BOOL WINAPI FindNextWithExtra(HANDLE search, LPWIN32_FIND_DATAW found)
{
    if (kRealWin32Calls.FindNext(search, found))
        return TRUE;
    if (gExtraEntry == nullptr)
        return FALSE;
    wcscpy(found->cFileName, gExtraEntry);
    found->dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    gExtraEntry = nullptr;
    return TRUE;
}

TEST_F(WindowsHostTest, NamesTheInstallerCannotHoldAreLeftAsDelivered)
{
    // 130 e-acute: 260 bytes of UTF-8, though only 134 UTF-16 units.
    std::wstring tooLong(130, L'\u00E9');
    tooLong += L".an-";
    std::wstring notUnicode = L"a\xD800.an-";  // half a surrogate pair
    for (const std::wstring& extra : {tooLong, notUnicode}) {
        Clear();
        PutPair("a.an-", "a.cf-", "a");
        gExtraEntry = extra.c_str();
        gWin32Calls.FindNext = FindNextWithExtra;
        PassResult pass = RunPass(0);
        gWin32Calls.FindNext = kRealWin32Calls.FindNext;
        EXPECT_TRUE(pass.Completed);
        EXPECT_EQ(pass.AddedCount, 1);
        EXPECT_EQ(Listing(), (Names{"vesk1.ans", "vesk1.cfg"}));
    }
}

TEST_F(WindowsHostTest, CreateNewRefusesATakenNameInAnyCase)
{
    Put("GLENT.JNL", "kept");
    DosHandle handle = -1;
    EXPECT_EQ(DosCreateNew(TextOf("glent.jnl"), handle), kStatusFileExists);
    EXPECT_EQ(Get("GLENT.JNL"), "kept");
    ASSERT_EQ(DosCreateNew(TextOf("new.jnl"), handle), 0);
    EXPECT_EQ(DosWrite(handle, "record", 6), 0);
    EXPECT_EQ(DosClose(handle), 0);
    EXPECT_EQ(DosCreateNew(TextOf("NEW.JNL"), handle), kStatusFileExists);
    EXPECT_EQ(Listing(), (Names{"GLENT.JNL", "new.jnl"}));
    EXPECT_EQ(Get("new.jnl"), "record");
}

TEST_F(WindowsHostTest, OnlyTheLeftoversOfCountSavesAreRemoved)
{
    for (const char* name : {"glent-1a2b3c.tmp", "GLENT-ABCDEF.TMP", "glent-1234.tmp", "vesk.cfg"})
        Put(name, "x");
    // The count file is replaced in one step: there is nothing to finish.
    EXPECT_EQ(DosFinishReplace(TextOf("vesk.cfg")), 0);
    DosRemoveLeftovers();
    EXPECT_EQ(Listing(), (Names{"glent-1234.tmp", "vesk.cfg"}));
}

}  // namespace
