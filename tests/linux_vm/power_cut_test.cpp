// The Linux program on real kernels, cut by power failures: in a virtual
// machine on ext4, xfs and btrfs, a run of 2,000 pairs is cut at the calls
// that matter (from inside the machine, at that very call) and at random
// moments (qemu killed from outside). Each time the filesystem is repaired
// as a boot would, the machine boots again with a new boot id, and glent,
// run again, must finish the job by itself.
#include <chrono>
#include <random>
#include <thread>

#include "power_cut.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where the run is cut, from inside the machine: just before or just after
// the nth call of a C library function. The run's calls, in order: fsync
// of the directory (the lock's entry) and of the lock, of the directory
// (the record's entry) and of the record; the pass's renames, screen file
// then companion; fsync of the record again at its close, of the count's
// temporary file, rename over vesk.cfg, fsync of the directory; unlink of
// the record, then of the lock.
struct ChosenCut {
    const char* Call;
    int Nth;
    const char* Side;
    const char* Where;
};

constexpr int kRenames = 2 * kDelivered;

const ChosenCut kChosenCuts[] = {
    {"fsync", 4, "after", "just after the record is on the disk"},
    {"renameat2", kDelivered, "after", "between two pairs half way"},
    {"renameat2", kDelivered + 1, "after", "between the renames of a pair half way"},
    {"renameat2", kRenames, "after", "with every pair renamed, before the record's flush"},
    {"fsync", 6, "after", "with the new count in its temporary file, on the disk"},
    {"rename", 1, "before", "before the new count takes the name vesk.cfg"},
    {"rename", 1, "after", "just after the new count took the name vesk.cfg"},
    {"fsync", 7, "after", "with the new count saved and its directory flushed"},
    {"unlink", 1, "after", "with the record removed"},
    {"unlink", 2, "before", "before the lock is removed"},
    {"unlink", 2, "after", "just after the lock is removed"},
};

TEST_P(PowerCut, AtTheCallsThatMatterIsFinishedByTheNextBoot)
{
    std::vector<std::function<std::string()>> cases;
    for (const ChosenCut& cut : kChosenCuts)
        cases.push_back([this, cut] {
            std::string spec = std::string(cut.Call) + "," + std::to_string(cut.Nth) + "," + cut.Side;
            CaseFolder folder(Named("cut"));
            fs::path image = folder.Path() / "disk.img";
            std::string problems = MakeCollectionDisk(Filesystem(), image);
            if (problems.empty()) {
                Boot boot(folder.Path(), "cut-boot");
                problems = boot.Start({Filesystem(), image, spec, ""});
                int ended = problems.empty() ? boot.WaitForEnd(120s) : kCutExitCode;
                if (ended != kCutExitCode)
                    problems = "the run was not cut there (qemu: " + std::to_string(ended) + "; serial log " +
                               boot.Serial().string() + "):\n" + boot.ConsoleTail();
            }
            if (problems.empty())
                problems = FinishAfterTheCut(Filesystem(), folder.Path(), image);
            return Failed(folder, std::string("cut ") + cut.Where + " (" + spec + ")", problems);
        });
    ExpectNoProblems(RunSideBySide(cases));
}

// An uncut run, timed from the console: the span the random cuts fall in.
std::string RunUncut(Disk disk, const fs::path& folder, std::chrono::microseconds& took)
{
    fs::path image = folder / "disk.img";
    std::string problems = MakeCollectionDisk(disk, image);
    if (!problems.empty())
        return problems;
    Boot boot(folder, "uncut-boot");
    problems = boot.Start({disk, image, "", ""});
    if (!problems.empty())
        return problems;
    if (!boot.WaitForConsole("glent-vm: glent starts", 120s))
        return "glent never started (serial log " + boot.Serial().string() + "):\n" + boot.ConsoleTail();
    auto start = std::chrono::steady_clock::now();
    boot.WaitForConsole("glent-vm: glent ended", 120s);
    took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    if (boot.WaitForEnd(120s) != 0)
        return "the uncut boot did not power itself off (serial log " + boot.Serial().string() + "):\n" +
               boot.ConsoleTail();
    BootReport report;
    problems = boot.ReadReport(report);
    if (problems.empty())
        problems = DifferencesFromAFinishedJob(report);
    if (problems.empty() && report.LockFound)
        problems = "a fresh collection held a GLENT.LCK";
    if (problems.empty() && report.Screen.size() > 1 && report.Screen[1] != CountBlock(kInstalled)[1])
        problems = "the uncut run did not start from the count " + std::to_string(kInstalled);
    return problems.empty() ? CheckReadOnly(disk, image, folder / "check.log") : problems;
}

