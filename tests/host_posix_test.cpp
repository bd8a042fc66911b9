// The Linux backend in real temporary directories; failures that a real
// disk will not produce on demand are injected through its system call table.
#include "../platform/host_posix.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../install/count_file.h"
#include "../platform/dos.h"
#include "host_directory.h"
#include "pass_run.h"

namespace {

namespace fs = std::filesystem;

class HostTest : public TemporaryDirectoryTest {
protected:
    void SetUp() override
    {
        TemporaryDirectoryTest::SetUp();
        gHostSyscalls = kRealHostSyscalls;
    }
    void TearDown() override
    {
        gHostSyscalls = kRealHostSyscalls;
        TemporaryDirectoryTest::TearDown();
    }
};

TEST_F(HostTest, LinksAndDirectoriesAreRenamedThemselves)
{
    Put("target.txt", "payload");
    fs::create_symlink("target.txt", "link.an-");
    Put("link.cf-", "config");
    fs::create_directory("folder.an-");
    fs::create_directory("folder.cf-");
    PassResult pass = RunPass(0);
    EXPECT_TRUE(pass.Completed);
    EXPECT_EQ(Listing(), (Names{"target.txt", "vesk1.ans", "vesk1.cfg", "vesk2.ans", "vesk2.cfg"}));
    EXPECT_TRUE(fs::is_directory("vesk1.ans"));
    EXPECT_TRUE(fs::is_symlink("vesk2.ans"));
    EXPECT_EQ(fs::read_symlink("vesk2.ans"), "target.txt");
}

TEST_F(HostTest, CountFileIsReplacedWholeUnderItsOwnName)
{
    Put("VESK.CFG", "150\r\n");
    chmod("VESK.CFG", 0640);
    int16_t count = 0;
    DosStatus readStatus = 1;
    ASSERT_EQ(ReadPromptCount(count, readStatus), 0);
    EXPECT_EQ(count, 150);
    EXPECT_EQ(WritePromptCount(151), 0);
    EXPECT_EQ(Listing(), Names{"VESK.CFG"});
    EXPECT_EQ(Get("VESK.CFG"), "151");
    EXPECT_EQ(fs::status("VESK.CFG").permissions(), fs::perms(0640));
}

TEST_F(HostTest, CountFileThatIsNoFileDoesNotOpen)
{
    fs::create_directory("vesk.cfg");
    int16_t count = 0;
    DosStatus readStatus = 0;
    EXPECT_EQ(ReadPromptCount(count, readStatus), 5);
    // A pipe would otherwise wait for a writer for ever.
    Clear();
    ASSERT_EQ(mkfifo("VESK.CFG", 0644), 0);
    EXPECT_EQ(ReadPromptCount(count, readStatus), 5);
}

// Injected failures: the one call that breaks, after how many good ones, with what.
int gGoodCalls = 0;
int gErrno = 0;

bool Breaks()
{
    if (gGoodCalls-- != 0)
        return false;
    errno = gErrno;
    return true;
}

int BrokenOpen(const char* path, int flags, mode_t mode)
{
    return Breaks() ? -1 : kRealHostSyscalls.Open(path, flags, mode);
}
ssize_t BrokenWrite(int fd, const void* buffer, size_t size)
{
    return Breaks() ? -1 : kRealHostSyscalls.Write(fd, buffer, size);
}
ssize_t ShortWrite(int, const void*, size_t) { return 0; }
ssize_t BrokenRead(int fd, void* buffer, size_t size)
{
    return Breaks() ? -1 : kRealHostSyscalls.Read(fd, buffer, size);
}
int BrokenFsync(int fd) { return Breaks() ? -1 : kRealHostSyscalls.Fsync(fd); }
int BrokenClose(int fd)
{
    int result = kRealHostSyscalls.Close(fd);
    return Breaks() ? -1 : result;
}
int BrokenRenameNoReplace(const char* from, const char* to)
{
    return Breaks() ? -1 : kRealHostSyscalls.RenameNoReplace(from, to);
}
int BrokenRename(const char* from, const char* to)
{
    return Breaks() ? -1 : kRealHostSyscalls.Rename(from, to);
}
int NoNoReplaceRename(const char*, const char*)
{
    errno = EINVAL;
    return -1;
}

TEST_F(HostTest, FailedCountSaveKeepsTheOldCountAndLeavesNoOtherFile)
{
    struct Case {
        const char* What;
        void (*Break)();
        int Errno;
        DosStatus Status;
    };
    const Case cases[] = {
        {"create on a read-only filesystem", [] { gHostSyscalls.Open = BrokenOpen; }, EROFS, 150},
        {"write on a full disk", [] { gHostSyscalls.Write = BrokenWrite; }, ENOSPC, 101},
        {"write taken in part", [] { gHostSyscalls.Write = ShortWrite; }, 0, 101},
        {"flush to a failing disk", [] { gHostSyscalls.Fsync = BrokenFsync; }, EIO, 162},
        {"close on a failing disk", [] { gHostSyscalls.Close = BrokenClose; }, EIO, 162},
        {"rename into place", [] { gHostSyscalls.Rename = BrokenRename; }, EACCES, 5},
    };
    for (const Case& c : cases) {
        Clear();
        Put("vesk.cfg", "12\r\n");
        gGoodCalls = 0;
        gErrno = c.Errno;
        c.Break();
        EXPECT_EQ(WritePromptCount(13), c.Status) << c.What;
        gHostSyscalls = kRealHostSyscalls;
        EXPECT_EQ(Listing(), Names{"vesk.cfg"}) << c.What;
        EXPECT_EQ(Get("vesk.cfg"), "12\r\n") << c.What;
    }
}

TEST_F(HostTest, RenameFailuresBecomeDosStatuses)
{
    struct Case {
        int Errno;
        int GoodCalls;
        DosStatus Status;
        Names After;
    };
    // The first call renames the screen file, the second the companion; a
    // pair whose companion fails gets its screen file back.
    const Case cases[] = {
        {EXDEV, 0, 17, {"a.an-", "a.cf-"}},
        {EROFS, 0, 150, {"a.an-", "a.cf-"}},
        {EIO, 1, 162, {"a.an-", "a.cf-"}},
        {ENOENT, 1, 2, {"a.an-", "a.cf-"}},
    };
    for (const Case& c : cases) {
        Clear();
        PutPair("a.an-", "a.cf-", "a");
        gGoodCalls = c.GoodCalls;
        gErrno = c.Errno;
        gHostSyscalls.RenameNoReplace = BrokenRenameNoReplace;
        PassResult pass = RunPass(0);
        gHostSyscalls = kRealHostSyscalls;
        EXPECT_FALSE(pass.Completed);
        EXPECT_EQ(pass.RenameStatus, c.Status) << c.Errno;
        EXPECT_EQ(Listing(), c.After) << c.Errno;
    }
}

TEST_F(HostTest, WithoutNoReplaceRenameLinksStillNeverReplace)
{
    gHostSyscalls.RenameNoReplace = NoNoReplaceRename;
    PutPair("a.an-", "a.cf-", "a");
    PutPair("b.an-", "b.cf-", "b");
    Put("vesk2.cfg", "old");
    PassResult pass = RunPass(0);
    EXPECT_TRUE(pass.Completed);
    EXPECT_EQ(pass.AddedCount, 1);
    EXPECT_EQ(Listing(), (Names{"b.an-", "b.cf-", "vesk1.ans", "vesk1.cfg", "vesk2.cfg"}));
    EXPECT_EQ(Get("vesk1.ans"), "screen a");
    EXPECT_EQ(Get("vesk2.cfg"), "old");
}

TEST_F(HostTest, FailedReadsAndOpensBecomeDosStatuses)
{
    Put("vesk.cfg", "12");
    int16_t count = 0;
    DosStatus readStatus = 0;
    gGoodCalls = 0;
    gErrno = EIO;
    gHostSyscalls.Read = BrokenRead;
    EXPECT_EQ(ReadPromptCount(count, readStatus), 0);
    EXPECT_EQ(readStatus, 162);
    gGoodCalls = 0;
    gErrno = EMFILE;
    gHostSyscalls.Open = BrokenOpen;
    EXPECT_EQ(ReadPromptCount(count, readStatus), 4);
}

}  // namespace
