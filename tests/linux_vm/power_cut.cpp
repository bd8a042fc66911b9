/*
 * Cuts glent's run in the virtual machine at a chosen system call and checks that the next boot
 * finishes the job. An uncut, traced run gives the list of calls, from which a cut is named as
 * call, count and side. The cut boot resumes a machine kept just before glent starts, on its own
 * copy of that machine's disk, and the same image then goes through repair, a normal boot and a
 * read-only check. Problems travel as text, with an empty string for none, so each step runs only
 * while the text is still empty.
 */
#include "power_cut.h"

#include <map>
#include <mutex>
#include <sstream>

#include "write_log.h"

namespace fs = std::filesystem;

std::string NameOf(const ::testing::TestParamInfo<Disk>& disk) { return DiskName(disk.param); }

// The order matters: the repair writes to the image, so it comes before qemu opens it, and the
// last check reads the image only after qemu has ended. An exit code other than 0, such as -1 when
// the time ran out, stops here before the report is read.
std::string FinishAfterTheCut(Disk disk, const fs::path& folder, const fs::path& image, int delivered)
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
        problems = DifferencesFromAFinishedJob(delivered, report);
    if (!problems.empty())
        return "after the next boot's run (serial log " + next.Serial().string() + "):\n" + problems;
    return CheckReadOnly(disk, image, folder / "check.log");
}

namespace {

// A machine kept waiting just before glent starts, and its disk then.
struct Waiting {
    fs::path State;
    fs::path Image;
};

// Makes one waiting machine per disk and delivered count, then hands out its paths on later calls.
std::string WaitingMachine(Disk disk, int delivered, Waiting& waiting)
{
    static std::mutex making;
    static std::map<std::pair<Disk, int>, Waiting> made;
    // Held through the whole making, so that cases running side by side do not build the same
    // machine twice; the others wait, even for a different disk.
    std::lock_guard<std::mutex> hold(making);
    const std::pair<Disk, int> key = {disk, delivered};
    if (made.count(key) == 0) {
        static CaseFolder kept("waiting");
        const std::string name = std::string(DiskName(disk)) + "-" + std::to_string(delivered);
        // The state, some 120 MB, on the disk: in memory it would stay there
        // after a test that was killed.
        Waiting machine = {kept.Path() / (name + ".state"), kept.Scratch() / (name + ".img")};
        std::string problems = MakeCollectionDisk(disk, machine.Image, delivered);
        if (problems.empty()) {
            Boot boot(kept.Path(), name + "-boot");
            BootOptions options = OnDisk(disk, machine.Image);
            options.Waits = true;
            problems = boot.Start(options);
            if (problems.empty())
                problems = boot.Keep(machine.State);
        }
        if (!problems.empty()) {
            kept.Keep();
            return "the machine to resume could not be kept: " + problems;
        }
        // Reached only on success, so a failed making leaves no entry and the next call tries
        // again.
        made[key] = machine;
    }
    waiting = made[key];
    return "";
}

}  // namespace

std::string BootCutAt(Disk disk, int delivered, const fs::path& folder, const fs::path& image,
                      const std::string& cutAt)
{
    Waiting waiting;
    std::string problems = WaitingMachine(disk, delivered, waiting);
    // The state kept matches the disk as it was at that moment, so each case writes to a copy and
    // the shared image stays as it was.
    if (problems.empty())
        problems = CopySparse(waiting.Image, image);
    if (!problems.empty())
        return problems;
    Boot boot(folder, "cut-boot");
    BootOptions options = OnDisk(disk, image);
    options.ResumeFrom = waiting.State;
    problems = boot.Start(options);
    if (problems.empty())
        problems = boot.Resume(cutAt);
    int ended = problems.empty() ? boot.WaitForEnd(std::chrono::seconds(120)) : kCutExitCode;
    // Exit code 0 lands here too: the machine powered itself off without the cut ending it.
    if (problems.empty() && ended != kCutExitCode)
        problems = "the run was not cut there (qemu: " + std::to_string(ended) + "; serial log " +
                   boot.Serial().string() + "):\n" + boot.ConsoleTail();
    return problems;
}

// "fsync /mnt/prompts/glent.jnl = 0" gives Name "fsync", one path in On and Result "0". A line
// without " = " is taken whole, with an empty Result.
std::vector<LoggedCall> ParseCalls(const std::vector<std::string>& lines)
{
    std::vector<LoggedCall> calls;
    for (const std::string& line : lines) {
        size_t equals = line.rfind(" = ");
        std::istringstream words(line.substr(0, equals));
        LoggedCall call;
        words >> call.Name;
        for (std::string path; words >> path;)
            call.On.push_back(path);
        call.Result = equals == std::string::npos ? "" : line.substr(equals + 3);
        calls.push_back(call);
    }
    return calls;
}

// Counts the calls of the same name up to and including the index: for fsync, rename, fsync, index
// 2 and "before" give "fsync,2,before". The index must lie within the list.
std::string CutAtCall(const std::vector<LoggedCall>& calls, size_t index, const char* side)
{
    int nth = 0;
    for (size_t i = 0; i <= index && i < calls.size(); ++i)
        nth += calls[i].Name == calls[index].Name ? 1 : 0;
    return calls[index].Name + "," + std::to_string(nth) + "," + side;
}

std::string TraceAnUncutRun(Disk disk, int delivered, CaseFolder& folder, std::vector<LoggedCall>& calls)
{
    fs::path image = folder.Scratch() / "disk.img";
    std::string problems = MakeCollectionDisk(disk, image, delivered);
    if (!problems.empty())
        return problems;
    Boot boot(folder.Path(), "traced-boot");
    BootOptions options = OnDisk(disk, image);
    options.Trace = true;
    problems = boot.Start(options);
    if (!problems.empty())
        return problems;
    if (boot.WaitForEnd(kBootLimit) != 0)
        return "the traced boot did not power itself off (serial log " + boot.Serial().string() + "):\n" +
               boot.ConsoleTail();
    BootReport report;
    problems = boot.ReadReport(report);
    if (problems.empty())
        problems = DifferencesFromAFinishedJob(delivered, report);
    if (problems.empty() && report.Calls.empty())
        problems = "the traced run logged no call";
    // Filled even where the report shows problems, so the returned text, not the list, tells
    // whether the trace can be used.
    calls = ParseCalls(report.Calls);
    return problems.empty() ? CheckReadOnly(disk, image, folder.Path() / "check.log") : problems;
}

std::string Failed(CaseFolder& folder, const std::string& what, const std::string& problems)
{
    if (problems.empty())
        return "";
    folder.Keep();
    return what + ":\n" + problems + "(kept in " + folder.Path().string() + ")";
}

// ADD_FAILURE does not end the test, so one run reports the problems of every failed case.
void ExpectNoProblems(const std::vector<std::string>& problems, const std::string& context)
{
    for (const std::string& problem : problems)
        if (!problem.empty())
            ADD_FAILURE() << problem << context;
}

