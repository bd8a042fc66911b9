// The Linux program on real kernels, cut by power failures: in a virtual
// machine on ext4, xfs, btrfs, vfat (as fstab and as an automounter mount
// it), exFAT and NTFS (ntfs-3g), a run of 2,000 pairs (500 on vfat, exFAT
// and NTFS) is cut at the calls that matter (from inside the machine, at that
// very call) and at random moments (qemu killed from outside). Each time the
// filesystem is repaired as a boot would, the machine boots again with a
// new boot id, and glent, run again, must finish the job by itself.
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "power_cut.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where the run is cut, from inside the machine: just before or just after
// a call of a C library function, found in the calls an uncut run made, so
// that each filesystem's own sequence is cut at the same moments: the
// lock's content and name on the disk (fsync of the lock, then of its
// directory), the record's likewise; the pass, each rename a no-replace
// rename or, where the filesystem refuses that (FUSE), a link and the
// removal of the delivered name, on Linux's FAT driver each followed by an
// fsync of the renamed file and one of the directory; the record flushed
// again, the count's temporary file flushed and renamed over vesk.cfg, the
// directory flushed; the record and the lock each moved to a passing name
// and removed there.
struct ChosenCut {
    std::string At;
    std::string Where;
};

bool Touches(const LoggedCall& call, const std::string& name)
{
    return std::any_of(call.On.begin(), call.On.end(), [&](const std::string& path) { return Base(path) == name; });
}

bool TakesAway(const LoggedCall& call, const std::string& name)
{
    return (call.Name == "renameat2" || call.Name == "rename" || call.Name == "unlink") && !call.On.empty() &&
           Base(call.On[0]) == name && call.Result == "0";
}

// The collection's directory, /mnt/prompts in the machine.
bool FlushesTheDirectory(const LoggedCall& call) { return call.Name == "fsync" && Touches(call, "prompts"); }

std::string Number(int i)
{
    char text[8];
    snprintf(text, sizeof text, "%04d", i % 10000);
    return text;
}

std::vector<ChosenCut> ChosenCutsIn(const std::vector<LoggedCall>& calls, int pairs, std::string& problem)
{
    const size_t none = calls.size();
    auto find = [&](size_t from, const std::function<bool(const LoggedCall&)>& wanted) {
        for (size_t i = from; i < calls.size(); ++i)
            if (wanted(calls[i]))
                return i;
        return none;
    };
    auto flushOf = [](const std::string& name) {
        return [name](const LoggedCall& call) { return call.Name == "fsync" && Touches(call, name); };
    };
    const std::string screen = "p" + Number(pairs / 2) + ".an-";
    const std::string companion = "p" + Number(pairs / 2) + ".cf-";
    size_t lock = find(0, flushOf("GLENT.LCK"));
    size_t record = find(0, flushOf("glent.jnl"));
    size_t recordNamed = find(record + 1, FlushesTheDirectory);
    size_t pairHalfWay = find(0, [&](const LoggedCall& call) { return Touches(call, screen); });
    size_t companionHalfWay = find(0, [&](const LoggedCall& call) { return Touches(call, companion); });
    size_t linked = find(0, [&](const LoggedCall& call) { return call.Name == "linkat" && Touches(call, screen); });
    size_t recordAgain = find(companionHalfWay, flushOf("glent.jnl"));
    size_t countNamed = find(0, [](const LoggedCall& call) {
        return call.Name == "rename" && call.On.size() == 2 && Base(call.On[1]) == "vesk.cfg";
    });
    size_t countWritten = countNamed < none ? find(0, flushOf(Base(calls[countNamed].On[0]))) : none;
    size_t countSaved = find(countNamed, FlushesTheDirectory);
    size_t recordGone = find(countNamed, [](const LoggedCall& call) { return TakesAway(call, "glent.jnl"); });
    size_t lockLeaving = find(recordGone, [](const LoggedCall& call) { return Touches(call, "GLENT.LCK"); });
    size_t lockGone = find(recordGone, [](const LoggedCall& call) { return TakesAway(call, "GLENT.LCK"); });
    for (size_t found : {lock, record, recordNamed, pairHalfWay, companionHalfWay, recordAgain, countNamed, countWritten,
                         countSaved, recordGone, lockLeaving, lockGone})
        if (found == none || pairHalfWay == 0) {
            problem = "the uncut run's " + std::to_string(calls.size()) + " calls are not those of a whole run";
            return {};
        }
    std::vector<ChosenCut> cuts = {
        {CutAtCall(calls, lock, "after"), "with the lock's content on the disk, before its name"},
        {CutAtCall(calls, recordNamed, "after"), "just after the record is on the disk"},
        {CutAtCall(calls, pairHalfWay - 1, "after"), "between two pairs half way"},
        {CutAtCall(calls, companionHalfWay - 1, "after"), "between the renames of a pair half way"},
        {CutAtCall(calls, recordAgain, "before"), "with every pair renamed, before the record's flush"},
        {CutAtCall(calls, countWritten, "after"), "with the new count in its temporary file, on the disk"},
        {CutAtCall(calls, countNamed, "before"), "before the new count takes the name vesk.cfg"},
        {CutAtCall(calls, countNamed, "after"), "just after the new count took the name vesk.cfg"},
        {CutAtCall(calls, countSaved, "after"), "with the new count saved and its directory flushed"},
        {CutAtCall(calls, recordGone, "after"), "with the record's name gone"},
        {CutAtCall(calls, lockLeaving, "before"), "before the lock is removed"},
        {CutAtCall(calls, lockGone, "after"), "just after the lock's name is gone"},
    };
    if (linked != none)
        cuts.push_back({CutAtCall(calls, linked, "after"), "with a screen file half way linked, its delivered name still there"});
    return cuts;
}

