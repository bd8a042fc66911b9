// What a run costs on a network share, in the protocol's own operations:
// glent and the benchmark's floor (bench/floor.cpp), each run in a test
// machine on a fresh collection on Samba (SMB 3.1.1) and on nfs-ganesha
// (NFSv4.2), the operations counted by the machine's client itself
// (/proc/fs/cifs/Stats, /proc/self/mountstats) from the mount to the end.
// A measurement, not a test: it prints a table for docs/benchmark.md.
//
//   share_cost [PAIRS [ROUNDS]]
#include <stdio.h>
#include <stdlib.h>

#include <sstream>
#include <string>

#include "share_server.h"

namespace {

namespace fs = std::filesystem;

// Every request the client sent over the mount: on SMB the "SMBs:" count
// of each tree connection, on NFS the first figure of each operation's
// line in the mount's per-op statistics.
long Operations(const std::string& stats)
{
    long total = 0;
    std::istringstream lines(stats);
    bool perOp = false;
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find("SMBs: ");
        if (at != std::string::npos) {
            total += atol(line.c_str() + at + 6);
            continue;
        }
        if (line.find("per-op statistics") != std::string::npos) {
            perOp = true;
            continue;
        }
        size_t colon = line.find(':');
        if (!perOp || colon == std::string::npos || line.find_first_not_of(' ') >= colon) {
            if (line.rfind("device ", 0) == 0)
                perOp = false;
            continue;
        }
        total += atol(line.c_str() + colon + 1);
    }
    return total;
}

// Whether every pair was installed whole and counted, in whatever order:
// the floor takes the directory's.
std::string WhatIsNotInstalled(const Files& files, int pairs)
{
    const int all = kInstalled + pairs;
    if (files.size() != static_cast<size_t>(2 * all + 1))
        return std::to_string(files.size()) + " files, not " + std::to_string(2 * all + 1);
    auto count = files.find("vesk.cfg");
    if (count == files.end() || count->second != std::to_string(all))
        return "vesk.cfg does not hold " + std::to_string(all);
    for (int number = 1; number <= all; ++number) {
        auto screen = files.find("vesk" + std::to_string(number) + ".ans");
        auto config = files.find("vesk" + std::to_string(number) + ".cfg");
        if (screen == files.end() || config == files.end() || screen->second.rfind("screen ", 0) != 0 ||
            config->second != "config " + screen->second.substr(7))
            return "prompt " + std::to_string(number) + " is not a whole pair";
    }
    return "";
}

// One run of the program on a fresh collection; gives its operations, or -1.
long RunOnce(Share share, const std::string& program, int pairs)
{
    CaseFolder folder(std::string("cost-") + ShareName(share));
    ShareServer server(share, folder.Path() / "server");
    std::string problem = server.Start();
    if (problem.empty()) {
        WriteCollection(server.Export(), pairs);
        Boot boot(folder.Path(), program);
        BootOptions options;
        options.Share = server.Link();
        options.Host = "glent-cost";
        options.Program = program;
        BootReport report;
        problem = boot.Start(options);
        if (problem.empty() && boot.WaitForEnd(std::chrono::seconds(900)) != 0)
            problem = "the boot did not end:\n" + boot.ConsoleTail();
        if (problem.empty())
            problem = boot.ReadReport(report);
        if (problem.empty() && !WhatIsNotInstalled(ContentsOf(server.Export()), pairs).empty())
            problem = program + " did not finish the collection: " +
                      WhatIsNotInstalled(ContentsOf(server.Export()), pairs);
        if (problem.empty())
            return Operations(report.ClientStats);
    }
    folder.Keep();
    fprintf(stderr, "%s on %s: %s\n", program.c_str(), ShareName(share), problem.c_str());
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    const int pairs = argc > 1 ? atoi(argv[1]) : 2000;
    const int rounds = argc > 2 ? atoi(argv[2]) : 1;
    printf("| share | pairs | glent operations | floor operations | glent per pair | floor per pair | glent/floor |\n");
    printf("|---|---:|---:|---:|---:|---:|---:|\n");
    int failed = 0;
    for (Share share : {Share::Smb, Share::Nfs}) {
        if (!MissingForShare(share).empty()) {
            fprintf(stderr, "%s: %s\n", ShareName(share), MissingForShare(share).c_str());
            ++failed;
            continue;
        }
        for (int round = 0; round < rounds; ++round) {
            long glent = RunOnce(share, "glent", pairs);
            long floor = RunOnce(share, "glent-floor", pairs);
            if (glent < 0 || floor <= 0) {
                ++failed;
                continue;
            }
            printf("| %s | %d | %ld | %ld | %.2f | %.2f | %.3f |\n", ShareName(share), pairs, glent, floor,
                   static_cast<double>(glent) / pairs, static_cast<double>(floor) / pairs,
                   static_cast<double>(glent) / static_cast<double>(floor));
            fflush(stdout);
        }
    }
    return failed == 0 ? 0 : 1;
}
