// A real temporary directory as the current one, for the tests of the Linux
// and Windows backends: files put and read back by name (UTF-8, as the
// installer has names) and the sorted listing.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using Names = std::vector<std::string>;

// Each backend has its own (host_posix.h, host_windows.h).
void HostForgetDirectory();

inline std::filesystem::path PathOf(const std::string& name)
{
    return std::filesystem::path(reinterpret_cast<const char8_t*>(name.c_str()));
}

inline std::string NameOf(const std::filesystem::path& path)
{
    std::u8string name = path.filename().u8string();
    return std::string(name.begin(), name.end());
}

inline void Put(const std::string& name, const std::string& content)
{
    std::ofstream(PathOf(name), std::ios::binary) << content;
}

inline std::string Get(const std::string& name)
{
    std::ifstream file(PathOf(name), std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

inline Names Listing()
{
    Names names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        names.push_back(NameOf(entry.path()));
    std::sort(names.begin(), names.end());
    return names;
}

inline void PutPair(const std::string& screen, const std::string& companion, const std::string& payload)
{
    Put(screen, "screen " + payload);
    Put(companion, "config " + payload);
}

// Takes the write permission away, which Windows shows as the read-only attribute.
inline void MakeReadOnly(const std::string& name)
{
    std::filesystem::permissions(PathOf(name), std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                                   std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
}

// Empties the current directory for the next case of a table.
inline void Clear()
{
    for (const auto& entry : std::filesystem::directory_iterator("."))
        std::filesystem::remove_all(entry.path());
    HostForgetDirectory();
}

class TemporaryDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device random;
        do {
            directory_ = std::filesystem::temp_directory_path() / ("glent-host-" + std::to_string(random()));
        } while (!std::filesystem::create_directory(directory_));
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(directory_);
        HostForgetDirectory();
    }
    void TearDown() override
    {
        HostForgetDirectory();
        std::filesystem::current_path(previous_);
        // Windows removes no read-only file. (A link that leads nowhere has
        // no permission to give.)
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(directory_))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(directory_);
    }
    std::filesystem::path directory_;
    std::filesystem::path previous_;
};
