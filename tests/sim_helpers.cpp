#include "sim_helpers.h"

#include "../install/install_run.h"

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

std::string Lines(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

int SimRunInstall()
{
    try {
        RunInstall();
    } catch (const SimExit& exit) {
        return exit.Code;
    }
}
