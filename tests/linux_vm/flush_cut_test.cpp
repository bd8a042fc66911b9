// The Linux program on vfat, as fstab and as an automounter mount it,
// where every rename is put on the disk in two flushes, the renamed file's
// and then its directory's. A run of 20 pairs is cut just before each of
// its fsyncs in turn, counted from an uncut run; and a cut between a
// screen file's two flushes is met by a boot that does not repair the
// disk first, as Linux mounts a FAT stick unless fstab or the automounter
// asks for fsck.
#include <chrono>
#include <functional>

#include "power_cut.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kPairs = 20;
// Most of each case is the next boot waiting out the dead run's lock, so
// more machines run at once than elsewhere.
constexpr size_t kMachinesAtOnce = 8;

class OnVfat : public PowerCut {};

std::string Shown(const LoggedCall& call)
{
    std::string text = call.Name;
    for (const std::string& path : call.On)
        text += " " + Base(path);
    return text;
}

std::string PromptName(int number, const char* extension) { return "vesk" + std::to_string(number) + extension; }

TEST_P(OnVfat, JustBeforeEachFlushIsFinishedByTheNextBoot)
{
    std::vector<LoggedCall> calls;
    {
        CaseFolder folder(Named("traced"));
        ASSERT_EQ(Failed(folder, "an uncut run with its calls logged",
                         TraceAnUncutRun(Filesystem(), kPairs, folder, calls)),
                  "");
    }
    std::vector<size_t> flushes;
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].Name == "fsync")
            flushes.push_back(i);
    ASSERT_FALSE(flushes.empty()) << "the uncut run flushed nothing";
    std::vector<std::function<std::string()>> cases;
    for (size_t n = 1; n <= flushes.size(); ++n) {
        const size_t at = flushes[n - 1];
        const std::string where = "cut before fsync " + std::to_string(n) + " of " + std::to_string(flushes.size()) +
                                  ", " + Shown(calls[at]) + (at > 0 ? ", after " + Shown(calls[at - 1]) : "");
        cases.push_back([this, n, where] {
            CaseFolder folder(Named("flush"));
            fs::path image = folder.Scratch() / "disk.img";
            std::string problems =
                BootCutAt(Filesystem(), kPairs, folder.Path(), image, "fsync," + std::to_string(n) + ",before");
            if (problems.empty())
                problems = FinishAfterTheCut(Filesystem(), folder.Path(), image, kPairs);
            return Failed(folder, where, problems);
        });
    }
    ExpectNoProblems(RunSideBySide(cases, kMachinesAtOnce));
}

// The run takes the dead run's lock over and may give it up again: the
// lock alone may be gone, or as it was.
std::string ChangedBesidesTheLock(const Files& before, const Files& after)
{
    std::string changed;
    for (const auto& [name, content] : before) {
        auto found = after.find(name);
        if (found == after.end() ? name != "GLENT.LCK" : found->second != content)
            changed += " " + name;
    }
    for (const auto& [name, content] : after)
        if (before.count(name) == 0)
            changed += " " + name + " (new)";
    return changed;
}

TEST_P(OnVfat, NotRepairedAfterACutBetweenARenamesFlushesIsLeftAsItIsTillRepaired)
{
    std::vector<LoggedCall> calls;
    {
        CaseFolder folder(Named("traced"));
        ASSERT_EQ(Failed(folder, "an uncut run with its calls logged",
                         TraceAnUncutRun(Filesystem(), kPairs, folder, calls)),
                  "");
    }
    // The screen file of the pair half way, flushed under its new name; the
    // cut comes before its directory's flush.
    const std::string screen = PromptName(kInstalled + kPairs / 2 + 1, ".ans");
    size_t directoryFlush = calls.size();
    for (size_t i = 0; i + 1 < calls.size(); ++i)
        if (calls[i].Name == "fsync" && !calls[i].On.empty() && Base(calls[i].On[0]) == screen &&
            calls[i + 1].Name == "fsync" && !calls[i + 1].On.empty() && Base(calls[i + 1].On[0]) == "prompts")
            directoryFlush = i + 1;
    ASSERT_LT(directoryFlush, calls.size()) << "the uncut run flushed no directory just after " << screen;
    const std::string cutAt = CutAtCall(calls, directoryFlush, "before");

    CaseFolder folder(Named("unrepaired"));
    fs::path image = folder.Scratch() / "disk.img";
    std::string problems = BootCutAt(Filesystem(), kPairs, folder.Path(), image, cutAt);
    ASSERT_EQ(Failed(folder, "the cut before the directory's flush after " + screen + " (" + cutAt + ")", problems),
              "");

    Boot unrepaired(folder.Path(), "unrepaired-boot");
    BootOptions options = OnDisk(Filesystem(), image);
    options.KeepBefore = true;
    ASSERT_EQ(unrepaired.Start(options), "");
    ASSERT_EQ(unrepaired.WaitForEnd(kBootLimit), 0)
        << "serial log " << unrepaired.Serial() << ":\n" << unrepaired.ConsoleTail();
    BootReport report;
    ASSERT_EQ(unrepaired.ReadReport(report), "");
    const std::string context = "\n(the cut before the directory's flush after " + screen + ", " + cutAt +
                                "; serial log " + unrepaired.Serial().string() + ")";
    const ScreenLines expected =
        Joined({report.LockFound ? WaitingFor(kGuestHost + " (Linux)") : ScreenLines{}, DiskNeedsRepair()});
    EXPECT_EQ(report.Screen, expected) << context;
    EXPECT_EQ(report.ExitCode, 0) << context;
    EXPECT_EQ(report.Errors, "") << context;
    EXPECT_EQ(ChangedBesidesTheLock(report.Before, report.After), "")
        << "the unrepaired disk's files changed" << context;

    // Then the repair a boot runs, and a boot that finishes the job.
    EXPECT_EQ(Failed(folder, "repaired after the unrepaired boot",
                     FinishAfterTheCut(Filesystem(), folder.Path(), image, kPairs)),
              "")
        << context;
    if (HasFailure())
        folder.Keep();
}

INSTANTIATE_TEST_SUITE_P(LinuxVm, OnVfat, ::testing::Values(Disk::Vfat, Disk::VfatAutomounted), NameOf);

}  // namespace
