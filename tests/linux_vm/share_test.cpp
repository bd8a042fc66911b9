// The Linux program on real network shares, from two machines: Linux
// guests of their own (each with a host name and machine id that stay the
// same across its boots) mount a share of a server on this machine's
// loopback, Samba through the kernel's cifs client or nfs-ganesha through
// its NFS client, and reach it only through their links. A power cut kills
// the machine and leaves its link silent, so that the server keeps its
// session and open files as it would for a real one, until the test lets
// it notice.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "power_cut.h"
#include "share_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Machine {
    std::string Host;
    std::string Id;
};
const Machine kMachineA = {"glent-a", "5d1c7e9a3b2f4068a1c3e5f7092b4d6e"};
const Machine kMachineB = {"glent-b", "8e2a4c6e0f1b3d5a7c9e1f3a5b7d9c0e"};

// A share takes longer than a disk: the server makes a new machine wait
// for what a dead one held (some 35 seconds a file on Samba), and a boot
// that waits for a holder gives up after two minutes.
constexpr std::chrono::seconds kShareBootLimit{420};
constexpr int kDelivered = 2000;

class OnShare : public ::testing::TestWithParam<Share> {
protected:
    void SetUp() override
    {
        if (!MissingForShare(GetParam()).empty())
            GTEST_SKIP() << MissingForShare(GetParam());
    }
    Share Kind() const { return GetParam(); }
    std::string Named(const std::string& what) const
    {
        return std::string(ShareName(GetParam())) == "SMB" ? "smb-" + what : "nfs-" + what;
    }
};

std::string NameOf(const ::testing::TestParamInfo<Share>& share) { return ShareName(share.param); }

BootOptions On(const ShareServer& server, const Machine& machine)
{
    BootOptions options;
    options.Share = server.Link();
    options.Host = machine.Host;
    options.MachineId = machine.Id;
    return options;
}

// Boots the machine to its end and reads its report; gives what went wrong, or "".
std::string BootToTheEnd(Boot& boot, const BootOptions& options, BootReport& report,
                         std::chrono::seconds limit = kShareBootLimit)
{
    std::string problems = boot.Start(options);
    if (!problems.empty())
        return problems;
    int ended = boot.WaitForEnd(limit);
    if (ended != 0)
        return "the boot did not power itself off (qemu: " + std::to_string(ended) + "; serial log " +
               boot.Serial().string() + "):\n" + boot.ConsoleTail();
    return boot.ReadReport(report);
}

// A boot that finds a lock shows the waiting line before anything else.
bool LockIsThere(const ShareServer& server) { return fs::exists(server.Export() / "GLENT.LCK"); }

// The collection less the files that runs remove under a passing name of
// their own: a share keeps them listed while a dead machine's session
// holds them.
Files WithoutPassingFiles(Files files)
{
    std::erase_if(files, [](const auto& file) {
        const std::string& name = file.first;
        return name.size() == 12 && name.rfind("GLENT", 0) == 0 && name.substr(8) == ".TMP" &&
               name.find_first_not_of("0123456789ABCDEF", 5) == 8;
    });
    return files;
}

// A run of a finished job on the share, which waited for the given holder ("" for none).
std::string FinishedJob(const RunReport& run, const std::string& waitedFor, const ShareServer& server,
                        int delivered = kDelivered)
{
    return DifferencesFromAFinishedJob(delivered, run.Screen, run.ExitCode, run.Errors, waitedFor,
                                       WithoutPassingFiles(ContentsOf(server.Export())));
}

RunReport FirstRun(const BootReport& report) { return {report.Screen, report.Errors, report.ExitCode}; }

// Once the server has let go of what a dead machine held, the removed files
// it kept listed are gone: the collection alone is left.
std::string NothingLeftOnceLetGo(Boot& dead, const ShareServer& server, int delivered = kDelivered)
{
    dead.LetTheServerNotice();
    std::string problems;
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
        problems = DifferencesFromTheFinishedCollection(delivered, ContentsOf(server.Export()));
        if (problems.empty())
            return "";
        std::this_thread::sleep_for(200ms);
    }
    return "once the server let go of the dead machine:\n" + problems;
}

