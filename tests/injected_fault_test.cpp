// glent with one system call of its backend made to fail (injected_run.cpp),
// for what a disk will not do on demand, or not for root: a run that cannot
// write its record, or read its directory, or whose record is swapped for
// another while it runs, says so and renames nothing.
#include <errno.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file_tree.h"
#include "program_run.h"
#include "scoped_environment.h"

namespace {

namespace fs = std::filesystem;

class InjectedFault : public ProgramTest {
protected:
    RunResult RunWith(const std::string& fault, int error, int entriesBeforeFault = 0)
    {
        ScopedEnvironment settings({{"GLENT_FAULT", fault},
                                    {"GLENT_ERRNO", std::to_string(error)},
                                    {"GLENT_FAULT_AFTER", std::to_string(entriesBeforeFault)}});
        return RunOnTerminal();
    }

    void DeliverThreePairs()
    {
        fs::remove_all(collection_);
        fs::create_directory(collection_);
        Put("vesk.cfg", "5");
        PutPairs("p", 3);
    }
};

TEST_F(InjectedFault, RunThatCannotWriteItsRecordChangesNothingAndTheNextRunInstallsEverything)
{
    struct Case {
        const char* What;
        const char* Fault;
        int Errno;
        int Status;
    };
    // As root the kernel refuses no directory for want of permission.
    const Case cases[] = {
        {"a full disk, at the create", "record-create", ENOSPC, 101},
        {"a full disk, at the write", "record-write", ENOSPC, 101},
        {"a directory we may not write to", "record-create", EACCES, 5},
        {"a read-only filesystem", "record-create", EROFS, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        DeliverThreePairs();
        FileTree before = TreeOf(collection_);
        RunResult run = RunWith(c.Fault, c.Errno);
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(run.Screen, Joined({CountBlock(5), RecordNotWritten(c.Status)}));
        EXPECT_EQ(TreeOf(collection_), before);

        run = RunOnTerminal();
        EXPECT_EQ(run.Screen, Joined({CountBlock(5), SummaryBlock(3)}));
        EXPECT_EQ(InstalledPairs(Contents(), 6), (std::vector<std::string>{"p0", "p1", "p2"}));
    }
}

TEST_F(InjectedFault, DirectoryThatCannotBeReadIsNeverTakenForAnEmptyOne)
{
    struct Case {
        const char* What;
        int Errno;
        int EntriesBeforeFault;
    };
    // EOVERFLOW is what a 32-bit build without 64-bit offsets gets at once.
    const Case cases[] = {
        {"offsets that do not fit, at the first entry", EOVERFLOW, 0},
        {"a failing disk, at the first entry", EIO, 0},
        {"a failing disk, after some entries", EIO, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        DeliverThreePairs();
        FileTree before = TreeOf(collection_);
        RunResult run = RunWith("read-directory", c.Errno, c.EntriesBeforeFault);
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(run.Screen, Joined({CountBlock(5), FailureBlock(162)}));
        EXPECT_EQ(TreeOf(collection_), before);
    }
}

TEST_F(InjectedFault, RecordSwappedInAfterItWasWrittenIsNeverTaken)
{
    DeliverThreePairs();
    // Right after glent's record is on the disk, another program moves in a
    // record of its own, naming a pair it moves in at the same moment.
    fs::path swap = root_ / "swap";
    fs::create_directory(swap);
    std::ofstream(swap / "glent.jnl", std::ios::binary)
        << "GLENT record of a run in progress\r\ncount 5\r\n11 planted.an-\r\nend\r\n";
    std::ofstream(swap / "planted.an-") << "planted screen";
    std::ofstream(swap / "planted.cf-") << "planted config";
    FileTree before = TreeOf(collection_);

    RunResult run = RunWith("swap-record", 0);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Screen, Joined({CountBlock(5), FailureBlock(5)}));
    // Nothing is renamed; the record under glent's name is removed as
    // glent's own would have been.
    FileTree after = TreeOf(collection_);
    EXPECT_EQ(after.erase("planted.an-"), 1u);
    EXPECT_EQ(after.erase("planted.cf-"), 1u);
    EXPECT_EQ(after, before);
}

}  // namespace
