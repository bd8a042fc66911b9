#include "sim_helpers.h"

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

namespace {
const std::string kSignature = std::string(21, ' ') + "Tovrand - Durnovex";
}

std::vector<std::string> CountBlock(int count)
{
    return {"", "You currently have " + std::to_string(count) + " prompts installed."};
}

std::vector<std::string> SummaryBlock(int added)
{
    return {"",
            std::to_string(added) + " prompts have been added to your collection.",
            " ",
            "Remember that you can get new prompts FIRST on any of Durnovex's",
            "support boards or areas.  Thanks for using VESKORAMA.",
            " ",
            kSignature};
}

std::vector<std::string> FailureBlock(int status)
{
    return {"We are sorry to report that there was a problem with installing your",
            "prompts.  Please re-unpack the original file which contained the new",
            "problems and try again.  If problems persist, please leave e-mail to",
            "Tovrand of Durnovex stating the problem.",
            "",
            "Error code #" + std::to_string(status),
            "",
            "Thank you,",
            kSignature};
}

std::vector<std::string> PlacementNotice()
{
    return {"",
            "Please place all of the prompts you wish to add and this",
            "GLENT.EXE program in the directory which contains VESKORAMA.",
            " ",
            "Thank you,",
            kSignature};
}

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> blocks)
{
    std::vector<std::string> all;
    for (const auto& block : blocks)
        all.insert(all.end(), block.begin(), block.end());
    return all;
}
