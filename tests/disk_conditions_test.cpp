// A collection on a disk as a sysop meets it, with the built program: a
// small tmpfs of its own that is full or read-only, so that the record of
// the run cannot be written, and a collection kept by another user than
// root, who runs glent. Both need root; without it they are skipped.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "file_tree.h"
#include "program_run.h"

namespace {

namespace fs = std::filesystem;

void RenewCollection(const fs::path& collection)
{
    fs::remove_all(collection);
    fs::create_directory(collection);
}

class OnSmallTmpfs : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "mounting a tmpfs needs root";
        disk_ = root_ / "disk";
        fs::create_directory(disk_);
        if (mount("tmpfs", disk_.c_str(), "tmpfs", 0, kOptions) != 0)
            GTEST_SKIP() << "could not mount a tmpfs: " << strerror(errno);
        mounted_ = true;
        collection_ = disk_ / "collection";
    }
    void TearDown() override
    {
        if (mounted_) {
            EXPECT_EQ(umount2(disk_.c_str(), MNT_DETACH), 0) << "the tmpfs stays at " << disk_;
        }
        ProgramTest::TearDown();
    }

    void Remount(unsigned long readOnly)
    {
        ASSERT_EQ(mount("tmpfs", disk_.c_str(), "tmpfs", MS_REMOUNT | readOnly, kOptions), 0) << strerror(errno);
    }

    // Fills the disk with a file beside the collection; gives whether the
    // disk said at last that it was full.
    bool FillUp()
    {
        int fd = open((disk_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        char block[4096] = {};
        while (write(fd, block, sizeof block) > 0) {
        }
        int error = errno;
        close(fd);
        return error == ENOSPC;
    }

    static constexpr const char* kOptions = "size=1m";
    fs::path disk_;
    bool mounted_ = false;
};

TEST_F(OnSmallTmpfs, RunThatCannotWriteItsRecordChangesNothingAndTheNextRunInstallsEverything)
{
    struct Case {
        const char* What;
        std::function<void()> Spoil;
        std::function<void()> Mend;
        int Status;
    };
    const Case cases[] = {
        {"a full disk", [&] { EXPECT_TRUE(FillUp()); }, [&] { fs::remove(disk_ / "filler"); }, 101},
        {"a read-only filesystem", [&] { Remount(MS_RDONLY); }, [&] { Remount(0); }, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        RenewCollection(collection_);
        Put("vesk.cfg", "5");
        PutPairs("p", 3);
        FileTree before = TreeOf(collection_);
        c.Spoil();
        RunResult run = RunOnTerminal();
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(run.Screen, Joined({CountBlock(5), RecordNotWritten(c.Status)}));
        EXPECT_EQ(TreeOf(collection_), before);

        c.Mend();
        run = RunOnTerminal();
        EXPECT_EQ(run.Screen, Joined({CountBlock(5), SummaryBlock(3)}));
        EXPECT_EQ(InstalledPairs(Contents(), 6), (std::vector<std::string>{"p0", "p1", "p2"}));
    }
}

using CollectionOfAnotherUser = ProgramTest;

TEST_F(CollectionOfAnotherUser, EveryFileKeepsItsOwnerAndTheCountFileItsModeWhenRootRuns)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving files to another user needs root";
    constexpr uid_t kOwner = 4242;
    constexpr gid_t kGroup = 4343;
    for (mode_t mode : {0640, 0600}) {
        SCOPED_TRACE("vesk.cfg mode " + std::to_string(mode));
        RenewCollection(collection_);
        Put("vesk.cfg", "5");
        PutPairs("p", 2);
        ASSERT_EQ(chmod((collection_ / "vesk.cfg").c_str(), mode), 0);
        // In a container the user may be root with no other users mapped.
        if (lchown(collection_.c_str(), kOwner, kGroup) != 0)
            GTEST_SKIP() << "this machine cannot give files to another user: " << strerror(errno);
        for (const fs::directory_entry& entry : fs::directory_iterator(collection_))
            ASSERT_EQ(lchown(entry.path().c_str(), kOwner, kGroup), 0);

        RunResult run = RunOnTerminal();
        EXPECT_EQ(run.Screen, Joined({CountBlock(5), SummaryBlock(2)}));
        EXPECT_EQ(InstalledPairs(Contents(), 6), (std::vector<std::string>{"p0", "p1"}));
        struct stat countFile;
        ASSERT_EQ(lstat((collection_ / "vesk.cfg").c_str(), &countFile), 0);
        EXPECT_EQ(countFile.st_mode & 07777, mode);
        for (const fs::directory_entry& entry : fs::directory_iterator(collection_)) {
            struct stat info;
            ASSERT_EQ(lstat(entry.path().c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, kOwner) << entry.path().filename();
            EXPECT_EQ(info.st_gid, kGroup) << entry.path().filename();
        }
    }
}

}  // namespace