TEST_P(OnShare, TheDemoShowsItsScreenAndResult)
{
    CaseFolder folder(Named("demo"));
    ShareServer server(Kind(), folder.Path() / "server");
    ASSERT_EQ(server.Start(), "");
    fs::copy(GLENT_VM_DEMO, server.Export());
    const Files demo = ContentsOf(GLENT_VM_DEMO);
    Boot boot(folder.Path(), "demo");
    BootReport report;
    ASSERT_EQ(BootToTheEnd(boot, On(server, kMachineA), report), "") << server.LogTail();
    EXPECT_EQ(report.Screen, Joined({CountBlock(3), SummaryBlock(3)}));
    EXPECT_EQ(report.ExitCode, 0);
    Files expected = demo;
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{"harbor.an-", "vesk4.ans"},
                                                                                 {"harbor.cf-", "vesk4.cfg"},
                                                                                 {"Meteor.an-", "vesk5.ans"},
                                                                                 {"METEOR.CF-", "vesk5.cfg"},
                                                                                 {"sunrise.an-", "vesk6.ans"},
                                                                                 {"sunrise.cf-", "vesk6.cfg"}}) {
        expected[to] = demo.at(from);
        expected.erase(from);
    }
    expected["vesk.cfg"] = "6";
    EXPECT_EQ(ContentsOf(server.Export()), expected);
    if (HasFailure())
        folder.Keep();
}

// Both machines let go at the same second of their clocks, which are this
// machine's: one installs every pair, the other waits for it, naming it,
// and finds nothing left to do; or, where the first was done before the
// second looked, runs after it without waiting.
TEST_P(OnShare, TwoMachinesStartedAtOneMomentTakeTurns)
{
    constexpr int kRounds = 3;
    constexpr int kPairs = 500;
    for (int round = 1; round <= kRounds; ++round) {
        CaseFolder folder(Named("turns"));
        ShareServer server(Kind(), folder.Path() / "server");
        ASSERT_EQ(server.Start(), "");
        WriteCollection(server.Export(), kPairs);
        // Time for both to boot and mount first.
        const long long start = std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count() +
                                20;
        std::vector<Machine> machines = {kMachineA, kMachineB};
        std::vector<BootReport> reports(2);
        std::vector<std::function<std::string()>> boots;
        for (size_t i = 0; i < machines.size(); ++i)
            boots.push_back([&, i] {
                Boot boot(folder.Path(), machines[i].Host);
                BootOptions options = On(server, machines[i]);
                options.StartAt = start;
                return BootToTheEnd(boot, options, reports[i]);
            });
        std::vector<std::string> problems = RunSideBySide(boots);
        ASSERT_EQ(problems, std::vector<std::string>(2)) << "round " << round << "\n" << server.LogTail();
        int waited = 0;
        int added = 0;
        for (size_t i = 0; i < machines.size(); ++i) {
            const BootReport& report = reports[i];
            const Machine& other = machines[1 - i];
            ScreenLines screen = report.Screen;
            if (!screen.empty() && screen.front() == WaitingFor(other.Host + " (Linux)").front()) {
                ++waited;
                screen.erase(screen.begin());
            }
            if (screen == Joined({CountBlock(3), SummaryBlock(kPairs)}))
                added += kPairs;
            else
                EXPECT_EQ(screen, Joined({CountBlock(3 + kPairs), SummaryBlock(0)})) << machines[i].Host;
            EXPECT_EQ(report.ExitCode, 0) << machines[i].Host;
            EXPECT_EQ(report.Errors, "") << machines[i].Host;
        }
        EXPECT_EQ(added, kPairs) << "round " << round;
        EXPECT_LE(waited, 1) << "round " << round;
        EXPECT_EQ(DifferencesFromTheFinishedCollection(kPairs, ContentsOf(server.Export())), "") << "round " << round;
        if (HasFailure()) {
            folder.Keep();
            return;
        }
    }
}

// The same machine's next boot after its power cut, with the server still
// holding what the dead boot had open: the usual screen (after the waiting
// line where it met the dead boot's lock), the job finished, and nothing
// left once the server lets go. Gives what differs, with the server's log.
std::string WhatTheNextBootLeaves(CaseFolder& folder, const ShareServer& server, Boot& dead)
{
    Boot next(folder.Path(), "next-boot");
    const bool lockThere = LockIsThere(server);
    BootReport report;
    std::string problems = BootToTheEnd(next, On(server, kMachineA), report);
    if (problems.empty())
        problems = FinishedJob(FirstRun(report), lockThere ? kMachineA.Host : "", server);
    if (problems.empty())
        problems = NothingLeftOnceLetGo(dead, server);
    return problems.empty() ? "" : problems + server.LogTail();
}

