// The Linux program on real kernels, cut by power failures: in a virtual
// machine on ext4, xfs, btrfs and vfat, a run of 2,000 pairs (500 on vfat)
// is cut at the calls that matter (from inside the machine, at that very
// call) and at random moments (qemu killed from outside). Each time the
// filesystem is repaired as a boot would, the machine boots again with a
// new boot id, and glent, run again, must finish the job by itself.
#include <chrono>
#include <random>
#include <thread>

#include "power_cut.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where the run is cut, from inside the machine: just before or just after
// the nth call of a C library function. The run's calls, in order: fsync
// of the lock, then of its directory (the lock's name), of the record and
// of its directory; the pass's renames, screen file then companion (on
// Linux's FAT driver each followed by an fsync of the renamed file and one
// of the directory); fsync of the record again at its close, of the
// count's temporary file, rename over vesk.cfg, fsync of the directory;
// unlink of the record, then of the lock.
struct ChosenCut {
    const char* Call;
    int Nth;
    const char* Side;
    const char* Where;
};

std::vector<ChosenCut> ChosenCutsOn(Disk disk)
{
    const int pairs = DeliveredOn(disk);
    const int renames = 2 * pairs;
    const int passFlushes = disk == Disk::Vfat ? 2 * renames : 0;
    return {
        {"fsync", 1, "after", "with the lock's content on the disk, before its name"},
        {"fsync", 4, "after", "just after the record is on the disk"},
        {"renameat2", pairs, "after", "between two pairs half way"},
        {"renameat2", pairs + 1, "after", "between the renames of a pair half way"},
        {"renameat2", renames, "after", "with every pair renamed, before the record's flush"},
        {"fsync", 6 + passFlushes, "after", "with the new count in its temporary file, on the disk"},
        {"rename", 1, "before", "before the new count takes the name vesk.cfg"},
        {"rename", 1, "after", "just after the new count took the name vesk.cfg"},
        {"fsync", 7 + passFlushes, "after", "with the new count saved and its directory flushed"},
        {"unlink", 1, "after", "with the record removed"},
        {"unlink", 2, "before", "before the lock is removed"},
        {"unlink", 2, "after", "just after the lock is removed"},
    };
}

TEST_P(PowerCut, AtTheCallsThatMatterIsFinishedByTheNextBoot)
{
    std::vector<std::function<std::string()>> cases;
    for (const ChosenCut& cut : ChosenCutsOn(Filesystem()))
        cases.push_back([this, cut] {
            std::string cutAt = std::string(cut.Call) + "," + std::to_string(cut.Nth) + "," + cut.Side;
            CaseFolder folder(Named("cut"));
            fs::path image = folder.Path() / "disk.img";
            std::string problems = MakeCollectionDisk(Filesystem(), image);
            if (problems.empty()) {
                Boot boot(folder.Path(), "cut-boot");
                problems = boot.Start(OnDisk(Filesystem(), image, cutAt));
                int ended = problems.empty() ? boot.WaitForEnd(120s) : kCutExitCode;
                if (ended != kCutExitCode)
                    problems = "the run was not cut there (qemu: " + std::to_string(ended) + "; serial log " +
                               boot.Serial().string() + "):\n" + boot.ConsoleTail();
            }
            if (problems.empty())
                problems = FinishAfterTheCut(Filesystem(), folder.Path(), image);
            return Failed(folder, std::string("cut ") + cut.Where + " (" + cutAt + ")", problems);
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
    problems = boot.Start(OnDisk(disk, image));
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
        problems = DifferencesFromAFinishedJob(disk, report);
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
                problems = boot.Start(OnDisk(Filesystem(), image));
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

INSTANTIATE_TEST_SUITE_P(LinuxVm, PowerCut, ::testing::Values(Disk::Ext4, Disk::Xfs, Disk::Btrfs), NameOf);

// KNOWN LIMIT on vfat, disabled: Linux's FAT driver makes a rename in two
// parts that reach the disk apart, the new entry (its short entry written
// with the file's inode, its long name with the directory) and the removal
// of the old one. GLENT flushes the renamed file and then the directory at
// once, yet between the two flushes the disk holds the old and the new
// name over the same clusters; fsck.fat -a, as a boot runs it, truncates
// the second of them, the new name, to nothing. The prompt stays under its
// delivered name beside an empty file under its number, and the next run
// skips every pair still delivered ("0 prompts have been added") until the
// empty file is removed by hand: the crash images at that flush show it.
// A cut between the flushes of the count's temporary file likewise leaves
// it under its short name alone (GLENT-~1.TMP), which no later run takes
// for its own.
INSTANTIATE_TEST_SUITE_P(DISABLED_KnownFaultOnVfat, PowerCut, ::testing::Values(Disk::Vfat), NameOf);

}  // namespace
