// The Linux program on a disk with a volatile write cache, cut by power
// failures: one whole run in a virtual machine is logged write by write
// and flush by flush (qemu's blklogwrites), and every state a power cut
// could leave on the disk at a flush, with nothing since or a sample of the
// writes since, is repaired as a boot would, booted with a new boot id, and
// glent, run again, must finish the job by itself.
#include <algorithm>
#include <fstream>
#include <random>
#include <vector>

#include "power_cut.h"
#include "write_log.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// At most this many flushes of the logged run are crash points, spread
// over it; each gives an image with nothing since that flush and one with
// a sample of the writes since.
constexpr size_t kCrashPoints = 6;

bool SameBytes(const fs::path& a, const fs::path& b)
{
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    std::vector<char> one(1 << 20), other(1 << 20);
    while (first && second) {
        first.read(one.data(), static_cast<std::streamsize>(one.size()));
        second.read(other.data(), static_cast<std::streamsize>(other.size()));
        if (first.gcount() != second.gcount() || !std::equal(one.begin(), one.begin() + first.gcount(), other.begin()))
            return false;
    }
    return first.eof() && second.eof();
}

TEST_P(PowerCut, OfADiskWithAWriteCacheAtAnyFlushIsFinishedByTheNextBoot)
{
    const unsigned long long seed = TestSeed();
    const std::string context = SeedNote(seed, "builds the same images from the same log");
    CaseFolder logged(Named("logged"));
    fs::path before = logged.Scratch() / "before.img";
    fs::path image = logged.Scratch() / "disk.img";
    fs::path logPath = logged.Path() / "writes.log";
    ASSERT_EQ(MakeCollectionDisk(Filesystem(), before), "");
    ASSERT_EQ(CopySparse(before, image), "");
    {
        Boot boot(logged.Path(), "logged-boot");
        ASSERT_EQ(boot.Start(OnDisk(Filesystem(), image, "", logPath)), "");
        ASSERT_EQ(boot.WaitForEnd(120s), 0) << "serial log " << boot.Serial() << ":\n" << boot.ConsoleTail();
        BootReport report;
        std::string problems = boot.ReadReport(report);
        if (problems.empty())
            problems = DifferencesFromAFinishedJob(Filesystem(), report);
        ASSERT_EQ(Failed(logged, "the logged run", problems), "");
    }
    WriteLog log;
    ASSERT_EQ(ReadWriteLog(logPath, log), "");
    // The log replayed whole gives the disk as the run left it: the images
    // below are of this disk.
    fs::path replayed = logged.Scratch() / "replayed.img";
    ASSERT_EQ(BuildCrashImage(log, before, replayed, {log.Entries.size(), {}}), "");
    ASSERT_TRUE(SameBytes(replayed, image)) << replayed << " differs from the logged disk " << image;
    fs::remove(replayed);
    std::vector<size_t> flushes = FlushesOf(log);
    // From the last flush before glent wrote its lock to the end.
    size_t lockWritten = FirstWriteHolding(log, "GLENT lock of a collection in use");
    ASSERT_LT(lockWritten, log.Entries.size()) << "the log holds no write of the lock: " << logPath;
    auto first = std::lower_bound(flushes.begin(), flushes.end(), lockWritten);
    if (first != flushes.begin())
        --first;
    std::vector<size_t> during(first, flushes.end());
    ASSERT_GE(during.size(), 3u) << "the logged run made " << flushes.size() << " flushes: " << logPath;
    std::vector<size_t> points;
    for (size_t i = 0; i < std::min(kCrashPoints, during.size()); ++i)
        points.push_back(during[i * (during.size() - 1) / (std::min(kCrashPoints, during.size()) - 1)]);

    std::mt19937_64 random(seed);
    std::vector<CrashPoint> crashes;
    for (size_t flush : points) {
        crashes.push_back({flush, {}});
        CrashPoint sampled = SampledCrashPoint(log, flush, random);
        if (!sampled.AlsoLanded.empty())
            crashes.push_back(sampled);
    }
    std::vector<std::function<std::string()>> cases;
    for (const CrashPoint& crash : crashes)
        cases.push_back([this, crash, &log, &before] {
            CaseFolder folder(Named("crash"));
            fs::path crashed = folder.Scratch() / "disk.img";
            std::string problems = BuildCrashImage(log, before, crashed, crash);
            if (problems.empty())
                problems = FinishAfterTheCut(Filesystem(), folder.Path(), crashed);
            return Failed(folder, "a power cut " + crash.Describe() + " of " + log.Path.string(), problems);
        });
    std::vector<std::string> problems = RunSideBySide(cases);
    if (std::any_of(problems.begin(), problems.end(), [](const std::string& p) { return !p.empty(); }))
        logged.Keep();
    ExpectNoProblems(problems, context + "\n(" + std::to_string(log.Entries.size()) + " logged entries, " +
                                   std::to_string(flushes.size()) + " flushes)");
}

// Not exFAT and NTFS: a disk that loses its write cache in a cut tears
// their own directories, whatever runs on them. exFAT rewrites a renamed
// file's entry set in place, across two sectors where it straddles them,
// and fsck.exfat deletes a file whose set it finds torn, prompt and all;
// ntfs-3g writes its index with no flush between its writes, and its crash
// images lost files that no run had touched. Both are tried on disks that
// keep their writes in order (power_cut_test.cpp), as sticks without a
// volatile cache do.
INSTANTIATE_TEST_SUITE_P(LinuxVm, PowerCut,
                         ::testing::Values(Disk::Ext4, Disk::Xfs, Disk::Btrfs, Disk::Vfat, Disk::VfatAutomounted),
                         NameOf);

}  // namespace
