// What the tests under wine do on the Linux side of it, for what no Windows
// call can do: a Unix link, a file swapped behind a Windows handle, a run
// of the Linux program.
#pragma once
#include <windows.h>

#include <filesystem>
#include <string>

// A command of the Linux host's shell, started at once and running beside
// the test; the paths it names are Linux's.
class LinuxCommand {
public:
    explicit LinuxCommand(const std::string& command);
    // Whether it has ended, waiting at most this long for it.
    bool Ended(DWORD milliseconds);

private:
    std::filesystem::path done_;
    bool ended_ = false;
};

// Runs a command of the Linux host's shell to its end.
void RunOnLinux(const std::string& command);
std::string UnixPathOf(const std::filesystem::path& path);
// The Unix links and pipes in a folder, which Windows cannot remove (a link
// whose target is gone is not even listed): a test that makes them removes
// them this way.
void RemoveUnixEntries(const std::filesystem::path& folder);
