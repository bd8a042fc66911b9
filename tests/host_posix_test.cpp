// The Linux backend in real temporary directories; failures that a real
// disk will not produce on demand are injected through its system call table.
#include "../platform/host_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../install/count_file.h"
#include "../platform/dos.h"
#include "host_directory.h"
#include "pass_run.h"

namespace {

namespace fs = std::filesystem;

// The table of calls is global, so the real one is put back on both sides of a test: a broken call
// must not reach the next test, nor the base class when it has the backend forget the directory.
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

// "folder" sorts before "link", so the directories become prompt 1 and the link with its companion
// prompt 2. A rename that followed the link would move target.txt, which has to stay.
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
    // The line end after 150 does not disturb the reading and is gone after the save, which writes
    // the bare number. The mode 0640 shows that the file put in place takes over the old one's
    // bits.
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

// Counts down to a single failure. With gGoodCalls at 1 the first call sees 1 and passes, the
// second sees 0 and breaks, and the counter is then -1, so the calls after it pass again. The
// wrappers share this one counter, which matters when two kinds of call are replaced together.
bool Breaks()
{
    if (gGoodCalls-- != 0)
        return false;
    errno = gErrno;
    return true;
}

// Breaks the opens of files; the directory's own opens go through.
int BrokenOpen(const char* path, int flags, mode_t mode)
{
    // The flag is tested first, so that an open of the directory does not use up one of the good
    // calls either.
    return (flags & O_DIRECTORY) == 0 && Breaks() ? -1 : kRealHostSyscalls.Open(path, flags, mode);
}
ssize_t BrokenWrite(int fd, const void* buffer, size_t size)
{
    return Breaks() ? -1 : kRealHostSyscalls.Write(fd, buffer, size);
}
// Reports that no byte was taken, without an errno and without the counter, so a caller that
// simply tried again would not get further.
ssize_t ShortWrite(int, const void*, size_t) { return 0; }
ssize_t BrokenRead(int fd, void* buffer, size_t size)
{
    return Breaks() ? -1 : kRealHostSyscalls.Read(fd, buffer, size);
}
int BrokenFsync(int fd) { return Breaks() ? -1 : kRealHostSyscalls.Fsync(fd); }
int BrokenClose(int fd)
{
    // The real close comes first: the descriptor does not leak when a failure is reported, and
    // errno, set after it, is not overwritten.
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
int BrokenChmod(const char* path, mode_t mode) { return Breaks() ? -1 : kRealHostSyscalls.Chmod(path, mode); }
int BrokenChown(const char* path, uid_t owner, gid_t group)
{
    return Breaks() ? -1 : kRealHostSyscalls.Lchown(path, owner, group);
}
int BrokenLock(int fd) { return Breaks() ? -1 : kRealHostSyscalls.LockExclusive(fd); }
// The answer of renameat2 on a filesystem that does not support RENAME_NOREPLACE. It refuses each
// call, not just one, so the backend has to find another way for the whole pass.
int NoNoReplaceRename(const char*, const char*)
{
    errno = EINVAL;
    return -1;
}

// A failed save keeps the old count and leaves no other file; where the
// filesystem only lacks a feature the save goes on.
TEST_F(HostTest, CountSaveFailsWholeOrGoesOnWithoutWhatTheFilesystemLacks)
{
    struct Case {
        const char* What;
        void (*Break)();
        int GoodCalls;
        int Errno;
        DosStatus Status;
    };
    auto breakOpen = [] { gHostSyscalls.Open = BrokenOpen; };
    auto breakWrite = [] { gHostSyscalls.Write = BrokenWrite; };
    auto breakFsync = [] { gHostSyscalls.Fsync = BrokenFsync; };
    auto breakChmod = [] { gHostSyscalls.Chmod = BrokenChmod; };
    auto breakChown = [] { gHostSyscalls.Lchown = BrokenChown; };
    // The first flush is the new file's own, the second the directory's,
    // which is closed before the new file is.
    const Case cases[] = {
        {"create on a read-only filesystem", breakOpen, 0, EROFS, 150},
        {"write on a full disk", breakWrite, 0, ENOSPC, 101},
        {"write taken in part", [] { gHostSyscalls.Write = ShortWrite; }, 0, 0, 101},
        {"flush to a failing disk", breakFsync, 0, EIO, 162},
        {"close on a failing disk", [] { gHostSyscalls.Close = BrokenClose; }, 1, EIO, 162},
        {"rename into place", [] { gHostSyscalls.Rename = BrokenRename; }, 0, EACCES, 5},
        {"keeping the bits on a failing disk", breakChmod, 0, EIO, 162},
        {"no chmod", breakChmod, 0, ENOSYS, 0},
        {"chmod not allowed", breakChmod, 0, EPERM, 0},
        {"chmod not supported", breakChmod, 0, ENOTSUP, 0},
        {"keeping the owner on a failing disk", breakChown, 0, EIO, 162},
        {"chown not allowed", breakChown, 0, EPERM, 0},
        {"no owners on the filesystem", breakChown, 0, ENOTSUP, 0},
        {"no such owner here", breakChown, 0, EINVAL, 0},
        {"directory flush invalid", breakFsync, 1, EINVAL, 0},
        {"directory flush not supported", breakFsync, 1, ENOTSUP, 0},
    };
    // Two rows traced: with EINVAL after one good flush the new file's flush passes, the
    // directory's fails, and the save still succeeds with 13. With EIO at once the new file's own
    // flush fails, the save gives 162, and the old 12 stays with its line end.
    for (const Case& c : cases) {
        Clear();
        Put("vesk.cfg", "12\r\n");
        gGoodCalls = c.GoodCalls;
        gErrno = c.Errno;
        c.Break();
        EXPECT_EQ(WritePromptCount(13), c.Status) << c.What;
        // A Break changes one entry of the table, so without this the next case would run with
        // this case's broken call too.
        gHostSyscalls = kRealHostSyscalls;
        EXPECT_EQ(Listing(), Names{"vesk.cfg"}) << c.What;
        EXPECT_EQ(Get("vesk.cfg"), c.Status == 0 ? "13" : "12\r\n") << c.What;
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
        {EROFS, 0, 150, {"a.an-", "a.cf-"}},
        {EIO, 1, 162, {"a.an-", "a.cf-"}},
        {ENOENT, 1, 2, {"a.an-", "a.cf-"}},
    };
    for (const Case& c : cases) {
        Clear();
        PutPair("a.an-", "a.cf-", "a");
        // With EIO after one good call the screen file is renamed and the companion fails. The
        // counter has then passed zero, so the rename that gives the screen file back goes
        // through.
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

// How the filesystem under a test links: 0 for real links, else the errno
// that every link gives.
int gLinkErrno = 0;

// Used together with NoNoReplaceRename, which brings the backend to its links. Even with 0 the
// kernel refuses to link a directory, so the pair of directories needs a way without links in that
// round too.
int LinkOrRefuse(const char* from, const char* to)
{
    if (gLinkErrno == 0)
        return kRealHostSyscalls.Link(from, to);
    errno = gLinkErrno;
    return -1;
}

TEST_F(HostTest, WithoutNoReplaceRenameFilesAndDirectoriesAreInstalledAndNothingIsReplaced)
{
    // Links that work (but never for a directory), then the ways a
    // filesystem refuses links altogether.
    for (int linkErrno : {0, EPERM, ENOTSUP, EMLINK, ENOSYS}) {
        Clear();
        PutPair("a.an-", "a.cf-", "a");
        fs::create_directory("d.an-");
        fs::create_directory("d.cf-");
        PutPair("e.an-", "e.cf-", "e");
        Put("vesk3.cfg", "old");
        gLinkErrno = linkErrno;
        gHostSyscalls.RenameNoReplace = NoNoReplaceRename;
        gHostSyscalls.Link = LinkOrRefuse;
        PassResult pass = RunPass(0);
        gHostSyscalls = kRealHostSyscalls;
        EXPECT_TRUE(pass.Completed) << linkErrno;
        EXPECT_EQ(pass.AddedCount, 2) << linkErrno;
        // The pairs a and d become prompts 1 and 2. Pair e would be the third, but vesk3.cfg is
        // taken, so its screen file keeps its name along with the companion, and the pass still
        // counts as completed.
        EXPECT_EQ(Listing(), (Names{"e.an-", "e.cf-", "vesk1.ans", "vesk1.cfg", "vesk2.ans", "vesk2.cfg", "vesk3.cfg"}))
            << linkErrno;
        EXPECT_EQ(Get("vesk1.ans"), "screen a") << linkErrno;
        EXPECT_TRUE(fs::is_directory("vesk2.cfg")) << linkErrno;
        EXPECT_EQ(Get("vesk3.cfg"), "old") << linkErrno;
    }
}

// Another program takes the new name after the directory was read, just
// before the first rename.
int gRenamesSoFar = 0;
int (*gRenameNoReplaceBehind)(const char*, const char*) = nullptr;

// Puts a file under the new name on the first call, then lets the case's own rename run into it.
// The backend has by then chosen the name as free, so its earlier reading of the directory cannot
// protect the file; the rename step has to.
int RenameNoReplaceAfterAnIntruder(const char* from, const char* to)
{
    if (gRenamesSoFar++ == 0)
        Put(to, "intruder");
    return gRenameNoReplaceBehind(from, to);
}

TEST_F(HostTest, NameTakenAfterTheDirectoryWasReadIsNeverReplaced)
{
    struct Case {
        const char* What;
        int (*RenameNoReplace)(const char*, const char*);
        int LinkErrno;
    };
    const Case cases[] = {
        {"the kernel's no-replace rename", kRealHostSyscalls.RenameNoReplace, 0},
        {"a hard link", NoNoReplaceRename, 0},
        {"the look on the disk", NoNoReplaceRename, EPERM},
    };
    for (const Case& c : cases) {
        Clear();
        PutPair("a.an-", "a.cf-", "a");
        // Without this the second case would find the counter past zero and meet no intruder.
        gRenamesSoFar = 0;
        gRenameNoReplaceBehind = c.RenameNoReplace;
        gLinkErrno = c.LinkErrno;
        gHostSyscalls.RenameNoReplace = RenameNoReplaceAfterAnIntruder;
        gHostSyscalls.Link = LinkOrRefuse;
        PassResult pass = RunPass(0);
        gHostSyscalls = kRealHostSyscalls;
        EXPECT_TRUE(pass.Completed) << c.What;
        // The pass does not go on to number 2 for this pair: both files keep their delivered
        // names.
        EXPECT_EQ(pass.AddedCount, 0) << c.What;
        EXPECT_EQ(Listing(), (Names{"a.an-", "a.cf-", "vesk1.ans"})) << c.What;
        EXPECT_EQ(Get("vesk1.ans"), "intruder") << c.What;
    }
}

TEST_F(HostTest, RunGoesOnWhereTheFilesystemCannotLock)
{
    for (int error : {ENOLCK, EOPNOTSUPP}) {
        Clear();
        Put("vesk.cfg", "12");
        PutPair("a.an-", "a.cf-", "a");
        // One lock attempt fails. The pass and the save after it both run with this table, and the
        // count goes from 12 to 13 as it would with a lock.
        gGoodCalls = 0;
        gErrno = error;
        gHostSyscalls.LockExclusive = BrokenLock;
        PassResult pass = RunPass(12);
        EXPECT_EQ(WritePromptCount(pass.PromptCount), 0) << error;
        gHostSyscalls = kRealHostSyscalls;
        EXPECT_TRUE(pass.Completed) << error;
        EXPECT_EQ(Listing(), (Names{"vesk.cfg", "vesk13.ans", "vesk13.cfg"})) << error;
        EXPECT_EQ(Get("vesk.cfg"), "13") << error;
    }
}

TEST_F(HostTest, FailedReadsAndOpensBecomeDosStatuses)
{
    Put("vesk.cfg", "12");
    int16_t count = 0;
    DosStatus readStatus = 0;
    gGoodCalls = 0;
    gErrno = EIO;
    gHostSyscalls.Read = BrokenRead;
    // A failed read is told apart from a failed open: the result is 0 because the file did open,
    // and the failure is in readStatus.
    EXPECT_EQ(ReadPromptCount(count, readStatus), 0);
    EXPECT_EQ(readStatus, 162);
    gGoodCalls = 0;
    gErrno = EMFILE;
    // BrokenRead is still in the table, but the open comes before it and takes the one failure.
    gHostSyscalls.Open = BrokenOpen;
    EXPECT_EQ(ReadPromptCount(count, readStatus), 4);
}


// Linux's FAT driver, as the filesystem's own calls show it to the backend:
// the times each entry carries and where on the disk each file's data
// begins, given here by name and by inode.
struct FatView {
    // Times go by name because Lstat is given a path; FirstBlocks goes by inode because Fiemap is
    // given a descriptor and no name.
    std::map<std::string, timespec> Times;
    std::map<ino_t, uint64_t> FirstBlocks;
};
FatView gFat;

// Changes just the type in the real answer, so that the backend takes the temporary directory for
// one on FAT.
int StatfsOfFat(const char* path, struct statfs* info)
{
    int result = kRealHostSyscalls.Statfs(path, info);
    info->f_type = MSDOS_SUPER_MAGIC;
    return result;
}

// The lookup uses the very string the backend passes, so the given times apply when it asks for
// the bare name as it is on the disk. Other paths keep their real times.
int LstatWithFatTimes(const char* path, struct stat* info)
{
    int result = kRealHostSyscalls.Lstat(path, info);
    auto times = gFat.Times.find(path);
    if (result == 0 && times != gFat.Times.end())
        info->st_mtim = info->st_ctim = times->second;
    return result;
}

int FiemapOfFat(int fd, struct fiemap* map)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return -1;
    auto block = gFat.FirstBlocks.find(info.st_ino);
    // An empty file has no data on the disk, so it reports no extent even where a block is given
    // for it. The caller must have room for one extent behind the map.
    map->fm_mapped_extents = block == gFat.FirstBlocks.end() || info.st_size == 0 ? 0 : 1;
    if (map->fm_mapped_extents == 1)
        map->fm_extents[0].fe_physical = block->second;
    return 0;
}

// As Linux's FAT driver answers a user who is not root.
int FiemapRefused(int, struct fiemap*)
{
    errno = EOPNOTSUPP;
    return -1;
}

// FIBMAP is the older way to ask for a file's blocks. It is refused along with FIEMAP, so that
// nothing is left to tell where the data lies.
int FibmapRefused(int, int*)
{
    errno = EPERM;
    return -1;
}

ino_t InodeOf(const std::string& name)
{
    struct stat info;
    return lstat(name.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(HostTest, OnFatTheTwoEntriesOfACutRenameAreToldFromOtherFiles)
{
    struct Case {
        const char* What;
        std::string Old;
        std::string New;
        bool SameTimes;
        bool SameBlock;
        bool Fat;
        DosNamesData Expected;
        bool BlocksKnown = true;
    };
    // Off FAT, or with different times, the names are apart. With the same times, one empty file
    // means a split by the repair; two full ones are crossed if both begin at 4096, and apart at
    // 4096 and 8192. With clusters untold the bytes stand in for the block, so "screen" and
    // "SCREEN" are apart although SameBlock is set.
    const Case cases[] = {
        {"both whole over one file's data, not repaired", "screen", "screen", true, true, true, kNamesCrossed},
        {"the new entry emptied by the repair", "screen", "", true, false, true, kNamesSplitByRepair},
        {"the old entry emptied by the repair", "", "screen", true, false, true, kNamesSplitByRepair},
        {"a user's empty file, of its own times", "screen", "", false, false, true, kNamesApart},
        {"two whole files of the same times, apart", "screen", "screen", true, false, true, kNamesApart},
        {"what would be crossed on FAT, elsewhere", "screen", "screen", true, true, false, kNamesApart},
        {"an emptied file elsewhere", "screen", "", true, false, false, kNamesApart},
        // Not root: the driver says nothing of clusters, and the bytes decide.
        {"both whole, the same bytes, clusters untold", "screen", "screen", true, false, true, kNamesCrossed, false},
        {"both whole, other bytes, clusters untold", "screen", "SCREEN", true, true, true, kNamesApart, false},
        {"the new entry emptied, clusters untold", "screen", "", true, false, true, kNamesSplitByRepair, false},
    };
    for (const Case& c : cases) {
        Clear();
        Put("b.an-", c.Old);
        Put("vesk1.ans", c.New);
        gFat = {};
        gFat.Times["b.an-"] = {1700000000, 120000000};
        // The differing times lie within one second, 0.12 against 0.34, so a comparison of whole
        // seconds would take the user's empty file for one emptied by the repair.
        gFat.Times["vesk1.ans"] = {1700000000, c.SameTimes ? 120000000 : 340000000};
        gFat.FirstBlocks[InodeOf("b.an-")] = 4096;
        gFat.FirstBlocks[InodeOf("vesk1.ans")] = c.SameBlock ? 4096 : 8192;
        if (c.Fat)
            gHostSyscalls.Statfs = StatfsOfFat;
        gHostSyscalls.Lstat = LstatWithFatTimes;
        gHostSyscalls.Fiemap = c.BlocksKnown ? FiemapOfFat : FiemapRefused;
        if (!c.BlocksKnown)
            gHostSyscalls.Fibmap = FibmapRefused;
        EXPECT_EQ(DosCompareNames(TextOf("b.an-"), TextOf("vesk1.ans")), c.Expected) << c.What;
        // The names in capitals have to be resolved to the entries on the disk before times or
        // blocks are asked for; otherwise the tables above would not match.
        EXPECT_EQ(DosCompareNames(TextOf("B.AN-"), TextOf("VESK1.ANS")), c.Expected) << c.What << ", in capitals";
        gHostSyscalls = kRealHostSyscalls;
    }
}

// A passing file over the data of the count file: removing it would free
// the count's clusters.
TEST_F(HostTest, OnFatAPassingFileThatSharesItsDataWithTheCountFileStays)
{
    for (bool shared : {true, false}) {
        Clear();
        Put("vesk.cfg", "12");
        Put("GLENT1A2.TMP", "12");
        gFat = {};
        // Times and content are the same in both rounds, so the first block alone decides: 4096
        // for both keeps the passing file and gives kStatusCrossedData, while 4096 and 8192 let it
        // be removed.
        gFat.Times["vesk.cfg"] = gFat.Times["GLENT1A2.TMP"] = {1700000000, 0};
        gFat.FirstBlocks[InodeOf("vesk.cfg")] = 4096;
        gFat.FirstBlocks[InodeOf("GLENT1A2.TMP")] = shared ? 4096 : 8192;
        gHostSyscalls.Statfs = StatfsOfFat;
        gHostSyscalls.Lstat = LstatWithFatTimes;
        gHostSyscalls.Fiemap = FiemapOfFat;
        EXPECT_EQ(DosRemoveLeftovers(), shared ? kStatusCrossedData : kStatusOk) << shared;
        gHostSyscalls = kRealHostSyscalls;
        EXPECT_EQ(Listing(), shared ? (Names{"GLENT1A2.TMP", "vesk.cfg"}) : (Names{"vesk.cfg"})) << shared;
    }
}

TEST_F(HostTest, OnlyThePassingFilesOfRunsAreRemovedAsLeftovers)
{
    // Today's names, earlier runs' and their FAT aliases; not names like them.
    for (const char* name : {"GLENT1A2.TMP", "glent0ff.tmp", "glent-1a2b3c.tmp", "GLENT-ABCDEF.TMP", "GLENT-~1.TMP",
                             "glent-1234.tmp", "GLENT12.TMP", "GLENTXYZ.TMP", "GLENT$00.TMP", "GLENT-~0.TMP",
                             "vesk.cfg"})
        Put(name, "x");
    // Removed are the names with three hexadecimal digits after GLENT, with six after the dash,
    // and the alias ~1, in capitals or not. Two digits, four after the dash, letters beyond F, $00
    // and ~0 do not fit these forms, so those files stay.
    EXPECT_EQ(DosRemoveLeftovers(), 0);
    EXPECT_EQ(Listing(), (Names{"GLENT$00.TMP", "GLENT-~0.TMP", "GLENT12.TMP", "GLENTXYZ.TMP", "glent-1234.tmp",
                                "vesk.cfg"}));
}

}  // namespace