// How long the run on the share takes, uncut, from the console's start line.
std::string TimeAnUncutRun(Share share, std::chrono::microseconds& took)
{
    CaseFolder folder(std::string(ShareName(share)) + "-uncut");
    ShareServer server(share, folder.Path() / "server");
    std::string problems = server.Start();
    if (!problems.empty())
        return problems;
    WriteCollection(server.Export(), kDelivered);
    Boot boot(folder.Path(), "uncut");
    problems = boot.Start(On(server, kMachineA));
    if (problems.empty() && !boot.WaitForConsole("glent-vm: glent starts", 120s))
        problems = "glent never started:\n" + boot.ConsoleTail();
    if (!problems.empty())
        return problems;
    auto start = std::chrono::steady_clock::now();
    boot.WaitForConsole("glent-vm: glent ended", kShareBootLimit);
    took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    BootReport report;
    if (boot.WaitForEnd(120s) != 0)
        return "the uncut boot did not power itself off:\n" + boot.ConsoleTail();
    problems = boot.ReadReport(report);
    return problems.empty() ? FinishedJob(FirstRun(report), "", server) : problems;
}

// The holder's power goes at a random moment of its run, its link falls
// silent and the server keeps its session: the same machine's next boot
// finishes the job while the server still holds what the dead boot had
// open, and once the server lets go nothing is left over.
TEST_P(OnShare, AHoldersPowerCutAtARandomMomentIsFinishedByItsNextBoot)
{
    const unsigned long long seed = TestSeed();
    const std::string context = SeedNote(seed, "cuts at the same moments of the run");
    std::chrono::microseconds took{};
    ASSERT_EQ(TimeAnUncutRun(Kind(), took), "");
    constexpr int kMoments = 4;
    std::vector<std::function<std::string()>> cases;
    for (std::chrono::microseconds at : RandomMoments(seed, took, kMoments)) {
        cases.push_back([this, at] {
            CaseFolder folder(Named("moment"));
            ShareServer server(Kind(), folder.Path() / "server");
            std::string where = "power cut " + std::to_string(at.count() / 1000) + " ms after glent started";
            std::string problems = server.Start();
            if (!problems.empty())
                return Failed(folder, where, problems);
            WriteCollection(server.Export(), kDelivered);
            Boot cut(folder.Path(), "cut-boot");
            problems = cut.Start(On(server, kMachineA));
            if (problems.empty() && !cut.WaitForConsole("glent-vm: glent starts", 120s))
                problems = "glent never started:\n" + cut.ConsoleTail();
            if (!problems.empty())
                return Failed(folder, where, problems);
            std::this_thread::sleep_for(at);
            cut.CutThePower();
            cut.WaitForEnd(30s);
            if (ReadWhole(cut.Serial()).find("glent-vm: glent ended") != std::string::npos)
                where += " (its run had ended)";

            return Failed(folder, where, WhatTheNextBootLeaves(folder, server, cut));
        });
    }
    ExpectNoProblems(RunSideBySide(cases), context);
}

// The call of the nth rename of a pair's file, as the client makes it: the
// kernel's no-replace rename on SMB, a link on NFS, whose client has none.
std::string NthRename(Share share, int nth, const char* side)
{
    return std::string(share == Share::Smb ? "renameat2," : "linkat,") + std::to_string(nth) + "," + side;
}

