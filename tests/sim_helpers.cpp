/*
 * Fills the simulated directory, reads it back, and runs the install with its way of ending turned
 * into a plain number. The screen's length is noted before each run, so that the run's own lines
 * can be told from earlier ones.
 */
#include "sim_helpers.h"

#include "../install/install_run.h"

#include <algorithm>

void AddPairs(const std::vector<std::string>& baseNames)
{
    for (const std::string& base : baseNames) {
        SimAddFile(base + ".an-", "screen of " + base);
        SimAddFile(base + ".cf-", "config of " + base);
    }
}

std::vector<std::string> DirectoryNames()
{
    std::vector<std::string> names;
    for (const SimEntry& entry : SimDirectory())
        names.push_back(entry.Name);
    return names;
}

Names SortedNames()
{
    Names names = DirectoryNames();
    std::sort(names.begin(), names.end());
    return names;
}

std::string Lines(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

namespace {
size_t gLinesBeforeLastRun = 0;
}

int SimRunInstall()
{
    gLinesBeforeLastRun = SimScreen().size();
    try {
        RunInstall();
    } catch (const SimExit& exit) {
        return exit.Code;
    } catch (const SimPowerCut&) {
        return kPowerCut;
    }
}

ScreenLines LastRunScreen()
{
    ScreenLines all = SimScreen();
    // The screen may have shrunk since the length was noted: with 5 noted and 2 lines left, min
    // gives an empty result instead of an iterator past the end.
    return ScreenLines(all.begin() + static_cast<long>(std::min(gLinesBeforeLastRun, all.size())), all.end());
}
