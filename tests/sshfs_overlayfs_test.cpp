// The built program on a network share and on a container's filesystem.
// The share is sshfs, served by an sshd of the test's own on the loopback
// address, with keys made for the run and a configuration of its own (the
// system's and the user's ssh settings are not read). The container's
// filesystem is overlayfs with delivered entries in its lower layer, as an
// image brings them. Without root, /dev/fuse or the tools the tests report
// themselves skipped.
#include <errno.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

#include "killed_run.h"
#include "sshfs_share.h"

namespace {

namespace fs = std::filesystem;

// A collection on sshfs: the directory root_/served, mounted at the
// collection's place.
class OnSshfs : public KilledRun {
protected:
    void SetUp() override
    {
        KilledRun::SetUp();
        std::string why = SshfsShare::Missing();
        if (!why.empty())
            GTEST_SKIP() << why;
        fs::create_directory(root_ / "served");
        why = share_.Serve(root_, root_ / "served");
        if (why.empty())
            sshfs_ = share_.Mount(collection_, why);
        if (!why.empty())
            GTEST_SKIP() << why;
    }

    void TearDown() override
    {
        if (sshfs_ > 0) {
            Unmount(collection_);
            Stop(sshfs_);
        }
        share_.StopServing();
        KilledRun::TearDown();
    }

    SshfsShare share_;
    pid_t sshfs_ = -1;
};

TEST_F(OnSshfs, AnOrdinaryRunInstallsEveryPair)
{
    Put("vesk.cfg", "2");
    for (const char* base : {"vesk1", "vesk2"}) {
        Put(std::string(base) + ".ans", std::string("screen old ") + base);
        Put(std::string(base) + ".cfg", std::string("config old ") + base);
    }
    PutPairs("new", 5);
    Put("Storm.an-", "screen Storm");
    Put("STORM.CF-", "config Storm");

    RunResult run = RunWithoutTerminal();
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Screen, Joined({CountBlock(2), SummaryBlock(6)}));
    Files files = Contents();
    EXPECT_EQ(InstalledPairs(files, 1), (std::vector<std::string>{"old vesk1", "old vesk2", "new0", "new1", "new2",
                                                                  "new3", "new4", "Storm"}));
    // What another machine finds on the share.
    Files served;
    for (const auto& entry : fs::directory_iterator(root_ / "served"))
        served[entry.path().filename().string()] = ReadWhole(entry.path());
    EXPECT_EQ(served, files);
}

TEST_F(OnSshfs, ARunKilledBetweenALinkAndItsUnlinkIsFinishedByTheNext)
{
    // sshfs has no no-replace rename: every rename is a link and then the
    // unlink of the old name, the screen file's first, then the companion's.
    constexpr int kPairs = 40;
    const Cut cuts[] = {
        {"unlink", 1, "with the first screen file under both names"},
        {"unlink", 2, "with the first companion under both names"},
        {"unlink", kPairs + 1, "with a screen file half way under both names"},
        {"unlink", 2 * kPairs, "with the last companion under both names"},
    };
    for (const Cut& cut : cuts) {
        PutCollection(kPairs);
        KillAndRunAgain(cut, [&] {
            bool screen = cut.Nth % 2 == 1;
            int pair = (cut.Nth - 1) / 2;
            std::string delivered = delivered_[pair] + (screen ? ".an-" : ".cf-");
            std::string numbered = "vesk" + std::to_string(pair + 1) + (screen ? ".ans" : ".cfg");
            Files files = Contents();
            EXPECT_EQ(files[delivered], files[numbered]) << cut.Where;
            EXPECT_NE(files[delivered], "") << cut.Where;
        });
    }
}

// A collection on overlayfs, its layers on a tmpfs of the test's own (an
// upper layer cannot be on overlayfs, which a container's own files are).
class OnOverlayfs : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "mounting overlayfs here needs root";
        layers_ = root_ / "layers";
        fs::create_directory(layers_);
        if (mount("tmpfs", layers_.c_str(), "tmpfs", 0, "mode=0700") != 0)
            GTEST_SKIP() << "could not mount a tmpfs for the layers: " << strerror(errno);
        layersMounted_ = true;
        for (const char* layer : {"lower", "upper", "work"})
            fs::create_directory(layers_ / layer);
    }

    void TearDown() override
    {
        if (mounted_)
            Unmount(collection_);
        if (layersMounted_)
            Unmount(layers_);
        ProgramTest::TearDown();
    }

    void PutBelow(const std::string& name, const std::string& content)
    {
        std::ofstream(layers_ / "lower" / name, std::ios::binary) << content;
    }

    // With redirect_dir off, as the kernel has it by default, a directory
    // of the lower layer cannot be renamed. Gives why it could not be
    // mounted, or "".
    std::string MountOverlay()
    {
        std::string options = "lowerdir=" + (layers_ / "lower").string() + ",upperdir=" +
                              (layers_ / "upper").string() + ",workdir=" + (layers_ / "work").string() +
                              ",redirect_dir=off";
        mounted_ = mount("overlay", collection_.c_str(), "overlay", 0, options.c_str()) == 0;
        return mounted_ ? "" : std::string("could not mount overlayfs: ") + strerror(errno);
    }

    fs::path layers_;
    bool layersMounted_ = false;
    bool mounted_ = false;
};

TEST_F(OnOverlayfs, DirectoriesOfTheLowerLayerAreSkippedAndThePassGoesOn)
{
    PutBelow("vesk.cfg", "2");
    for (const char* base : {"vesk1", "vesk2"}) {
        PutBelow(std::string(base) + ".ans", std::string("screen old ") + base);
        PutBelow(std::string(base) + ".cfg", std::string("config old ") + base);
    }
    PutBelow("a.an-", "screen a");
    PutBelow("a.cf-", "config a");
    // A companion that is a directory, and a screen file that is one.
    PutBelow("c.an-", "screen c");
    fs::create_directory(layers_ / "lower" / "c.cf-");
    fs::create_directory(layers_ / "lower" / "d.an-");
    PutBelow("d.an-/inside", "inside d");
    PutBelow("d.cf-", "config d");
    PutBelow("e.an-", "screen e");
    PutBelow("e.cf-", "config e");
    std::string why = MountOverlay();
    if (!why.empty())
        GTEST_SKIP() << why;

    RunResult run = RunWithoutTerminal();
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Screen, Joined({CountBlock(2), SummaryBlock(2)}));
    EXPECT_EQ(Contents(), (Files{{"vesk.cfg", "4"},
                                 {"vesk1.ans", "screen old vesk1"},
                                 {"vesk1.cfg", "config old vesk1"},
                                 {"vesk2.ans", "screen old vesk2"},
                                 {"vesk2.cfg", "config old vesk2"},
                                 {"vesk3.ans", "screen a"},
                                 {"vesk3.cfg", "config a"},
                                 {"vesk4.ans", "screen e"},
                                 {"vesk4.cfg", "config e"},
                                 {"c.an-", "screen c"},
                                 {"c.cf-", "<directory>"},
                                 {"d.an-", "<directory>"},
                                 {"d.cf-", "config d"}}));
    EXPECT_EQ(ReadWhole(collection_ / "d.an-" / "inside"), "inside d");
}

}  // namespace