// The holder's power goes just after a call that matters, its link silent:
// moments after it read the count (which the server then holds for it),
// between two pairs, and just after the new count took its name.
TEST_P(OnShare, AHoldersPowerCutAtTheCallsThatMatterIsFinishedByItsNextBoot)
{
    struct ChosenCut {
        std::string Call;
        const char* Where;
    };
    const std::vector<ChosenCut> cuts = {
        {"fsync,4,after", "with the record on the disk, moments after the count was read"},
        {NthRename(Kind(), kDelivered, "after"), "between two pairs half way"},
        {"rename,1,after", "just after the new count took the name vesk.cfg"},
    };
    std::vector<std::function<std::string()>> cases;
    for (const ChosenCut& cut : cuts)
        cases.push_back([this, cut] {
            CaseFolder folder(Named("cut"));
            ShareServer server(Kind(), folder.Path() / "server");
            const std::string where = std::string("cut ") + cut.Where + " (" + cut.Call + ")";
            std::string problems = server.Start();
            if (!problems.empty())
                return Failed(folder, where, problems);
            WriteCollection(server.Export(), kDelivered);
            Boot dead(folder.Path(), "cut-boot");
            BootOptions options = On(server, kMachineA);
            options.Cut = cut.Call;
            problems = dead.Start(options);
            int ended = problems.empty() ? dead.WaitForEnd(kShareBootLimit) : kCutExitCode;
            if (ended != kCutExitCode)
                problems = "the run was not cut there (qemu: " + std::to_string(ended) + "):\n" + dead.ConsoleTail();
            if (!problems.empty())
                return Failed(folder, where, problems);
            return Failed(folder, where, WhatTheNextBootLeaves(folder, server, dead));
        });
    ExpectNoProblems(RunSideBySide(cases));
}

// While the holder is dead, the other machine waits for it, naming it,
// gives up after two minutes and changes nothing; the holder's next boot
// then finishes the job.
TEST_P(OnShare, TheOtherMachineWaitsForADeadHolderAndChangesNothing)
{
    CaseFolder folder(Named("held"));
    ShareServer server(Kind(), folder.Path() / "server");
    ASSERT_EQ(server.Start(), "");
    WriteCollection(server.Export(), kDelivered);
    Boot cut(folder.Path(), "cut-boot");
    BootOptions holder = On(server, kMachineA);
    holder.Cut = NthRename(Kind(), kDelivered, "after");
    ASSERT_EQ(cut.Start(holder), "");
    ASSERT_EQ(cut.WaitForEnd(kShareBootLimit), kCutExitCode) << cut.ConsoleTail();
    const Files afterTheCut = ContentsOf(server.Export());

    Boot other(folder.Path(), "other-machine");
    BootReport report;
    ASSERT_EQ(BootToTheEnd(other, On(server, kMachineB), report), "") << server.LogTail();
    EXPECT_EQ(report.Screen, Joined({WaitingFor(kMachineA.Host + " (Linux)"), GaveUpOn(kMachineA.Host + " (Linux)")}));
    EXPECT_EQ(report.ExitCode, 0);
    EXPECT_EQ(ContentsOf(server.Export()), afterTheCut);

    Boot next(folder.Path(), "next-boot");
    ASSERT_EQ(BootToTheEnd(next, On(server, kMachineA), report), "") << server.LogTail();
    EXPECT_EQ(FinishedJob(FirstRun(report), kMachineA.Host, server), "");
    EXPECT_EQ(NothingLeftOnceLetGo(cut, server), "");
    if (HasFailure())
        folder.Keep();
}

// glent killed in the middle of its pass, the machine going on: its next
// run there finishes the job at once, and nothing is left, since the
// machine's kernel closed what the killed run held.
TEST_P(OnShare, AKilledRunIsFinishedByTheMachinesNextRun)
{
    CaseFolder folder(Named("kill"));
    ShareServer server(Kind(), folder.Path() / "server");
    ASSERT_EQ(server.Start(), "");
    WriteCollection(server.Export(), kDelivered);
    Boot boot(folder.Path(), "kill");
    BootOptions options = On(server, kMachineA);
    options.Kill = NthRename(Kind(), kDelivered + 1, "after");
    options.Runs = 2;
    BootReport report;
    ASSERT_EQ(BootToTheEnd(boot, options, report), "") << server.LogTail();
    // The shell's word for a program killed by SIGKILL.
    EXPECT_EQ(report.ExitCode, 128 + SIGKILL);
    ASSERT_EQ(report.LaterRuns.size(), 1u);
    EXPECT_EQ(FinishedJob(report.LaterRuns[0], "", server), "");
    if (HasFailure())
        folder.Keep();
}

INSTANTIATE_TEST_SUITE_P(Shares, OnShare, ::testing::Values(Share::Smb, Share::Nfs), NameOf);

}  // namespace
