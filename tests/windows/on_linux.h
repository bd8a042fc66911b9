// What the tests under wine do on the Linux side of it, for what no Windows
// call can do: a Unix link, a file swapped behind a Windows handle.
#pragma once
#include <filesystem>
#include <string>

// Runs a command of the Linux host's shell; the paths it names are Linux's.
void RunOnLinux(const std::string& command);
std::string UnixPathOf(const std::filesystem::path& path);
// The Unix links and pipes in a folder, which Windows cannot remove (a link
// whose target is gone is not even listed): a test that makes them removes
// them this way.
void RemoveUnixEntries(const std::filesystem::path& folder);
