#include "power_cut.h"

namespace fs = std::filesystem;

std::string NameOf(const ::testing::TestParamInfo<Disk>& disk) { return DiskName(disk.param); }

std::string FinishAfterTheCut(Disk disk, const fs::path& folder, const fs::path& image)
{
    std::string problems = RepairAsABootWould(disk, image, folder / "repair.log");
    if (!problems.empty())
        return "the repair after the cut failed: " + problems;
    Boot next(folder, "next-boot");
    problems = next.Start(OnDisk(disk, image));
    if (!problems.empty())
        return problems;
    int ended = next.WaitForEnd(kBootLimit);
    if (ended != 0)
        return "the next boot did not power itself off (qemu: " + std::to_string(ended) + "; serial log " +
               next.Serial().string() + "):\n" + next.ConsoleTail();
    BootReport report;
    problems = next.ReadReport(report);
    if (problems.empty())
        problems = DifferencesFromAFinishedJob(disk, report);
    if (!problems.empty())
        return "after the next boot's run (serial log " + next.Serial().string() + "):\n" + problems;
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

