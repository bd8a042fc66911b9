// What the tests of power cuts share: the fixture, one per filesystem, and
// what the machine must do after a cut.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "machine.h"

class PowerCut : public ::testing::TestWithParam<Disk> {
protected:
    void SetUp() override
    {
        if (!MissingForMachines().empty())
            GTEST_SKIP() << MissingForMachines();
        if (!MissingFor(GetParam()).empty())
            GTEST_SKIP() << MissingFor(GetParam());
    }

    Disk Filesystem() const { return GetParam(); }
    std::string Named(const std::string& what) const { return std::string(DiskName(GetParam())) + "-" + what; }
};

std::string NameOf(const ::testing::TestParamInfo<Disk>& disk);

// A boot that waits for a lock it cannot read gives up after two minutes:
// a boot ends well within this.
constexpr std::chrono::seconds kBootLimit{240};

// What the cut left, repaired as a boot would, then the next boot's run and
// the read-only check of the disk afterwards; gives what differed, or "".
std::string FinishAfterTheCut(Disk disk, const std::filesystem::path& folder, const std::filesystem::path& image,
                              int delivered);
inline std::string FinishAfterTheCut(Disk disk, const std::filesystem::path& folder,
                                     const std::filesystem::path& image)
{
    return FinishAfterTheCut(disk, folder, image, DeliveredOn(disk));
}

// Makes the collection's disk of that many pairs in the image and boots it,
// glent cut where the cut preload is told ("CALL,N,before|after"); gives
// what went wrong, or "". The machine is resumed from one booted once for
// the test program up to glent's start, kept with its disk as it was then:
// the same machine at the same moment, without the cost of its boot.
std::string BootCutAt(Disk disk, int delivered, const std::filesystem::path& folder,
                      const std::filesystem::path& image, const std::string& cutAt);

// One call of glent's as the cut preload logged it: its name, the paths it
// was made on, its result ("0", "-1 EINVAL").
struct LoggedCall {
    std::string Name;
    std::vector<std::string> On;
    std::string Result;
};
std::vector<LoggedCall> ParseCalls(const std::vector<std::string>& lines);
// A logged path's last name.
inline std::string Base(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The cut preload's words for a cut on that side of the call at the index:
// the call's name and how many of its kind were made up to it.
std::string CutAtCall(const std::vector<LoggedCall>& calls, size_t index, const char* side);

// An uncut run of that many pairs with its calls logged, which must finish
// the job; gives what went wrong, or "".
std::string TraceAnUncutRun(Disk disk, int delivered, CaseFolder& folder, std::vector<LoggedCall>& calls);

// A case's problems with what it was and where its files are kept; "" for none.
std::string Failed(CaseFolder& folder, const std::string& what, const std::string& problems);

// Each case's problems as a failure of the test.
void ExpectNoProblems(const std::vector<std::string>& problems, const std::string& context = "");
