/*
 * Runs shell commands on the Linux host for tests under wine and learns of their end through a
 * marker file in the temporary folder. RunOnLinux starts a command and waits for its marker, and
 * RemoveUnixEntries goes through it. UnixPathOf turns a Windows path into the Linux one that such
 * a command needs.
 */
#include "on_linux.h"

#include <gtest/gtest.h>

LinuxCommand::LinuxCommand(const std::string& command)
{
    // Wine starts a Linux program without a handle to wait for: the command
    // itself says when it is done, by a file it makes last.
    static int sequence = 0;
    done_ = std::filesystem::temp_directory_path() /
            ("glent-linux-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++sequence));
    // The semicolon makes the marker whether the command succeeds or fails, so it tells of the
    // end, not of success.
    std::string shell = command + "; : > '" + UnixPathOf(done_) + "'";
    std::wstring commandLine = L"sh -c \"" + std::wstring(shell.begin(), shell.end()) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(L"Z:\\bin\\sh", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        ADD_FAILURE() << command << ": " << GetLastError();
        ended_ = true;
        return;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

bool LinuxCommand::Ended(DWORD milliseconds)
{
    for (DWORD wait = 0; !ended_ && wait <= milliseconds; ++wait) {
        // remove returns true only where the marker was there, so one call both looks for it and
        // clears it away. ended_ keeps the answer for later calls.
        ended_ = std::filesystem::remove(done_);
        if (!ended_)
            Sleep(1);
    }
    return ended_;
}

void RunOnLinux(const std::string& command)
{
    LinuxCommand running(command);
    EXPECT_TRUE(running.Ended(30000)) << command << " did not end";
}

std::string UnixPathOf(const std::filesystem::path& path)
{
    using UnixFileName = char*(CDECL*)(LPCWSTR);
    auto unixFileName = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (unixFileName == nullptr) {
        ADD_FAILURE() << "not under wine";
        return "";
    }
    char* name = unixFileName(std::filesystem::absolute(path).c_str());
    std::string unixPath = name != nullptr ? name : "";
    HeapFree(GetProcessHeap(), 0, name);
    return unixPath;
}

void RemoveUnixEntries(const std::filesystem::path& folder)
{
    RunOnLinux("find '" + UnixPathOf(folder) + "' -maxdepth 1 '(' -type l -o -type p ')' -delete");
}