TEST_P(PowerCut, AtTheCallsThatMatterIsFinishedByTheNextBoot)
{
    std::vector<LoggedCall> calls;
    std::string problem;
    {
        CaseFolder folder(Named("traced"));
        problem = Failed(folder, "an uncut run with its calls logged",
                         TraceAnUncutRun(Filesystem(), DeliveredOn(Filesystem()), folder, calls));
        ASSERT_EQ(problem, "");
    }
    std::vector<ChosenCut> cuts = ChosenCutsIn(calls, DeliveredOn(Filesystem()), problem);
    ASSERT_EQ(problem, "");
    std::vector<std::function<std::string()>> cases;
    for (const ChosenCut& cut : cuts)
        cases.push_back([this, cut] {
            CaseFolder folder(Named("cut"));
            fs::path image = folder.Scratch() / "disk.img";
            std::string problems = BootCutAt(Filesystem(), DeliveredOn(Filesystem()), folder.Path(), image, cut.At);
            if (problems.empty())
                problems = FinishAfterTheCut(Filesystem(), folder.Path(), image);
            return Failed(folder, "cut " + cut.Where + " (" + cut.At + ")", problems);
        });
    ExpectNoProblems(RunSideBySide(cases));
}

// An uncut run, timed from the console: the span the random cuts fall in.
std::string RunUncut(Disk disk, const CaseFolder& caseFolder, std::chrono::microseconds& took)
{
    const fs::path& folder = caseFolder.Path();
    fs::path image = caseFolder.Scratch() / "disk.img";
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
    const std::string context = SeedNote(seed, "cuts at the same moments of the run");
    std::chrono::microseconds took{};
    {
        CaseFolder folder(Named("uncut"));
        std::string problems = RunUncut(Filesystem(), folder, took);
        ASSERT_EQ(Failed(folder, "an uncut run", problems), "");
    }
    // Moments from glent's start to a little past its end, as the console
    // showed them to the host.
    constexpr int kMoments = 4;
    std::vector<std::function<std::string()>> cases;
    for (std::chrono::microseconds at : RandomMoments(seed, took, kMoments)) {
        cases.push_back([this, at] {
            CaseFolder folder(Named("moment"));
            fs::path image = folder.Scratch() / "disk.img";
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

// On vfat these fail until the program is mended: Linux's FAT driver
// makes a rename in two parts that reach the disk apart, the new entry
// (its short entry written with the file's inode, its long name with the
// directory) and the removal of the old one. GLENT flushes the renamed
// file and then the directory at once, yet between the two flushes the
// disk holds the old and the new name over the same clusters; fsck.fat -a,
// as a boot runs it, truncates the second of them, the new name, to
// nothing. A cut between the flushes of the count's temporary file
// likewise leaves it under its short name alone (GLENT-~1.TMP).
INSTANTIATE_TEST_SUITE_P(LinuxVm, PowerCut,
                         ::testing::Values(Disk::Ext4, Disk::Xfs, Disk::Btrfs, Disk::Vfat, Disk::VfatAutomounted,
                                           Disk::Exfat, Disk::Ntfs),
                         NameOf);

}  // namespace
