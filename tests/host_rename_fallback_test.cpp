// The Linux backend's renames on filesystems that refuse the no-replace
// rename (network shares) or refuse a rename as one to another device
// (overlayfs), through its system call table, and whole runs cut between a
// link and its unlink, then finished by the next run.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>

#include "../install/install_run.h"
#include "../platform/host_posix.h"
#include "host_directory.h"
#include "pass_run.h"
#include "screen_blocks.h"

namespace {

namespace fs = std::filesystem;

class RenameFallbackTest : public TemporaryDirectoryTest {
protected:
    void TearDown() override
    {
        gHostSyscalls = kRealHostSyscalls;
        TemporaryDirectoryTest::TearDown();
    }
};

// The no-replace rename as the filesystem under a test answers it: 0 for
// the kernel's own, else the errno every call gives.
int gNoReplaceErrno = 0;
int gNoReplaceCalls = 0;
int gLinkCalls = 0;

int NoReplaceAsTheFilesystemDoes(const char* from, const char* to)
{
    ++gNoReplaceCalls;
    if (gNoReplaceErrno == 0)
        return kRealHostSyscalls.RenameNoReplace(from, to);
    errno = gNoReplaceErrno;
    return -1;
}

int CountedLink(const char* from, const char* to)
{
    ++gLinkCalls;
    return kRealHostSyscalls.Link(from, to);
}

TEST_F(RenameFallbackTest, OneRefusalOfTheNoReplaceRenameIsEnoughForTheRun)
{
    struct Case {
        int Errno;
        int NoReplaceCalls;
        int Links;
        int Added;
    };
    // A taken name refuses one rename, not the filesystem's feature: every
    // pair asks again and none is linked. The record's move aside, once the
    // pass is done, is one rename more.
    const Case cases[] = {
        {0, 7, 0, 3}, {EINVAL, 1, 7, 3}, {ENOSYS, 1, 7, 3}, {ENOTSUP, 1, 7, 3}, {EEXIST, 4, 0, 0},
    };
    const Names delivered = {"a.an-", "a.cf-", "b.an-", "b.cf-", "c.an-", "c.cf-"};
    const Names installed = {"vesk1.ans", "vesk1.cfg", "vesk2.ans", "vesk2.cfg", "vesk3.ans", "vesk3.cfg"};
    for (const Case& c : cases) {
        // Each run, here each directory, asks the filesystem afresh.
        for (int run = 1; run <= 2; ++run) {
            Clear();
            for (const char* base : {"a", "b", "c"})
                PutPair(std::string(base) + ".an-", std::string(base) + ".cf-", base);
            gNoReplaceErrno = c.Errno;
            gNoReplaceCalls = 0;
            gLinkCalls = 0;
            gHostSyscalls.RenameNoReplace = NoReplaceAsTheFilesystemDoes;
            gHostSyscalls.Link = CountedLink;
            PassResult pass = RunPass(0);
            gHostSyscalls = kRealHostSyscalls;
            std::string what = std::string(strerrorname_np(c.Errno) ? strerrorname_np(c.Errno) : "no error") +
                               ", run " + std::to_string(run);
            EXPECT_TRUE(pass.Completed) << what;
            EXPECT_EQ(pass.AddedCount, c.Added) << what;
            EXPECT_EQ(gNoReplaceCalls, c.NoReplaceCalls) << what;
            EXPECT_EQ(gLinkCalls, c.Links) << what;
            EXPECT_EQ(Listing(), c.Added == 0 ? delivered : installed) << what;
            EXPECT_EQ(Get("vesk3.cfg"), c.Added == 0 ? "" : "config c") << what;
        }
    }
}

// Where every link is refused, as on FAT behind FUSE or for a directory.
int RefusedLink(const char*, const char*)
{
    errno = EPERM;
    return -1;
}

// overlayfs cannot move a directory of its lower layer: the rename of this
// name says EXDEV, at whichever rename the backend gets to.
const char* gImmovable = "";

int NoReplaceOfTheImmovable(const char* from, const char* to)
{
    if (strcmp(from, gImmovable) != 0)
        return NoReplaceAsTheFilesystemDoes(from, to);
    errno = EXDEV;
    return -1;
}

int RenameOfTheImmovable(const char* from, const char* to)
{
    if (strcmp(from, gImmovable) != 0)
        return kRealHostSyscalls.Rename(from, to);
    errno = EXDEV;
    return -1;
}

TEST_F(RenameFallbackTest, RenameRefusedAsOneToAnotherDeviceSkipsThePairAndThePassGoesOn)
{
    struct Case {
        const char* What;
        const char* Immovable;
        int NoReplaceErrno;
    };
    const Case cases[] = {
        {"a screen file, by the no-replace rename", "d.an-", 0},
        {"a companion, by the no-replace rename", "d.cf-", 0},
        {"a screen file, by the plain rename where nothing else works", "d.an-", EINVAL},
        {"a companion, by the plain rename where nothing else works", "d.cf-", EINVAL},
    };
    for (const Case& c : cases) {
        Clear();
        PutPair("a.an-", "a.cf-", "a");
        PutPair("d.an-", "d.cf-", "d");
        fs::remove(c.Immovable);
        fs::create_directory(c.Immovable);
        PutPair("e.an-", "e.cf-", "e");
        gImmovable = c.Immovable;
        gNoReplaceErrno = c.NoReplaceErrno;
        gHostSyscalls.RenameNoReplace = NoReplaceOfTheImmovable;
        gHostSyscalls.Link = RefusedLink;
        gHostSyscalls.Rename = RenameOfTheImmovable;
        PassResult pass = RunPass(0);
        gHostSyscalls = kRealHostSyscalls;
        EXPECT_TRUE(pass.Completed) << c.What;
        EXPECT_EQ(pass.AddedCount, 2) << c.What;
        EXPECT_EQ(Listing(), (Names{"d.an-", "d.cf-", "vesk1.ans", "vesk1.cfg", "vesk2.ans", "vesk2.cfg"})) << c.What;
        EXPECT_TRUE(fs::is_directory(c.Immovable)) << c.What;
        EXPECT_EQ(Get("vesk2.ans"), "screen e") << c.What;
    }
}

// A share over SFTP: every name an inode number of its own and one link,
// so that two names of one file cannot be told from two files.
int LstatWithoutIdentity(const char* path, struct stat* info)
{
    int result = kRealHostSyscalls.Lstat(path, info);
    if (result == 0) {
        info->st_ino = std::hash<std::string>{}(path);
        info->st_nlink = 1;
    }
    return result;
}

// The run is stopped just after its nth link, before that link's unlink,
// as kill -9 or a power cut would stop it.
int gCutAfterLink = 0;
int gLinksMade = 0;

int LinkThenCut(const char* from, const char* to)
{
    int result = kRealHostSyscalls.Link(from, to);
    if (result == 0 && ++gLinksMade == gCutAfterLink)
        raise(SIGKILL);
    return result;
}

// Runs the whole program in a child process on a filesystem without the
// no-replace rename, cut after the given link (0: not cut). Gives its exit
// code, or 1000 plus the signal that ended it, and the lines it wrote.
int RunCut(int (*lstat)(const char*, struct stat*), int cutAfterLink, ScreenLines& screen)
{
    // The child is a run of its own: it reads the directory and takes its
    // lock itself.
    HostForgetDirectory();
    int lines[2];
    if (pipe(lines) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        // The lines go to the terminal where the tests have one, else to
        // standard output: either way, here, into the pipe.
        for (int fd = 0; fd < 256; ++fd) {
            if (fd != lines[1] && (fd == STDOUT_FILENO || isatty(fd)))
                dup2(lines[1], fd);
        }
        gNoReplaceErrno = EINVAL;
        gHostSyscalls.RenameNoReplace = NoReplaceAsTheFilesystemDoes;
        gHostSyscalls.Link = LinkThenCut;
        gHostSyscalls.Lstat = lstat;
        gCutAfterLink = cutAfterLink;
        gLinksMade = 0;
        RunInstall();
    }
    close(lines[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t count; (count = read(lines[0], buffer, sizeof buffer)) != 0;) {
        if (count > 0)
            text.append(buffer, static_cast<size_t>(count));
        else if (errno != EINTR)
            break;
    }
    close(lines[0]);
    int status = 0;
    waitpid(child, &status, 0);
    screen.clear();
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        screen.push_back(text.substr(start, end - start));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

using Files = std::map<std::string, std::string>;

Files Collection()
{
    Files files;
    for (const std::string& name : Listing())
        files[name] = Get(name);
    return files;
}

TEST_F(RenameFallbackTest, RunCutBetweenALinkAndItsUnlinkIsFinishedByTheNext)
{
    struct Scenario {
        const char* What;
        void (*PutCollection)();
    };
    // The taken names hold as many bytes as the delivered files, but others.
    const Scenario scenarios[] = {
        {"three pairs",
         [] {
             Put("vesk.cfg", "7");
             for (const char* base : {"a", "b", "c"})
                 PutPair(std::string(base) + ".an-", std::string(base) + ".cf-", base);
         }},
        {"a pair skipped for a taken number",
         [] {
             Put("vesk.cfg", "7");
             PutPair("a.an-", "a.cf-", "a");
             PutPair("b.an-", "b.cf-", "b");
             Put("vesk9.ans", "screen x");
         }},
        {"a pair whose companion's name is taken",
         [] {
             Put("vesk.cfg", "7");
             PutPair("a.an-", "a.cf-", "a");
             PutPair("b.an-", "b.cf-", "b");
             Put("vesk8.cfg", "config x");
         }},
    };
    struct Backend {
        const char* What;
        int (*Lstat)(const char*, struct stat*);
    };
    const Backend backends[] = {
        {"inode numbers that tell", kRealHostSyscalls.Lstat},
        {"an inode number for every name", LstatWithoutIdentity},
    };
    for (const Scenario& scenario : scenarios) {
        for (const Backend& backend : backends) {
            Clear();
            scenario.PutCollection();
            ScreenLines screen;
            ASSERT_EQ(RunCut(backend.Lstat, 0, screen), 0) << scenario.What;
            const Files uncut = Collection();
            const int finalCount = std::stoi(uncut.at("vesk.cfg"));
            int cut = 1;
            for (;; ++cut) {
                std::string what = std::string(scenario.What) + ", " + backend.What + ", cut after link " +
                                   std::to_string(cut);
                Clear();
                scenario.PutCollection();
                size_t entriesBefore = Listing().size();
                int end = RunCut(backend.Lstat, cut, screen);
                if (end == 0)
                    break;  // the run makes fewer links: each has been cut
                ASSERT_EQ(end, 1000 + SIGKILL) << what;
                // One name more, for the file under two names, and the lock,
                // with the record unless it was removed already (the lock's
                // own move aside is the run's last link).
                EXPECT_EQ(Listing().size(), entriesBefore + (fs::exists("glent.jnl") ? 3 : 2)) << what;

                ASSERT_EQ(RunCut(backend.Lstat, 0, screen), 0) << what;
                EXPECT_EQ(Collection(), uncut) << what;
                ASSERT_GE(screen.size(), 2u) << what;
                int shown = std::stoi(screen[1].substr(19));
                EXPECT_EQ(screen, Joined({CountBlock(shown), SummaryBlock(finalCount - shown)})) << what;
            }
            EXPECT_GT(cut, 1) << scenario.What << ": the run made no link";
        }
    }
}

}  // namespace
