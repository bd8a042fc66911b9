// Power cuts on a real DOS kernel. A run of thirty pairs loses its power:
// at a chosen DOS call, or just after a chosen disk write inside one
// (BREAK.EXE's mode Q: qemu ends at once, and what DOS holds in its buffers
// never reaches the disk), or at a random moment, by SIGKILL of qemu from
// the host. Then the machine boots again and runs GLENT.EXE, which must
// finish the job with no hand: every pair whole, nothing lost, the count
// right, nothing of the runs left over, the usual screen, exit code 0.
//
// What FreeDOS writes, sector by sector, at each call: a create writes the
// new directory entry; a rename rewrites the entry in place; the close of
// a file written writes its entry (size and first cluster), then its data,
// then each copy of the FAT; a delete writes the entry, then each copy of
// the FAT.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <tuple>

#include "../dos/host_files.h"
#include "freedos_machine.h"

namespace freedos {
namespace {

constexpr int kPairs = 30;
constexpr int kStartCount = 7;
constexpr int kEndCount = kStartCount + kPairs;

// P00.AN- and P00.CF- to P29: each pair's files known by their content.
void PutPairs(FreeDosMachine& machine)
{
    machine.Put("VESK.CFG", std::to_string(kStartCount));
    for (int i = 0; i < kPairs; ++i) {
        std::string digits = (i < 10 ? "0" : "") + std::to_string(i);
        machine.Put("P" + digits + ".AN-", "screen of pair " + digits);
        machine.Put("P" + digits + ".CF-", "config of pair " + digits);
    }
}

// Every pair installed, in directory order, and nothing else.
Files AllInstalled()
{
    Files files = {{"VESK.CFG", std::to_string(kEndCount)}};
    for (int i = 0; i < kPairs; ++i) {
        std::string digits = (i < 10 ? "0" : "") + std::to_string(i);
        std::string prompt = "VESK" + std::to_string(kStartCount + 1 + i);
        files[prompt + ".ANS"] = "screen of pair " + digits;
        files[prompt + ".CFG"] = "config of pair " + digits;
    }
    return files;
}

// The boot after the cut: GLENT.EXE finds the count it shows, installs the
// rest, and leaves the whole collection and nothing else, on a disk that
// fsck.fat finds sound. (FreeDOS's boot floppy has no disk check of its own.)
void ExpectFinished(FreeDosMachine& machine, int countShown, const std::string& what)
{
    DosRun run = machine.RunGlent();
    ExpectScreen(run, Joined({CountBlock(countShown), SummaryBlock(kEndCount - countShown)}), what);
    EXPECT_EQ(run.ExitCode, 0) << what;
    EXPECT_EQ(machine.Collection(), AllInstalled()) << what;
    EXPECT_EQ(machine.DiskDamage(), "") << what;
}

struct PowerCut {
    const char* At;    // BREAK.EXE's function and count: "56 30", or "45 1/2" for the second write from it on
    const char* Where;
    int CountShownAfter;  // by the run that finishes the cut one
};

void PrintTo(const PowerCut& cut, std::ostream* out) { *out << cut.Where; }

// 5Bh creates (1 the lock, 2 the record, 3 the new count's file), 0Dh
// flushes what DOS holds and 45h duplicates the record's handle, whose
// close writes its directory entry: its commit. 42h rewinds the record to
// read it back, 56h renames (pair n: 2n - 1 its screen file, 2n its
// companion; 61 the old count file aside, 62 the new one into its place,
// 63 the record and 64 the lock to a passing name before they are
// deleted), 41h deletes (1 the old count file, 2 the record moved aside,
// 3 the lock moved aside).
const PowerCut kPowerCuts[] = {
    {"5B 2", "before the record is made", kStartCount},
    {"5B 2/1", "with the record made and nothing in it", kStartCount},
    {"0D 1/1", "inside the record's commit, one write of its flush done", kStartCount},
    {"0D 1/2", "inside the record's commit, two writes of its flush done", kStartCount},
    {"45 1", "inside the record's commit, its content flushed and its directory entry not", kStartCount},
    {"45 1/1", "inside the record's commit, its directory entry written", kStartCount},
    {"42 1", "just after the record is written and committed", kStartCount},
    {"56 29/1", "inside the screen file's rename of pair 15", kStartCount + 15},
    {"56 30", "between the two renames of pair 15", kStartCount + 15},
    {"56 30/1", "inside the companion's rename of pair 15", kStartCount + 15},
    {"56 31", "between pairs 15 and 16", kStartCount + 15},
    {"56 60", "before the last companion's rename", kEndCount},
    {"5B 3", "before the new count's file is made", kEndCount},
    {"5B 3/1", "with the new count's file made and nothing in it", kEndCount},
    {"5B 3/2", "inside the new count's close, its size written and its content not", kEndCount},
    {"5B 3/3", "inside the new count's close, its content written and the FAT not", kEndCount},
    {"56 61", "before the old count file steps aside", kEndCount},
    {"56 61/1", "just after the old count file stepped aside", kEndCount},
    {"56 62/1", "just after the new count file took its name", kEndCount},
    {"41 1", "before the old count file is deleted", kEndCount},
    {"41 1/1", "inside the old count file's delete, its entry gone and its clusters not", kEndCount},
    {"56 63", "before the record is moved aside", kEndCount},
    {"56 63/1", "inside the record's move aside", kEndCount},
    {"41 2", "with the record moved aside, before it is deleted", kEndCount},
    {"41 2/1", "inside the moved record's delete", kEndCount},
    {"56 64", "before the lock is moved aside", kEndCount},
    {"41 3", "with the lock moved aside, before it is deleted", kEndCount},
    {"41 3/1", "inside the moved lock's delete, its entry gone", kEndCount},
    {"41 3/2", "inside the moved lock's delete, one copy of the FAT written", kEndCount},
};

// The run of thirty pairs with its power cut there, then the boot that
// finishes it.
void CutAndFinish(Disk disk, const PowerCut& cut)
{
    std::string what = std::string("power cut ") + cut.Where + " (" + cut.At + ") on " + DiskName(disk);
    FreeDosMachine machine(disk);
    PutPairs(machine);
    std::unique_ptr<Boot> boot =
        machine.StartBoot({Step{"", std::string("A:\\BREAK.EXE Q ") + cut.At + " A:\\GLENT.EXE", ""}});
    std::string line;
    int end = boot->EndOrLine("EXIT", line, 120, "the power cut");
    ASSERT_NE(end, Boot::kLineFirst) << what << ": the run ended without it: " << line;
    ASSERT_EQ(end, kPoweredOffByGuest) << what << ": " << boot->HowItEnded();
    boot.reset();
    ExpectFinished(machine, cut.CountShownAfter, what);
}

class FreeDosPowerCutTest : public NeedsFreeDos<::testing::TestWithParam<std::tuple<Disk, PowerCut>>> {};

TEST_P(FreeDosPowerCutTest, TheNextBootFinishesTheRun)
{
    const auto& [disk, cut] = GetParam();
    CutAndFinish(disk, cut);
}

std::string CutName(const ::testing::TestParamInfo<std::tuple<Disk, PowerCut>>& info)
{
    return (std::get<0>(info.param) == Disk::Floppy ? "Floppy_" : "HardDisk_") + TestNameOfWords(std::get<1>(info.param).Where);
}

INSTANTIATE_TEST_SUITE_P(Cuts, FreeDosPowerCutTest,
                         ::testing::Combine(::testing::Values(Disk::Floppy, Disk::HardDisk),
                                            ::testing::ValuesIn(kPowerCuts)),
                         CutName);

// SIGKILL of qemu at random moments of the run: from the moment its record
// is made (BREAK.EXE's mode M marks its create) to about the end of the
// run, as long as an uncut run took. Before that, a lock cut while it is
// written is waited for two minutes, as one still being written would be;
// the cuts at chosen calls cover that stretch. The seed is in every
// failure; GLENT_FREEDOS_SEED repeats it.
class FreeDosKillTest : public NeedsFreeDos<::testing::TestWithParam<Disk>> {};

constexpr int kKillRounds = 10;
const char kMarkedRun[] = "A:\\BREAK.EXE M 5B 2 A:\\GLENT.EXE";

TEST_P(FreeDosKillTest, TheNextBootFinishesARunKilledAtARandomMoment)
{
    Disk disk = GetParam();
    const char* given = getenv("GLENT_FREEDOS_SEED");
    unsigned seed = given != nullptr ? static_cast<unsigned>(strtoul(given, nullptr, 10)) : std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (GLENT_FREEDOS_SEED=" + std::to_string(seed) + " repeats it)");
    std::mt19937 random(seed);

    // An uncut run, for how long a run takes from the mark to its end.
    int64_t runMilliseconds = 0;
    {
        FreeDosMachine machine(disk);
        PutPairs(machine);
        std::unique_ptr<Boot> boot = machine.StartBoot({Step{"", kMarkedRun, ""}});
        std::string line;
        ASSERT_TRUE(boot->LineStartingWith("MARK", line, 120, "the mark of the uncut run"));
        int64_t marked = NowMilliseconds();
        ASSERT_TRUE(boot->LineStartingWith("EXIT", line, 120, "the end of the uncut run"));
        runMilliseconds = NowMilliseconds() - marked;
        boot->Quit();
        EXPECT_EQ(machine.Collection(), AllInstalled()) << "the uncut run";
    }

    std::uniform_int_distribution<int64_t> moment(0, runMilliseconds + runMilliseconds / 10);
    for (int round = 1; round <= kKillRounds; ++round) {
        int64_t after = moment(random);
        std::string what = "killed " + std::to_string(after) + " ms after the mark (a run takes " +
                           std::to_string(runMilliseconds) + " ms), round " + std::to_string(round) + " on " +
                           DiskName(disk);
        FreeDosMachine machine(disk);
        PutPairs(machine);
        std::unique_ptr<Boot> boot = machine.StartBoot({Step{"", kMarkedRun, ""}});
        std::string line;
        ASSERT_TRUE(boot->LineStartingWith("MARK", line, 120, "the mark")) << what;
        usleep(static_cast<useconds_t>(after * 1000));
        boot->Kill();
        boot->WaitForEnd(20, "qemu to end after SIGKILL");
        boot.reset();

        // The count it shows is wherever the cut run got to.
        DosRun run = machine.RunGlent();
        int shown = -1;
        if (run.Rows.size() > 1)
            sscanf(run.Rows[1].c_str(), "You currently have %d prompts installed.", &shown);
        ASSERT_GE(shown, kStartCount) << what << "\n" << ::testing::PrintToString(run.Rows);
        ASSERT_LE(shown, kEndCount) << what;
        ExpectScreen(run, Joined({CountBlock(shown), SummaryBlock(kEndCount - shown)}), what);
        EXPECT_EQ(run.ExitCode, 0) << what;
        EXPECT_EQ(machine.Collection(), AllInstalled()) << what;
        EXPECT_EQ(machine.DiskDamage(), "") << what;
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, FreeDosKillTest, ::testing::Values(Disk::Floppy, Disk::HardDisk), DiskTestName);

}  // namespace
}  // namespace freedos
