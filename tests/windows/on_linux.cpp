#include "on_linux.h"

#include <windows.h>

#include <gtest/gtest.h>

void RunOnLinux(const std::string& command)
{
    // Wine starts a Linux program without a handle to wait for: the command
    // itself says when it is done, by a file it makes last.
    static int sequence = 0;
    std::filesystem::path done =
        std::filesystem::temp_directory_path() /
        ("glent-linux-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++sequence));
    std::string shell = command + "; : > '" + UnixPathOf(done) + "'";
    std::wstring commandLine = L"sh -c \"" + std::wstring(shell.begin(), shell.end()) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(L"Z:\\bin\\sh", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process))
        << command << ": " << GetLastError();
    for (int wait = 0; wait < 30000 && !std::filesystem::exists(done); ++wait)
        Sleep(1);
    EXPECT_TRUE(std::filesystem::remove(done)) << command << " did not end";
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
