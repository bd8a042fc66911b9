// Fails each file operation of a run in turn, once alone and once with every
// operation after it, and checks what a user would find afterwards.
#include <map>
#include <regex>

#include "sim_helpers.h"

namespace {

const std::vector<std::string> kDelivered = {"ALPHA", "BRAVO", "CHARLIE", "DELTA"};
constexpr int kStartCount = 5;

void SetUpCollection()
{
    SimReset();
    SimAddFile("vesk.cfg", std::to_string(kStartCount) + "\r\n");
    SimAddFile("vesk1.ans", "screen of OLD1");
    SimAddFile("vesk1.cfg", "config of OLD1");
    AddPairs(kDelivered);
}

// A lock whose removal was struck stays behind: the next run of this
// machine takes it for stale and goes on as usual.
std::string WhatALeftLockDoes()
{
    SimClearFaults();
    ScreenLines before = SimScreen();
    if (SimRunInstall() != 0 || SimHas("GLENT.LCK"))
        return "lock left, and the next run does not remove it";
    if (LastRunScreen().empty() || LastRunScreen().front() != "")
        return "lock left, and the next run waits for it";
    return "";
}

// A name of DosCreateUnique's kind: a file that was passing (a count not
// yet saved, a file moved aside to be removed) when a failure struck.
bool IsPassingName(const std::string& name) { return std::regex_match(name, std::regex("[0-9A-F]{8}")); }

// Passing files left by a struck removal go with the next run, which
// removes what a run leaves before anything else.
std::string WhatLeftPassingFilesDo(const std::vector<std::string>& left)
{
    if (left.empty())
        return "";
    SimClearFaults();
    if (SimRunInstall() != 0)
        return "passing file " + left.front() + " left, and the next run fails";
    for (const SimEntry& entry : SimDirectory())
        if (IsPassingName(entry.Name))
            return "passing file " + entry.Name + " left, and the next run does not remove it";
    return "";
}

std::string WhatIsWrongBesidesPassingFiles(int exitCode, bool persistent);

// Checks the directory and the screen after one run; gives a description
// of what is wrong, or nothing.
std::string WhatIsWrong(int exitCode, bool persistent)
{
    std::vector<std::string> passing;
    for (const SimEntry& entry : SimDirectory())
        if (IsPassingName(entry.Name))
            passing.push_back(entry.Name);
    std::string wrong = WhatIsWrongBesidesPassingFiles(exitCode, persistent);
    if (!wrong.empty())
        return wrong;
    // Only once the rest is right, which may have taken a next run already.
    std::vector<std::string> remaining;
    for (const std::string& name : passing)
        if (SimHas(name))
            remaining.push_back(name);
    return WhatLeftPassingFilesDo(remaining);
}

std::string WhatIsWrongBesidesPassingFiles(int exitCode, bool persistent)
{
    if (exitCode != 0)
        return "exit code " + std::to_string(exitCode);

    // Where every delivered file ended up.
    std::map<std::string, std::string> nameOfContent;
    std::vector<std::string> strayNames;
    std::string countFile;
    bool countFileThere = false;
    bool recordLeft = false;
    bool lockLeft = false;
    for (const SimEntry& entry : SimDirectory()) {
        if (entry.Name == "GLENT.JNL") {
            recordLeft = true;
        } else if (entry.Name == "GLENT.LCK") {
            lockLeft = true;
        } else if (entry.Name == "VESK.CFG") {
            countFile = entry.Content;
            countFileThere = true;
        } else if (IsPassingName(entry.Name)) {
            continue;
        } else if (entry.Content.rfind("screen of ", 0) != 0 && entry.Content.rfind("config of ", 0) != 0) {
            strayNames.push_back(entry.Name);
        } else if (!nameOfContent.emplace(entry.Content, entry.Name).second) {
            strayNames.push_back(entry.Name);
        }
    }
    if (!countFileThere)
        return "count file gone";
    if (nameOfContent.size() != kDelivered.size() * 2 + 2 || strayNames.size() > 1)
        return "a delivered file is missing or doubled";

    int installed = 0;
    bool split = false;
    for (const std::string& base : kDelivered) {
        std::string screen = nameOfContent["screen of " + base];
        std::string config = nameOfContent["config of " + base];
        if (screen == base + ".AN-" && config == base + ".CF-")
            continue;
        std::smatch numbered;
        if (!std::regex_match(screen, numbered, std::regex("VESK([0-9]+)\\.ANS")))
            return "screen file of " + base + " is " + screen;
        // Only when putting the screen file back failed as well may a pair
        // stay split, and the run must then have stopped there.
        if (config == base + ".CF-" && persistent && !split) {
            split = true;
            continue;
        }
        if (config != "VESK" + numbered[1].str() + ".CFG")
            return "pair " + base + " split: " + screen + " " + config;
        ++installed;
        if (std::stoi(numbered[1].str()) != kStartCount + installed)
            return "pair " + base + " numbered out of turn";
    }

    std::vector<std::string> screen = SimScreen();
    std::string original = std::to_string(kStartCount) + "\r\n";
    auto statusIn = [](const std::string& line) { return std::stoi("0" + line.substr(line.find('#') + 1)); };
    auto startsWith = [&screen](const std::vector<std::string>& block, size_t at) {
        return screen.size() >= at + block.size() && std::equal(block.begin(), block.end(), screen.begin() + at);
    };

    if (screen == PlacementNotice() || screen == ReadOnlyCount() ||
        (screen.size() > 4 && (screen == UnreadableCount(statusIn(screen[4])) ||
                               screen == UnreadableRecord(statusIn(screen[4]))))) {
        if (installed != 0 || countFile != original || recordLeft)
            return "run stopped at the count file but changed the collection";
        return strayNames.empty() ? "" : "leftover file " + strayNames.front();
    }
    if (!startsWith(CountBlock(kStartCount), 0))
        return "no count block";
    size_t at = CountBlock(kStartCount).size();
    if (!split && startsWith(SummaryBlock(installed), at)) {
        at += SummaryBlock(installed).size();
    } else if (screen.size() > at + 5 && statusIn(screen[at + 5]) != 0 &&
               startsWith(FailureBlock(statusIn(screen[at + 5])), at)) {
        at += FailureBlock(0).size();
    } else if (screen.size() > at + 5 && statusIn(screen[at + 5]) != 0 &&
               startsWith(RecordNotWritten(statusIn(screen[at + 5])), at)) {
        if (installed != 0)
            return "the record was not written, yet the run installed a pair";
        at += RecordNotWritten(0).size();
    } else {
        return "neither summary nor failure block";
    }
    // The record stays only where the count was not saved; one whose removal
    // was struck must be harmless: the next run finishes the job.
    if (recordLeft && at == screen.size() && !split) {
        SimClearFaults();
        if (SimRunInstall() != 0)
            return "record left, and the next run fails";
        ScreenLines next = LastRunScreen();
        int remaining = static_cast<int>(kDelivered.size()) - installed;
        if (next != Joined({CountBlock(kStartCount + installed), SummaryBlock(remaining)}) || SimHas("glent.jnl") ||
            SimContent("vesk.cfg") != std::to_string(kStartCount + static_cast<int>(kDelivered.size())))
            return "record left, and the next run does not finish the job";
    }
    if (at == screen.size()) {
        // A run that installed nothing has no new count to store: a save
        // that was struck leaves the count file as it was.
        if (installed == 0 && countFile == original)
            return strayNames.empty() ? "" : "leftover file " + strayNames.front();
        if (countFile != std::to_string(kStartCount + installed))
            return "count file holds " + countFile + " for " + std::to_string(installed) + " installed";
    } else {
        int status = statusIn(screen.back());
        std::vector<std::string> after(screen.begin() + static_cast<long>(at), screen.end());
        if (status == 0 || after != CountNotSaved(kStartCount + installed, status))
            return "stray lines after the block";
        if (countFile != original)
            return "count not saved, yet vesk.cfg changed";
    }
    if (!strayNames.empty())
        return "leftover file " + strayNames.front();
    return lockLeft ? WhatALeftLockDoes() : "";
}

TEST(FaultSweep, EveryFailedOperationLeavesTheCollectionWhole)
{
    int runs = 0;
    for (DosStatus status : {DosStatus{5}, DosStatus{2}, DosStatus{150}}) {
        for (bool persistent : {false, true}) {
            for (int nth = 1;; ++nth) {
                SetUpCollection();
                SimFailAt(SimOp::Any, nth, status, persistent);
                int exitCode = SimRunInstall();
                bool reached = SimOperationsDone(SimOp::Any) >= nth;
                std::string wrong = WhatIsWrong(exitCode, persistent);
                EXPECT_EQ(wrong, "") << "operation " << nth << " failed with " << status
                                     << (persistent ? " and every one after" : " alone") << "\n"
                                     << Lines(SimScreen());
                ++runs;
                if (!reached)
                    break;
            }
        }
    }
    // Four pairs and a count file mean well over a dozen operations a run.
    EXPECT_GT(runs, 6 * 12);
}

}  // namespace
