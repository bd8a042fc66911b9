// The built program killed at chosen calls of a long pass, in the system's
// temporary directory, then run again.
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

#include "killed_run.h"
#include "known_installation.h"

namespace {

namespace fs = std::filesystem;

TEST_F(KilledRun, ARunKilledAnywhereIsFinishedByTheNext)
{
    constexpr int kPairs = 1000;
    // The lock's content and then its directory entry are flushed first,
    // then the record's; then come the pass's renames, the count file and
    // the record's removal. (A lock cut before it is written is waited for two
    // minutes; the sweeps over the simulated DOS show that.)
    const Cut cuts[] = {
        {"fsync", 1, "with the lock written, not yet flushed"},
        {"fsync", 2, "with the lock flushed, its name not yet"},
        {"fsync", 3, "with the record written, not yet flushed"},
        {"fsync", 4, "with the record flushed, its name not yet"},
        {"renameat2", 1, "before the first rename"},
        {"renameat2", 2, "between the renames of the first pair"},
        {"renameat2", kPairs + 1, "after half of the pairs"},
        {"renameat2", kPairs + 2, "between the renames of a pair half way"},
        {"renameat2", 2 * kPairs, "between the renames of the last pair"},
        {"fsync", 5, "while the new count is written"},
        {"rename", 1, "before the new count takes the count file's name"},
        {"unlink", 1, "before the record is removed"},
    };
    for (const Cut& cut : cuts) {
        PutCollection(kPairs);
        KillAndRunAgain(cut);
    }
}

// Makes a run's process in a mount namespace of its own in which the
// system's files say this machine id and this boot: the machine as it is
// after a reboot, where only the boot is new.
pid_t ForkInBoot(const fs::path& machineId, const fs::path& boot)
{
    pid_t child = fork();
    if (child == 0 && (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                       mount(machineId.c_str(), "/etc/machine-id", nullptr, MS_BIND, nullptr) != 0 ||
                       mount(boot.c_str(), "/proc/sys/kernel/random/boot_id", nullptr, MS_BIND, nullptr) != 0))
        _exit(125);
    return child;
}

// The power fails mid-pass and the machine boots again: the same host name
// and installation, a new boot. The first run after it finds the dead
// run's lock, waits while it stays as it is, then finishes the job.
TEST_F(KilledRun, ARunCutByAPowerFailureIsFinishedByTheFirstRunOfTheNextBoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, for the mount namespace that gives the runs their boot and machine id";
    if (!fs::is_regular_file("/etc/machine-id"))
        GTEST_SKIP() << "there is no /etc/machine-id to put the test's own over";
    constexpr int kPairs = 200;
    const std::string id = kKnownMachineId;
    const std::string digest = kKnownInstallationDigest;
    const std::string boots[] = {"6c1e54a9-1b2f-4d3e-8a7b-0c9d8e7f6a5b", "a1b2c3d4-e5f6-4789-8abc-def012345678"};
    std::ofstream(root_ / "machine-id") << id << "\n";
    std::ofstream(root_ / "boot-1") << boots[0] << "\n";
    std::ofstream(root_ / "boot-2") << boots[1] << "\n";
    PutCollection(kPairs);

    RunResult cut = RunWithoutTerminal({collection_, [&] { return ForkInBoot(root_ / "machine-id", root_ / "boot-1"); }},
                                       {std::string("LD_PRELOAD=") + GLENT_KILL_SHIM, "GLENT_KILL_CALL=renameat2",
                                        "GLENT_KILL_AT=" + std::to_string(kPairs + 2),
                                        "ASAN_OPTIONS=verify_asan_link_order=0"});
    ASSERT_EQ(cut.ExitCode, 1000 + SIGKILL);
    // The installation by its digest alone: other machines read the lock.
    const std::string lock = ReadWhole(collection_ / "GLENT.LCK");
    EXPECT_NE(lock.find("\r\ninstance " + digest + " " + boots[0] + " "), std::string::npos) << lock;
    EXPECT_EQ(lock.find(id), std::string::npos) << lock;

    RunResult next = RunWithoutTerminal({collection_, [&] { return ForkInBoot(root_ / "machine-id", root_ / "boot-2"); }});
    EXPECT_EQ(next.ExitCode, 0);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    ASSERT_GE(next.Screen.size(), 3u);
    int shown = std::stoi(next.Screen[2].substr(19));
    EXPECT_EQ(next.Screen, Joined({WaitingFor(std::string(host) + " (Linux)"), CountBlock(shown),
                                   SummaryBlock(kPairs - shown)}));
    EXPECT_EQ(InstalledPairs(Contents(), 1), delivered_);
}

}  // namespace
