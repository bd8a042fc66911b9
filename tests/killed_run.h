// The built program killed with SIGKILL at a chosen call (by kill_shim,
// preloaded into it), the way kill -9 or a power cut stops it, and then run
// again as a sysop would: the collection must end whole, every pair
// installed once, numbered in name order, and counted.
#pragma once
#include <signal.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "program_run.h"

// Where a run is cut: just before the nth call of a C library function
// that kill_shim watches.
struct Cut {
    const char* Call;
    int Nth;
    const char* Where;
};

class KilledRun : public ProgramTest {
protected:
    // A fresh collection in the test's directory, which may be a mount:
    // the count file at 0 and the delivered pairs p0000, p0001, ...
    void PutCollection(int pairs)
    {
        for (const auto& entry : std::filesystem::directory_iterator(collection_))
            std::filesystem::remove_all(entry.path());
        Put("vesk.cfg", "0");
        delivered_.clear();
        char name[16];
        for (int i = 0; i < pairs; ++i) {
            snprintf(name, sizeof name, "p%04d", i);
            delivered_.push_back(name);
            Put(delivered_.back() + ".an-", "screen " + delivered_.back());
            Put(delivered_.back() + ".cf-", "config " + delivered_.back());
        }
    }

    // Kills a run at the cut, runs glent again and checks that this run
    // finished the cut one and went on from there. afterKill may look at
    // what the killed run left.
    void KillAndRunAgain(const Cut& cut, const std::function<void()>& afterKill = nullptr)
    {
        RunResult killed = RunWithoutTerminal({std::string("LD_PRELOAD=") + GLENT_KILL_SHIM,
                                               std::string("GLENT_KILL_CALL=") + cut.Call,
                                               "GLENT_KILL_AT=" + std::to_string(cut.Nth),
                                               "ASAN_OPTIONS=verify_asan_link_order=0"});
        ASSERT_EQ(killed.ExitCode, 1000 + SIGKILL) << cut.Where;
        if (afterKill)
            afterKill();

        RunResult rerun = RunWithoutTerminal();
        EXPECT_EQ(rerun.ExitCode, 0) << cut.Where;
        ASSERT_GE(rerun.Screen.size(), 2u) << cut.Where;
        int pairs = static_cast<int>(delivered_.size());
        int shown = std::stoi(rerun.Screen[1].substr(19));
        EXPECT_EQ(rerun.Screen, Joined({CountBlock(shown), SummaryBlock(pairs - shown)})) << cut.Where;
        EXPECT_EQ(InstalledPairs(Contents(), 1), delivered_) << cut.Where;
    }

    std::vector<std::string> delivered_;
};
