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
#include "../../platform/installation_id.h"
#include "../host_directory.h"
#include "../known_installation.h"
#include "../pass_run.h"
#include "on_linux.h"

namespace {

namespace fs = std::filesystem;
using Pauses = std::vector<DWORD>;

// What the backend pauses before each new try of a call refused for
// sharing; the tests do not wait. A test may give it something to do at
// the pause with a given number, such as letting go of a file.
Pauses gPauses;
// The number counts from 1, as the pause is recorded before it is compared. With 0 the action does
// not run, since the list then holds at least one pause.
size_t gActAtPause = 0;
std::function<void()> gActionAtPause;

VOID WINAPI RecordPause(DWORD milliseconds)
{
    gPauses.push_back(milliseconds);
    // The size just after the push is the number of this pause: with gActAtPause at 2, the action
    // runs inside the second pause, so the try that follows it already finds the file let go.
    if (gPauses.size() == gActAtPause && gActionAtPause)
        gActionAtPause();
}

// Puts the whole table back, which undoes whatever a test injected, but keeps RecordPause in place
// of the real pause. Tests call it in mid-run too, so a retry after it still does not sleep.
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
        // The real pause comes back here as well, which UseRealCalls would not do, so nothing of
        // this fixture stays in the global table for later tests.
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
        // FILE_SHARE_READ alone is what makes the hold work: while this handle is open, Windows
        // refuses others an open for writing or deleting with a sharing violation, and a rename
        // needs the latter.
        Handle = CreateFileW(PathOf(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(Handle, INVALID_HANDLE_VALUE) << name;
    }
    void LetGo()
    {
        // The check lets LetGo be called again without harm: a test may let go at a pause, once
        // more after the act, and the destructor does it a last time.
        if (Handle != INVALID_HANDLE_VALUE)
            CloseHandle(Handle);
        Handle = INVALID_HANDLE_VALUE;
    }
    HANDLE Handle = INVALID_HANDLE_VALUE;
};
// Global because CloseAndScan goes into the call table as a plain function pointer and has no
// other way to reach the holder.
Holder gHolder;

TEST_F(WindowsHostTest, NamesMatchingOnlyThroughTheirShortAliasAreNotTaken)
{
    // Their short aliases (such as X~1.AN-) match "*.an-"; their names do not.
    const Names others = {"e.an--", "longname1.an-xyz", "w.an-x", "x.an-x"};
    for (const std::string& name : others)
        Put(name, name);
    PutPair("real.an-", "real.cf-", "real");
    // The argument is the count that the pass goes on from, so with 0 the first pair gets the
    // number 1.
    PassResult pass = RunPass(0);
    EXPECT_TRUE(pass.Completed);
    EXPECT_EQ(pass.AddedCount, 1);
    Names expected = others;
    expected.insert(expected.end(), {"vesk1.ans", "vesk1.cfg"});
    // The installed names fall between the others (longname1 before vesk1, vesk1 before w), so the
    // expected list is sorted again before it is compared with the listing.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Listing(), expected);
}

TEST_F(WindowsHostTest, DirectoriesAreRenamedThemselves)
{
    // Both halves of the pair are directories here. Finding inside.txt under vesk1.ans shows that
    // the directory itself was renamed with its contents, not replaced by a new one.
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
// Handed to SetLastError when the call breaks, since the backend learns the reason for a failure
// from there, as with a real Win32 call.
DWORD gError = 0;

bool Breaks()
{
    // The counter goes on below zero, so exactly one call fails. With 1: the first call sees 1 and
    // passes, the second sees 0 and breaks, the third sees -1 and passes. This is what lets a
    // rename be taken back after the failure.
    if (gGoodCalls-- != 0)
        return false;
    SetLastError(gError);
    return true;
}

HANDLE WINAPI BrokenOpen(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE templateFile)
{
    // A broken call does not reach Windows, so the disk stays as it was, just as after a real
    // refusal. The other Broken calls work alike, except for BrokenClose.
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
// Reports success but no bytes taken, and sets no error. The caller can notice it only by
// comparing the count in done with the size it asked for.
BOOL WINAPI ShortWrite(HANDLE, LPCVOID, DWORD, LPDWORD done, LPOVERLAPPED)
{
    *done = 0;
    return TRUE;
}
BOOL WINAPI BrokenFlush(HANDLE file) { return Breaks() ? FALSE : kRealWin32Calls.Flush(file); }
BOOL WINAPI BrokenClose(HANDLE handle)
{
    // The handle is closed in any case and only the report is a failure. Left open, it would keep
    // the file in use and the clean-up after the failure could not remove it.
    BOOL closed = kRealWin32Calls.Close(handle);
    return Breaks() ? FALSE : closed;
}
BOOL WINAPI BrokenMove(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    return Breaks() ? FALSE : kRealWin32Calls.Move(from, to, flags);
}

// Sets the countdown for the next calls through a Broken function. As each such call counts, it
// belongs right before the step under test, with no other hooked call in between.
void Break(int goodCalls, DWORD error)
{
    gGoodCalls = goodCalls;
    gError = error;
}

TEST_F(WindowsHostTest, RenameFailuresBecomeDosStatuses)
{
    struct Case {
        DWORD Error;
        // 0 breaks the rename of the screen file, so nothing has changed yet. 1 breaks that of the
        // companion, and the third call, which passes, gives the screen file its delivered name
        // back.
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
        // The status in DOS terms is what the pass reports. Several Windows errors share one: not
        // ready, no medium and a deleted network name all become 152.
        EXPECT_EQ(pass.RenameStatus, c.Status) << c.Error;
        EXPECT_EQ(Listing(), (Names{"a.an-", "a.cf-"})) << c.Error;
        // These errors are not about sharing, so none of them may be tried again. A retry would
        // also hide the failure, since the injected error comes only once.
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
        // Traced: a.an- becomes vesk1.ans, a.cf- is refused, and the screen file goes back to
        // a.an-. The counter is then below zero, so both renames of pair b pass and take the
        // number 1 that was freed.
        Break(1, error);
        gWin32Calls.Move = BrokenMove;
        PassResult pass = RunPass(0);
        gWin32Calls.Move = kRealWin32Calls.Move;
        // Unlike the errors of the test above, a taken name costs only its own pair: the pass
        // completes and goes on to the next one.
        EXPECT_TRUE(pass.Completed) << error;
        EXPECT_EQ(pass.AddedCount, 1) << error;
        EXPECT_EQ(Listing(), (Names{"a.an-", "a.cf-", "vesk1.ans", "vesk1.cfg"})) << error;
        EXPECT_EQ(Get("vesk1.ans"), "screen b") << error;
    }
}

// A call that fails, injected: what breaks, with which error, and the
// status the run must give for it.
struct InjectedFailure {
    const char* What;
    // Puts the breaking function into the call table. It is a plain function pointer, so the
    // lambdas given for it cannot capture anything.
    void (*Break)();
    // What the Broken functions set as the last error. ShortWrite does not look at it, so its
    // entry holds 0.
    DWORD Error;
    DosStatus Status;
};

// What can go wrong while a file of ours is written: the count file or the record.
const InjectedFailure kWriteFailures[] = {
    {"create on a write-protected disk", [] { gWin32Calls.Open = BrokenOpen; }, ERROR_WRITE_PROTECT, 150},
    {"write on a full disk", [] { gWin32Calls.Write = BrokenWrite; }, ERROR_DISK_FULL, 101},
    {"write taken in part", [] { gWin32Calls.Write = ShortWrite; }, 0, 101},
    {"flush to a failing disk", [] { gWin32Calls.Flush = BrokenFlush; }, ERROR_IO_DEVICE, 162},
};

// The write failures and more, each in turn, once the run's first file call
// has read the folder and taken its turn: the failures are for the calls
// after it.
void ForEachWriteFailureAnd(std::initializer_list<InjectedFailure> more,
                            const std::function<void(const InjectedFailure&)>& check)
{
    // Copies the common failures first and adds the caller's own after them, so every caller runs
    // through the same four write failures.
    std::vector<InjectedFailure> failures(std::begin(kWriteFailures), std::end(kWriteFailures));
    failures.insert(failures.end(), more);
    for (const InjectedFailure& failure : failures) {
        // Forgetting the folder and then looking a name up makes the backend read it anew through
        // the real calls. Without this, those opens would use up the injected failure before the
        // write under test came.
        HostForgetDirectory();
        ASSERT_EQ(DosLookUp(TextOf("vesk.cfg")), 0);
        Break(0, failure.Error);
        failure.Break();
        // The files are not made again between failures, so the check must leave the folder as it
        // found it. Both callers compare the listing to be sure of that.
        check(failure);
        UseRealCalls();
    }
}

TEST_F(WindowsHostTest, FailedCountSaveKeepsTheOldCountAndLeavesNoOtherFile)
{
    Put("vesk.cfg", "12\r\n");
    // These failures come after the new content is written: at the close, and at the move that
    // puts the new file in the old one's place. Both Windows errors for a full disk must give 101.
    const auto replaceFailures = {
        InjectedFailure{"close on a failing disk", [] { gWin32Calls.Close = BrokenClose; }, ERROR_WRITE_FAULT, 160},
        InjectedFailure{"replace refused", [] { gWin32Calls.Move = BrokenMove; }, ERROR_ACCESS_DENIED, 5},
        InjectedFailure{"replace on a full disk", [] { gWin32Calls.Move = BrokenMove; }, ERROR_HANDLE_DISK_FULL, 101},
    };
    ForEachWriteFailureAnd(replaceFailures, [](const InjectedFailure& c) {
        // Only one call breaks, so a second try of the refused move would succeed and give 0.
        // Status 5 thus also shows that a denied access is not tried again, unlike a sharing
        // violation.
        EXPECT_EQ(WritePromptCount(13), c.Status) << c.What;
        // The new content goes to another file first. After a failure that file must be gone, and
        // the old count must be there byte for byte, line end included.
        EXPECT_EQ(Listing(), Names{"vesk.cfg"}) << c.What;
        EXPECT_EQ(Get("vesk.cfg"), "12\r\n") << c.What;
    });
}

TEST_F(WindowsHostTest, ARunThatCannotWriteItsRecordRenamesNothing)
{
    Put("vesk.cfg", "0");
    PutPair("a.an-", "a.cf-", "a");
    const auto createFailures = {
        InjectedFailure{"create in a folder we may not write to", [] { gWin32Calls.Open = BrokenOpen; },
                        ERROR_ACCESS_DENIED, 5},
    };
    // The record comes before the first rename, so a failure to write it must end the pass with
    // nothing renamed, nothing counted and no part of a record left in the folder.
    ForEachWriteFailureAnd(createFailures, [](const InjectedFailure& c) {
        PassResult pass = RunPass(0);
        EXPECT_FALSE(pass.Completed) << c.What;
        EXPECT_EQ(pass.RenameStatus, c.Status) << c.What;
        EXPECT_EQ(pass.AddedCount, 0) << c.What;
        EXPECT_EQ(Listing(), (Names{"a.an-", "a.cf-", "vesk.cfg"})) << c.What;
    });
}

TEST_F(WindowsHostTest, FailedReadsAndOpensBecomeDosStatuses)
{
    Put("vesk.cfg", "12");
    int16_t count = 0;
    DosStatus readStatus = 0;
    Break(0, ERROR_READ_FAULT);
    gWin32Calls.Read = BrokenRead;
    // The two results are apart: the return value tells whether the file could be opened, here 0,
    // and readStatus how the reading went, here 161.
    EXPECT_EQ(ReadPromptCount(count, readStatus), 0);
    EXPECT_EQ(readStatus, 161);
    // Read is still the broken one, but this time the open fails first, so the failure comes back
    // as the return value.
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
    // The count is written as vesk.cfg elsewhere, yet the name on the disk must keep the capitals
    // it had before the replace.
    EXPECT_EQ(Listing(), Names{"VESK.CFG"});
    EXPECT_EQ(Get("VESK.CFG"), "151");
    // The mask leaves out the bits that Windows may set by itself, such as archive. Read-only is
    // in the mask though it is not expected, so that gaining it would fail the test.
    EXPECT_EQ(Attributes("VESK.CFG") & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
}

TEST_F(WindowsHostTest, CountFileThatIsADirectoryIsRefused)
{
    fs::create_directory("vesk.cfg");
    int16_t count = 0;
    DosStatus readStatus = 0;
    // A directory under this name is refused at the open with 5, so the read does not take it for
    // a missing count file, and the save does not put a file in its place.
    EXPECT_EQ(ReadPromptCount(count, readStatus), 5);
    EXPECT_EQ(WritePromptCount(13), 5);
    EXPECT_EQ(Listing(), Names{"vesk.cfg"});
    EXPECT_TRUE(fs::is_directory("vesk.cfg"));
}

// A virus scanner that opens each new file we write as soon as it is closed.
BOOL WINAPI CloseAndScan(HANDLE handle)
{
    // The real close comes first: the holder shares the file for reading only, so Windows would
    // refuse its open while the handle that wrote the file was still there.
    BOOL closed = kRealWin32Calls.Close(handle);
    for (const std::string& name : Listing()) {
        if (name.ends_with(".tmp") || name.ends_with(".TMP"))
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
    // Ten tries have nine pauses between them, each 25 milliseconds longer than the one before,
    // 1125 in all if they were really waited out.
    const Pauses tenTries = {25, 50, 75, 100, 125, 150, 175, 200, 225};
    Pauses tenTriesThenOneMore = tenTries;
    // The replace gives up after its nine pauses. Removing the new file then meets the same holder
    // and starts again at 25; the holder lets go at that tenth pause, so the removal succeeds.
    tenTriesThenOneMore.push_back(25);
    const Case cases[] = {
        {"companion held for a moment", "a.cf-", 2, [] { EXPECT_TRUE(RunPass(0).Completed); },
         {"vesk.cfg", "vesk1.ans", "vesk1.cfg"}, "12", {25, 50}},
        {"companion held throughout: the pair is skipped whole", "a.cf-", 0,
         [] {
             PassResult pass = RunPass(0);
             // A companion that stays in use does not end the pass. Its pair is left under the
             // delivered names, the screen file given back, and the pass still counts as
             // completed.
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
        // The pass takes its count as an argument and does not save one, so in the cases that run
        // it the 12 must still be there. Only WritePromptCount changes it.
        Put("vesk.cfg", "12");
        gPauses.clear();
        if (c.Held != nullptr)
            gHolder.Hold(c.Held);
        else
            gWin32Calls.Close = CloseAndScan;
        gActAtPause = c.LetGoAtPause;
        gActionAtPause = [] { gHolder.LetGo(); };
        c.Act();
        // Where the file is held throughout, no pause has let it go. It has to be released here,
        // or the next round could not clear the folder.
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
    // The real entries come first. When they run out, the extra one is given once, and without one
    // the FALSE goes back with the last error the real call left, which tells the caller why the
    // listing ended.
    if (kRealWin32Calls.FindNext(search, found))
        return TRUE;
    if (gExtraEntry == nullptr)
        return FALSE;
    wcscpy(found->cFileName, gExtraEntry);
    found->dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    // Cleared so that the next call ends the listing. If it stayed set, the search would be given
    // the same entry again and again without end.
    gExtraEntry = nullptr;
    return TRUE;
}

TEST_F(WindowsHostTest, NamesTheInstallerCannotHoldAreLeftAsDelivered)
{
    // 130 e-acute: 260 bytes of UTF-8, though only 134 UTF-16 units.
    std::wstring tooLong(130, L'\u00E9');
    // With the ending this makes 264 bytes of UTF-8 in 134 units, so it fits into a Windows
    // directory entry but is too long for the installer.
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
        // The odd entry is passed over and does not stop the search or cost the ordinary pair its
        // place.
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
    // The file made a moment ago counts as taken too, so the check must see changes made since the
    // folder was first read.
    EXPECT_EQ(DosCreateNew(TextOf("NEW.JNL"), handle), kStatusFileExists);
    EXPECT_EQ(Listing(), (Names{"GLENT.JNL", "new.jnl"}));
    EXPECT_EQ(Get("new.jnl"), "record");
}

TEST_F(WindowsHostTest, OnlyTheLeftoversOfCountSavesAreRemoved)
{
    // Today's names, earlier runs' and their FAT aliases; not names like them.
    for (const char* name : {"GLENT1A2.TMP", "glent0ff.tmp", "glent-1a2b3c.tmp", "GLENT-ABCDEF.TMP", "GLENT-~1.TMP",
                             "glent-1234.tmp", "GLENT12.TMP", "GLENTXYZ.TMP", "GLENT$00.TMP", "GLENT-~0.TMP",
                             "vesk.cfg"})
        Put(name, "x");
    // The count file is replaced in one step: there is nothing to finish.
    EXPECT_EQ(DosFinishReplace(TextOf("vesk.cfg")), 0);
    EXPECT_EQ(DosRemoveLeftovers(), 0);
    // What stays only looks alike: four hex digits after the hyphen instead of six, two after
    // GLENT instead of three, letters or signs that are no hex digits, and an alias numbered 0,
    // where aliases start at 1.
    EXPECT_EQ(Listing(), (Names{"GLENT$00.TMP", "GLENT-~0.TMP", "GLENT12.TMP", "GLENTXYZ.TMP", "glent-1234.tmp",
                                "vesk.cfg"}));
}

// The collection in a folder of its own, with a folder beside it that no
// name the backend is given may reach.
class WindowsFolderTest : public WindowsHostTest {
protected:
    void SetUp() override
    {
        WindowsHostTest::SetUp();
        fs::create_directory("collection");
        fs::create_directory("outside");
        // From here on, plain names mean the collection and the other folder is reached only
        // through "..". What the backend knew of the folder it was in before is then dropped, so
        // that its next call reads this one.
        fs::current_path("collection");
        HostForgetDirectory();
        Put("../outside/victim.an-", "victim");
    }
    static Names Outside()
    {
        Names names;
        for (const auto& entry : fs::directory_iterator("../outside"))
            names.push_back(NameOf(entry.path()));
        return names;
    }
};

// Every call that takes a name, counted, to show that a name refused never
// reaches Windows.
int gNamedCalls = 0;
HANDLE WINAPI CountedOpen(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                          DWORD flags, HANDLE templateFile)
{
    // Counts and still makes the real call. A name let through by mistake would therefore do its
    // damage, and the looks at both folders at the end of the test would show that too.
    ++gNamedCalls;
    return kRealWin32Calls.Open(name, access, share, security, disposition, flags, templateFile);
}
BOOL WINAPI CountedMove(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    ++gNamedCalls;
    return kRealWin32Calls.Move(from, to, flags);
}
BOOL WINAPI CountedDelete(LPCWSTR name)
{
    ++gNamedCalls;
    return kRealWin32Calls.Delete(name);
}
DWORD WINAPI CountedGetAttributes(LPCWSTR name)
{
    ++gNamedCalls;
    return kRealWin32Calls.GetAttributes(name);
}

TEST_F(WindowsFolderTest, EveryFileCallRefusesANameThatIsNotAPlainNameOfTheFolder)
{
    Put("vesk1.ans", "one");
    const std::string victim = fs::absolute("../outside/victim.an-").lexically_normal().string();
    struct Case {
        std::string Name;
        bool IsPattern;  // a search may take it, as it may hold the wild cards
    };
    // Some of these look plain but are not to Windows. It takes device names with an ending or a
    // space after them, and with a superscript digit, as the device, and it drops dots and spaces
    // at the end, so "vesk1.ans " would reach vesk1.ans.
    const Case cases[] = {
        {"..\\outside\\victim.an-", false},
        {"../outside/victim.an-", false},
        {victim, false},
        {victim.substr(2), false},
        {"\\\\?\\" + victim, false},
        {"\\\\server\\share\\x", false},
        {"Z:\\x", false},
        {"C:x", false},
        {"a/b", false},
        {"a\\b", false},
        {".", false},
        {"..", false},
        {"", false},
        {"a\x01", false},
        {"tab\t.an-", false},
        {"a\x1F.an-", false},
        {"a*.an-", true},
        {"?.an-", true},
        {"NUL.an-", false},
        {"con.txt", false},
        {"COM1", false},
        {"LPT9.x", false},
        {"AUX .an-", false},
        {"prn.a.b", false},
        {"CONOUT$", false},
        {"conin$.an-", false},
        {"COM\xC2\xB9.an-", false},
        {"lpt\xC2\xB3", false},
        {"x.an-.", false},
        {"vesk1.ans ", false},
    };
    // The first call reads the folder, which may itself open something. It is done through the
    // real table, so that the counts below are only of what the refused names cause.
    ASSERT_EQ(DosLookUp(TextOf("vesk1.ans")), 0);
    gWin32Calls.Open = CountedOpen;
    gWin32Calls.Move = CountedMove;
    gWin32Calls.Delete = CountedDelete;
    gWin32Calls.GetAttributes = CountedGetAttributes;
    for (const Case& c : cases) {
        Text255 name = TextOf(c.Name.c_str());
        std::string shown = testing::PrintToString(c.Name);
        gNamedCalls = 0;
        DosHandle handle = -1;
        DosSearch search;
        EXPECT_EQ(DosOpenRead(name, handle), 3) << shown;
        EXPECT_EQ(DosCreateNew(name, handle), 3) << shown;
        EXPECT_EQ(DosDelete(name), 3) << shown;
        // Calls with two names are tried with the bad one on each side, beside a plain name, so
        // that checking just one of the two would be noticed.
        EXPECT_EQ(DosRename(name, TextOf("vesk2.ans")), 3) << shown;
        EXPECT_EQ(DosRename(TextOf("vesk1.ans"), name), 3) << shown;
        EXPECT_EQ(DosLookUp(name), 3) << shown;
        EXPECT_EQ(DosCheckReplace(name), 3) << shown;
        EXPECT_EQ(DosReplace(name, TextOf("vesk1.ans")), 3) << shown;
        EXPECT_EQ(DosReplace(TextOf("vesk1.ans"), name), 3) << shown;
        // A comparison has no status to give, so a refused name simply counts as a different file.
        EXPECT_EQ(DosCompareNames(name, TextOf("vesk1.ans")), kNamesApart) << shown;
        // The wild cards are allowed in a search alone. These two match nothing in the folder, so
        // the answer is that there are no more files, not the 3 of a refused name.
        DosStatus searched = DosFindFirst(name, kAttrAnyEntry, search);
        if (c.IsPattern)
            EXPECT_EQ(searched, kStatusNoMoreFiles) << shown;
        else
            EXPECT_EQ(searched, 3) << shown;
        EXPECT_EQ(gNamedCalls, 0) << shown;
    }
    UseRealCalls();
    EXPECT_EQ(Listing(), Names{"vesk1.ans"});
    EXPECT_EQ(Get("vesk1.ans"), "one");
    EXPECT_EQ(Outside(), Names{"victim.an-"});
    EXPECT_EQ(Get("../outside/victim.an-"), "victim");
}

// A folder entry that Windows shows as a link (a symbolic link, a
// junction), which wine cannot make.
BOOL WINAPI InformationOfALink(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information)
{
    BOOL known = kRealWin32Calls.GetInformation(file, information);
    // Everything but the added attribute is the real file's, so a refusal can only come from the
    // link mark.
    information->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    return known;
}
// Zero is how the real function reports failure. The case that uses it expects the open to succeed
// all the same, as not every filesystem can give the path.
DWORD WINAPI NoFinalPath(HANDLE, LPWSTR, DWORD, DWORD)
{
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
}

TEST_F(WindowsFolderTest, OnlyAFileOfTheFoldersOwnIsOpenedForReading)
{
    const std::string outsideFile = UnixPathOf("../outside/victim.an-");
    struct Case {
        const char* What;
        // A std::function and not a plain pointer, since the case with the link out of the folder
        // captures the path of the outside file.
        std::function<void()> Make;
        DosStatus Status;
    };
    const Case cases[] = {
        {"a file", [] { Put("it", "bytes"); }, 0},
        {"one of two links of a file",
         [] {
             Put("other", "bytes");
             ASSERT_TRUE(CreateHardLinkW(L"it", L"other", nullptr));
         },
         0},
        {"a file, where the filesystem gives no final path",
         [] {
             Put("it", "bytes");
             gWin32Calls.GetFinalPath = NoFinalPath;
         },
         0},
        {"a folder", [] { fs::create_directory("it"); }, 5},
        {"a Windows link",
         [] {
             Put("it", "bytes");
             gWin32Calls.GetInformation = InformationOfALink;
         },
         5},
        {"a Unix link to a file beside the folder",
         [&] { RunOnLinux("ln -s '" + outsideFile + "' '" + UnixPathOf("it") + "'"); }, 5},
        {"a Unix link to a file of the folder",
         [] {
             Put("other", "bytes");
             RunOnLinux("ln -s other '" + UnixPathOf("it") + "'");
         },
         5},
        {"a Unix pipe", [] { RunOnLinux("mkfifo '" + UnixPathOf("it") + "'"); }, 5},
    };
    for (const Case& c : cases) {
        Clear();
        c.Make();
        DosHandle handle = -1;
        DosStatus status = DosOpenRead(TextOf("it"), handle);
        EXPECT_EQ(status, c.Status) << c.What;
        // Status 0 alone does not prove that the right file was opened, so its bytes are read as
        // well. A refused open gives no handle to read or close.
        if (status == 0) {
            char bytes[16] = {};
            uint16_t read = 0;
            EXPECT_EQ(DosRead(handle, bytes, sizeof bytes, read), 0) << c.What;
            EXPECT_EQ(std::string(bytes, read), "bytes") << c.What;
            EXPECT_EQ(DosClose(handle), 0) << c.What;
        }
        // The real calls come back before the clean-up and the next case, as two of the cases
        // replace entries of the table.
        UseRealCalls();
        RemoveUnixEntries(".");
    }
    EXPECT_EQ(Outside(), Names{"victim.an-"});
    EXPECT_EQ(Get("../outside/victim.an-"), "victim");
}

TEST_F(WindowsHostTest, TwoNamesAreOneFileOnlyWhereTheyAreLinksOfIt)
{
    struct Case {
        const char* What;
        void (*Make)();
        bool Same;
    };
    const Case cases[] = {
        {"two links of one file", [] { ASSERT_TRUE(CreateHardLinkW(L"b", L"a", nullptr)); }, true},
        {"two files with the same bytes", [] { Put("b", "bytes"); }, false},
        {"a Unix link and the file it leads to", [] { RunOnLinux("ln -s a '" + UnixPathOf("b") + "'"); }, false},
    };
    for (const Case& c : cases) {
        Clear();
        Put("a", "bytes");
        c.Make();
        // Only hard links count as one file. Equal bytes are not enough, and a Unix link is a
        // separate entry even though it leads to the other name.
        EXPECT_EQ(DosCompareNames(TextOf("a"), TextOf("b")) == kNamesOneFile, c.Same) << c.What;
        EXPECT_EQ(Listing(), (Names{"a", "b"})) << c.What;
        RemoveUnixEntries(".");
    }
}

// Another program swaps a record of its own in under the record's name
// once the run has written it, before the pass reads it back.
std::string gPlantedRecord;

BOOL WINAPI SwapRecordAfterItsFlush(HANDLE file)
{
    BOOL flushed = kRealWin32Calls.Flush(file);
    // Lets the swap happen once, at the moment when the folder holds just the pair and the
    // finished record. Flushes of other files, or after the swap, pass straight through.
    if (gPlantedRecord.empty() || Listing() != Names{"a.an-", "a.cf-", "glent.jnl"})
        return flushed;
    // Written beside the folder first, so that it is a different file that then takes over the
    // name, not new bytes in the file the run holds open.
    Put("../outside/planted.jnl", gPlantedRecord);
    PutPair("planted.an-", "planted.cf-", "planted");
    // No Windows program can while the run holds the record open...
    EXPECT_FALSE(MoveFileExW(L"..\\outside\\planted.jnl", L"glent.jnl", MOVEFILE_REPLACE_EXISTING));
    // ...but a Linux one can.
    RunOnLinux("mv '" + UnixPathOf("../outside/planted.jnl") + "' '" + UnixPathOf("glent.jnl") + "'");
    EXPECT_EQ(Get("glent.jnl"), gPlantedRecord);
    // Emptying the text both keeps the swap from happening again and tells the test that it did
    // happen. Without that sign the test could pass with nothing swapped.
    gPlantedRecord.clear();
    return flushed;
}

TEST_F(WindowsFolderTest, ARecordSwappedInBeforeThePassReadsItIsNeverTaken)
{
    PutPair("a.an-", "a.cf-", "a");
    gPlantedRecord = "GLENT record of a run in progress\r\ncount 0\r\n11 planted.an-\r\nend\r\n";
    gWin32Calls.Flush = SwapRecordAfterItsFlush;
    PassResult pass = RunPass(0);
    UseRealCalls();
    EXPECT_TRUE(gPlantedRecord.empty()) << "the record was not swapped";
    EXPECT_TRUE(pass.Completed);
    EXPECT_EQ(pass.AddedCount, 1);
    // The planted pair is still under its delivered names, the run's own pair is installed, and no
    // record is left behind, neither the run's nor the planted one.
    EXPECT_EQ(Listing(), (Names{"planted.an-", "planted.cf-", "vesk1.ans", "vesk1.cfg"}));
    EXPECT_EQ(Get("vesk1.ans"), "screen a");
    EXPECT_EQ(Outside(), Names{"victim.an-"});
}

HANDLE WINAPI NoMutex(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD, DWORD)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}
BOOL WINAPI NoIdentity(HANDLE, LPBY_HANDLE_FILE_INFORMATION)
{
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

TEST_F(WindowsHostTest, AFolderWhoseTurnCannotBeHadIsWorkedOnAllTheSame)
{
    // As where Linux cannot lock: the run goes on as though no other were there.
    for (bool identityKnown : {true, false}) {
        Clear();
        PutPair("a.an-", "a.cf-", "a");
        // Two ways to miss the turn: Windows refuses the mutex, or the folder's identity cannot be
        // read. Neither may stop the pass.
        if (identityKnown)
            gWin32Calls.CreateMutex = NoMutex;
        else
            gWin32Calls.GetInformation = NoIdentity;
        PassResult pass = RunPass(0);
        UseRealCalls();
        EXPECT_TRUE(pass.Completed) << identityKnown;
        EXPECT_EQ(Listing(), (Names{"vesk1.ans", "vesk1.cfg"})) << identityKnown;
    }
}

// The digest a lock names the installation by: the same known answer as the
// Linux program's, from Windows' own library.
TEST(WindowsInstallationDigest, IsTheHmacOfTheIdOverGlentsKey)
{
    InstallationId id;
    ASSERT_TRUE(ParseInstallationId(kKnownMachineGuid, 36, id));
    // One more than the digits for the closing zero, which EXPECT_STREQ needs to find the end.
    char digest[kInstallationDigestDigits + 1];
    ASSERT_TRUE(InstallationDigest(id, digest));
    EXPECT_STREQ(digest, kKnownInstallationDigest);
    // This text also has 36 characters, but its hyphens are in the wrong places, so the length
    // alone must not be enough for it to be taken.
    EXPECT_FALSE(ParseInstallationId("0f1e2d3c4b5a-6978-8796-a5b4c3d2e1f0-", 36, id));
    EXPECT_FALSE(ParseInstallationId("00000000-0000-0000-0000-000000000000", 36, id));
}

}  // namespace
