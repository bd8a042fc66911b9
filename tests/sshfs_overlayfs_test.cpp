// The built program on a network share and on a container's filesystem.
// The share is sshfs, served by an sshd of the test's own on the loopback
// address, with keys made for the run and a configuration of its own (the
// system's and the user's ssh settings are not read). The container's
// filesystem is overlayfs with delivered entries in its lower layer, as an
// image brings them. Without root, /dev/fuse or the tools the tests report
// themselves skipped.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

#include "killed_run.h"

namespace {

namespace fs = std::filesystem;

// Every wait for another program ends after this long, so that a server or
// mount that hangs fails the test instead of holding it up.
constexpr int kPatienceMilliseconds = 10000;

void Pause() { usleep(10000); }

int Elapsed(const timespec& since)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int>((now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000);
}

// Whether the program has ended (and is reaped).
bool Ended(pid_t program)
{
    int status = 0;
    return waitpid(program, &status, WNOHANG) == program;
}

// Asks a program of ours to end and waits for it; one that does not is killed.
void Stop(pid_t program)
{
    kill(program, SIGTERM);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (!Ended(program)) {
        if (Elapsed(start) > kPatienceMilliseconds) {
            kill(program, SIGKILL);
            waitpid(program, nullptr, 0);
            return;
        }
        Pause();
    }
}

// Waits until ready() holds while the program runs, and no longer than the
// patience; a program that has ended is reaped, and its pid set to -1.
bool WaitWhileRunning(pid_t& program, const std::function<bool()>& ready)
{
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (!ready()) {
        if (Ended(program)) {
            program = -1;
            return false;
        }
        if (Elapsed(start) > kPatienceMilliseconds)
            return false;
        Pause();
    }
    return true;
}

// A port of the loopback address that no one listens on now.
int FreePort()
{
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(probe);
    return port;
}

bool Listening(int port)
{
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool connected = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return connected;
}

// sshd needs its empty directory /run/sshd, which only the service (not
// there in a container) makes: where it is missing, sshd gets one in a
// mount namespace of its own, and the system is left as it is.
bool GiveSshdItsRunDirectory()
{
    if (access("/run/sshd", F_OK) == 0)
        return true;
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 || mkdir("/run/sshd", 0755) != 0) {
        fprintf(stderr, "no /run/sshd for sshd: %s\n", strerror(errno));
        return false;
    }
    return true;
}

bool IsMountedAt(const fs::path& mountPoint)
{
    struct stat above, below;
    return stat(mountPoint.parent_path().c_str(), &above) == 0 && stat(mountPoint.c_str(), &below) == 0 &&
           above.st_dev != below.st_dev;
}

void Unmount(const fs::path& mountPoint)
{
    if (umount2(mountPoint.c_str(), 0) != 0) {
        EXPECT_EQ(umount2(mountPoint.c_str(), MNT_DETACH), 0) << "the mount stays at " << mountPoint;
    }
}

// A collection on sshfs: the directory root_/served, mounted at the
// collection's place.
class OnSshfs : public KilledRun {
protected:
    void SetUp() override
    {
        KilledRun::SetUp();
        if (std::string(GLENT_SSHD).empty() || std::string(GLENT_SSH_KEYGEN).empty() ||
            std::string(GLENT_SSHFS).empty())
            GTEST_SKIP() << "sshd, ssh-keygen or sshfs is missing: apt-get install openssh-server sshfs";
        if (geteuid() != 0)
            GTEST_SKIP() << "mounting sshfs here needs root";
        if (access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "there is no /dev/fuse";
        for (const char* key : {"host_key", "client_key"}) {
            std::string said;
            ASSERT_EQ(RunTool({GLENT_SSH_KEYGEN, "-q", "-t", "ed25519", "-N", "", "-C", "glent-test", "-f",
                               (root_ / key).string()},
                              root_ / "keygen.log", said),
                      0)
                << said;
        }
        fs::copy_file(root_ / "client_key.pub", root_ / "authorized_keys");
        std::string why = StartServer();
        if (!why.empty())
            GTEST_SKIP() << why;
        why = MountShare();
        if (!why.empty())
            GTEST_SKIP() << why;
    }

    void TearDown() override
    {
        if (mounted_)
            Unmount(collection_);
        if (sshfs_ > 0)
            Stop(sshfs_);
        if (sshd_ > 0)
            Stop(sshd_);
        KilledRun::TearDown();
    }

    // Gives why the server could not be started, or "".
    std::string StartServer()
    {
        std::string said;
        // Another program may take the free port before sshd does.
        for (int attempt = 0; attempt < 3; ++attempt) {
            port_ = FreePort();
            std::ofstream(root_ / "sshd_config")
                << "ListenAddress 127.0.0.1:" << port_ << "\n"
                << "HostKey " << (root_ / "host_key").string() << "\n"
                << "AuthorizedKeysFile " << (root_ / "authorized_keys").string() << "\n"
                << "PidFile none\n"
                << "UsePAM no\n"
                << "PermitRootLogin prohibit-password\n"
                << "PasswordAuthentication no\n"
                << "KbdInteractiveAuthentication no\n"
                << "StrictModes no\n"
                << "UseDNS no\n"
                << "Subsystem sftp internal-sftp\n"
                << "LogLevel ERROR\n";
            sshd_ = StartTool({GLENT_SSHD, "-D", "-e", "-f", (root_ / "sshd_config").string()}, root_ / "sshd.log",
                                GiveSshdItsRunDirectory);
            if (WaitWhileRunning(sshd_, [this] { return Listening(port_); }))
                return "";
            if (sshd_ > 0)
                Stop(sshd_);
            sshd_ = -1;
            said = ReadWhole(root_ / "sshd.log");
        }
        return "sshd did not start: " + said;
    }

    // Gives why the share could not be mounted, or "".
    std::string MountShare()
    {
        std::string hostKey = ReadWhole(root_ / "host_key.pub");
        std::ofstream(root_ / "known_hosts")
            << "[127.0.0.1]:" << port_ << " " << hostKey.substr(0, hostKey.rfind(' ')) << "\n";
        fs::create_directory(root_ / "served");
        // Nothing of the user's: no ssh configuration (-F), no agent, no
        // keys or known hosts but ours. No directory cache: each look at
        // the share is what the server holds. A connection that dies ends
        // the mount within seconds.
        std::string options = "IdentityFile=" + (root_ / "client_key").string() +
                              ",IdentitiesOnly=yes,IdentityAgent=none,BatchMode=yes"
                              ",UserKnownHostsFile=" +
                              (root_ / "known_hosts").string() +
                              ",GlobalKnownHostsFile=/dev/null,StrictHostKeyChecking=yes"
                              ",ConnectTimeout=5,ServerAliveInterval=2,ServerAliveCountMax=3,cache=no";
        sshfs_ = StartTool({GLENT_SSHFS, "-f", "-F", "/dev/null", "-p", std::to_string(port_), "-o", options,
                              "root@127.0.0.1:" + (root_ / "served").string(), collection_.string()},
                             root_ / "sshfs.log");
        mounted_ = WaitWhileRunning(sshfs_, [this] { return IsMountedAt(collection_); });
        if (mounted_)
            return "";
        if (sshfs_ > 0)
            Stop(sshfs_);
        sshfs_ = -1;
        return "sshfs did not mount: " + ReadWhole(root_ / "sshfs.log");
    }

    int port_ = 0;
    pid_t sshd_ = -1;
    pid_t sshfs_ = -1;
    bool mounted_ = false;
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
