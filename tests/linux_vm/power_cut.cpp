#include "power_cut.h"

#include <algorithm>

namespace fs = std::filesystem;

std::string NameOf(const ::testing::TestParamInfo<Disk>& disk) { return DiskName(disk.param); }

namespace {

// Boots the machine on the image and reads what it did; gives what went
// wrong, or "".
std::string BootAndRun(Disk disk, const fs::path& folder, const fs::path& image, const std::string& name,
                       bool removeLock, BootReport& report)
{
    Boot boot(folder, name);
    BootOptions options{disk, image, "", ""};
    options.RemoveLock = removeLock;
    std::string started = boot.Start(options);
    if (!started.empty())
        return started;
    int ended = boot.WaitForEnd(kBootLimit);
    if (ended != 0)
        return "the " + name + " did not power itself off (qemu: " + std::to_string(ended) + "; serial log " +
               boot.Serial().string() + "):\n" + boot.ConsoleTail();
    return boot.ReadReport(report);
}

// A run that waited two minutes for a lock it cannot read and gave up:
// the usual block, and nothing changed.
std::string DifferencesFromAGiveUp(const BootReport& report)
{
    std::string problems;
    ScreenLines expected = Joined({WaitingForUnreadableLock(), GaveUpOnUnreadableLock()});
    if (report.Screen != expected || report.ExitCode != 0)
        problems += "the run did not give up on the lock it cannot read, as it says it does (exit code " +
                    std::to_string(report.ExitCode) + ")\n";
    std::vector<std::string> after;
    for (const auto& [name, content] : report.After)
        after.push_back(name);
    std::vector<std::string> before = report.Names;
    std::sort(before.begin(), before.end());
    if (after != before)
        problems += "the run that gave up changed the collection's names\n";
    return problems;
}

}  // namespace

std::string FinishAfterTheCut(Disk disk, const fs::path& folder, const fs::path& image, bool strict)
{
    std::string problems = RepairAsABootWould(disk, image, folder / "repair.log");
    if (!problems.empty())
        return "the repair after the cut failed: " + problems;
    BootReport report;
    problems = BootAndRun(disk, folder, image, "next-boot", false, report);
    if (problems.empty() && !strict && report.LockFound && !IsWholeLock(report.Lock)) {
        std::string gaveUp = DifferencesFromAGiveUp(report);
        if (!gaveUp.empty())
            return "after the next boot's run, which found GLENT.LCK unreadable (serial log " +
                   (folder / "next-boot.serial").string() + "):\n" + gaveUp;
        problems = BootAndRun(disk, folder, image, "boot-after-the-hand", true, report);
        if (problems.empty())
            problems = DifferencesFromAFinishedJob(report);
        if (!problems.empty())
            return "after GLENT.LCK was removed by hand (serial log " +
                   (folder / "boot-after-the-hand.serial").string() + "):\n" + problems;
    } else {
        if (problems.empty())
            problems = DifferencesFromAFinishedJob(report);
        if (!problems.empty())
            return "after the next boot's run (serial log " + (folder / "next-boot.serial").string() + "):\n" +
                   problems;
    }
    return CheckReadOnly(disk, image, folder / "check.log");
}

std::string Failed(CaseFolder& folder, const std::string& what, const std::string& problems)
{
    if (problems.empty())
        return "";
    folder.Keep();
    return what + ":\n" + problems + "(kept in " + folder.Path().string() + ")";
}

void ExpectNoProblems(const std::vector<std::string>& problems, const std::string& context)
{
    for (const std::string& problem : problems)
        if (!problem.empty())
            ADD_FAILURE() << problem << context;
}

