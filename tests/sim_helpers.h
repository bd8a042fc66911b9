// Shared pieces of the tests over the simulated DOS.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../platform/sim_dos.h"
#include "screen_blocks.h"

// Every test starts from an empty directory with no faults.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override { SimReset(); }
};

// Delivered pairs NAME.AN- / NAME.CF-, each file holding its own name, so
// that a test can tell where every byte went.
void AddPairs(const std::vector<std::string>& baseNames);
std::vector<std::string> DirectoryNames();
// Saving the count moves vesk.cfg in the directory; where order is not the point.
using Names = std::vector<std::string>;
Names SortedNames();
std::string Lines(const std::vector<std::string>& lines);
// Runs the program to its exit and gives the exit code, or kPowerCut when
// the power failed first (SimCutPowerAfter).
constexpr int kPowerCut = -1;
int SimRunInstall();
// The lines the last SimRunInstall wrote.
ScreenLines LastRunScreen();

