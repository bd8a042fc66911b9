// The built program killed with SIGKILL at chosen calls of a long pass (by
// kill_shim, preloaded into it), then run again as a sysop would: the
// collection must end whole, every pair installed once and counted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "screen_blocks.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

std::string ReadWhole(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

class KilledRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/glent-killed-XXXXXX";
        root_ = mkdtemp(pattern);
        collection_ = root_ / "collection";
    }
    void TearDown() override { fs::remove_all(root_); }

    // Runs glent in the collection with no terminal, so that its lines go to
    // standard output; environment is NAME=value settings for it. Gives the
    // exit code, or 1000 plus the signal that ended it.
    int Run(const std::vector<std::string>& environment, ScreenLines& lines)
    {
        fs::path output = root_ / "stdout.txt";
        pid_t child = fork();
        if (child == 0) {
            setsid();
            for (const std::string& setting : environment)
                putenv(const_cast<char*>(setting.c_str()));
            int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            if (chdir(collection_.c_str()) == 0)
                execl(GLENT_PROGRAM, "glent", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        lines.clear();
        std::istringstream text(ReadWhole(output));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }

    Files Contents()
    {
        Files files;
        for (const auto& entry : fs::directory_iterator(collection_))
            files[entry.path().filename().string()] = ReadWhole(entry.path());
        return files;
    }

    fs::path root_;
    fs::path collection_;
};

TEST_F(KilledRun, ARunKilledAnywhereIsFinishedByTheNext)
{
    constexpr int kPairs = 1000;
    struct Cut {
        const char* Call;
        int Nth;
        const char* Where;
    };
    // The record's directory entry and its content are flushed first, then
    // come the pass's renames, the count file and the record's removal.
    const Cut cuts[] = {
        {"fsync", 1, "with the record just created"},
        {"fsync", 2, "with the record written, not yet flushed"},
        {"renameat2", 1, "before the first rename"},
        {"renameat2", 2, "between the renames of the first pair"},
        {"renameat2", kPairs + 1, "after half of the pairs"},
        {"renameat2", kPairs + 2, "between the renames of a pair half way"},
        {"renameat2", 2 * kPairs, "between the renames of the last pair"},
        {"fsync", 3, "while the new count is written"},
        {"rename", 1, "before the new count takes the count file's name"},
        {"unlink", 1, "before the record is removed"},
    };
    for (const Cut& cut : cuts) {
        fs::remove_all(collection_);
        fs::create_directory(collection_);
        std::ofstream(collection_ / "vesk.cfg") << "0";
        char base[16];
        for (int i = 0; i < kPairs; ++i) {
            snprintf(base, sizeof base, "p%04d", i);
            std::ofstream(collection_ / (std::string(base) + ".an-")) << "s" << i;
            std::ofstream(collection_ / (std::string(base) + ".cf-")) << "c" << i;
        }
        ScreenLines screen;
        ASSERT_EQ(Run({std::string("LD_PRELOAD=") + GLENT_KILL_SHIM, std::string("GLENT_KILL_CALL=") + cut.Call,
                       "GLENT_KILL_AT=" + std::to_string(cut.Nth), "ASAN_OPTIONS=verify_asan_link_order=0"},
                      screen),
                  1000 + SIGKILL)
            << cut.Where;

        EXPECT_EQ(Run({}, screen), 0) << cut.Where;
        ASSERT_GE(screen.size(), 2u) << cut.Where;
        int shown = std::stoi(screen[1].substr(19));
        EXPECT_EQ(screen, Joined({CountBlock(shown), SummaryBlock(kPairs - shown)})) << cut.Where;
        // Every pair installed once, numbered in name order, and counted.
        Files files = Contents();
        EXPECT_EQ(files.size(), static_cast<size_t>(2 * kPairs + 1)) << cut.Where;
        EXPECT_EQ(files["vesk.cfg"], std::to_string(kPairs)) << cut.Where;
        for (int i = 0; i < kPairs; ++i) {
            std::string number = std::to_string(i + 1);
            if (files["vesk" + number + ".ans"] != "s" + std::to_string(i) ||
                files["vesk" + number + ".cfg"] != "c" + std::to_string(i)) {
                ADD_FAILURE() << cut.Where << ": prompt " << number << " is not pair " << i;
                break;
            }
        }
    }
}

}  // namespace