TEST_P(PowerCut, AtRandomMomentsIsFinishedByTheNextBoot)
{
    const unsigned long long seed = TestSeed();
    const std::string context = "\n(seed " + std::to_string(seed) + ": GLENT_VM_SEED=" + std::to_string(seed) +
                                " cuts at the same moments of the run)";
    std::chrono::microseconds took{};
    {
        CaseFolder folder(Named("uncut"));
        std::string problems = RunUncut(Filesystem(), folder.Path(), took);
        ASSERT_EQ(Failed(folder, "an uncut run", problems), "");
    }
    // Moments from glent's start to a little past its end, as the console
    // showed them to the host.
    constexpr int kMoments = 4;
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<long long> moment(0, took.count() * 5 / 4);
    std::vector<std::function<std::string()>> cases;
    for (int i = 0; i < kMoments; ++i) {
        std::chrono::microseconds at(moment(random));
        cases.push_back([this, at] {
            CaseFolder folder(Named("moment"));
            fs::path image = folder.Path() / "disk.img";
            std::string problems = MakeCollectionDisk(Filesystem(), image);
            std::string where = "qemu killed " + std::to_string(at.count() / 1000) + " ms after glent started";
            if (problems.empty()) {
                Boot boot(folder.Path(), "cut-boot");
                problems = boot.Start({Filesystem(), image, "", ""});
                if (problems.empty() && !boot.WaitForConsole("glent-vm: glent starts", 120s))
                    problems = "glent never started (serial log " + boot.Serial().string() + "):\n" + boot.ConsoleTail();
                if (problems.empty()) {
                    std::this_thread::sleep_for(at);
                    boot.CutThePower();
                    boot.WaitForEnd(30s);
                    if (ReadWhole(boot.Serial()).find("glent-vm: glent ended") != std::string::npos)
                        where += " (its run had ended)";
                }
            }
            if (problems.empty())
                problems = FinishAfterTheCut(Filesystem(), folder.Path(), image);
            return Failed(folder, where, problems);
        });
    }
    ExpectNoProblems(RunSideBySide(cases), context);
}

// KNOWN FAULT, disabled until the program is mended: a power cut just
// after the directory holding GLENT.LCK's new name is flushed, and before
// the lock's content is, leaves an empty GLENT.LCK on ext4, xfs and btrfs
// alike (the crash images of write_cache_test.cpp meet it at that flush).
// Every later run, on the next boot as on this one, cannot read it, waits
// two minutes and gives up, asking the sysop to remove it: the run after
// the power cut does not finish the job by itself.
TEST_P(PowerCut, DISABLED_KnownFault_ACutJustAfterTheLockIsNamedIsFinishedByTheNextBoot)
{
    CaseFolder folder(Named("lock-named"));
    fs::path image = folder.Path() / "disk.img";
    ASSERT_EQ(MakeCollectionDisk(Filesystem(), image), "");
    {
        Boot boot(folder.Path(), "cut-boot");
        ASSERT_EQ(boot.Start({Filesystem(), image, "fsync,1,after", ""}), "");
        ASSERT_EQ(boot.WaitForEnd(120s), kCutExitCode) << "serial log " << boot.Serial() << ":\n" << boot.ConsoleTail();
    }
    ExpectNoProblems({Failed(folder, "cut just after the lock's name is on the disk (fsync,1,after)",
                             FinishAfterTheCut(Filesystem(), folder.Path(), image, true))});
}

INSTANTIATE_TEST_SUITE_P(LinuxVm, PowerCut, ::testing::Values(Disk::Ext4, Disk::Xfs, Disk::Btrfs), NameOf);

// KNOWN FAULT on vfat, disabled until the program is mended: Linux's FAT
// driver writes a renamed file's new directory entry without its first
// cluster and size, which follow when the file's inode is written back (up
// to half a minute later), and the new entry and the removal of the old
// one may reach the disk in either order. GLENT never flushes a renamed
// file, so a power cut during the pass, or in the half minute after the
// run has said its prompts were added, leaves prompt files that are empty
// (fsck.fat then frees their clusters), and delivered files beside an empty
// file under their new number, which the next run takes for a number in
// use: it skips every pair still delivered and says 0 prompts were added.
INSTANTIATE_TEST_SUITE_P(DISABLED_KnownFaultOnVfat, PowerCut, ::testing::Values(Disk::Vfat), NameOf);

}  // namespace
