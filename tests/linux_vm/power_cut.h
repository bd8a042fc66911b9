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

// A boot that waits for the dead run's lock for two minutes (a lock it
// cannot read) still ends well within this.
constexpr std::chrono::seconds kBootLimit{240};

// What the cut left, repaired as a boot would, then the next boot's run and
// the read-only check of the disk afterwards; gives what differed, or "".
//
// A lock whose name reached the disk without its content is a fault of the
// program (the disabled KnownFault test): the next boot cannot read it,
// waits two minutes, gives up and asks for it to be removed. Unless
// `strict`, that is what is expected there, and then the boot after the
// sysop's hand must finish the job.
std::string FinishAfterTheCut(Disk disk, const std::filesystem::path& folder, const std::filesystem::path& image,
                              bool strict = false);

// A case's problems with what it was and where its files are kept; "" for none.
std::string Failed(CaseFolder& folder, const std::string& what, const std::string& problems);

// Each case's problems as a failure of the test.
void ExpectNoProblems(const std::vector<std::string>& problems, const std::string& context = "");
