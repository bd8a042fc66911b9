// A network share for the tests of the built program: a folder served by an
// sshd of the test's own on the loopback address, with keys made for the
// run and a configuration of its own (the system's and the user's ssh
// settings are not read), and mounted through sshfs wherever a test wants
// it. Tests that use it need root, /dev/fuse and the tools; Missing() says
// which is not there.
#pragma once
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "program_run.h"

// Every wait for another program ends after this long, so that a server or
// mount that hangs fails the test instead of holding it up.
constexpr int kPatienceMilliseconds = 10000;

inline void Pause() { usleep(10000); }

inline int Elapsed(const timespec& since)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int>((now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000);
}

// Whether the program has ended (and is reaped).
inline bool Ended(pid_t program)
{
    int status = 0;
    return waitpid(program, &status, WNOHANG) == program;
}

// Asks a program of ours to end and waits for it; one that does not is killed.
inline void Stop(pid_t program)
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
inline bool WaitWhileRunning(pid_t& program, const std::function<bool()>& ready)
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
inline int FreePort()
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

inline bool Listening(int port)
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
inline bool GiveSshdItsRunDirectory()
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

inline bool IsMountedAt(const std::filesystem::path& mountPoint)
{
    struct stat above, below;
    return stat(mountPoint.parent_path().c_str(), &above) == 0 && stat(mountPoint.c_str(), &below) == 0 &&
           above.st_dev != below.st_dev;
}

inline void Unmount(const std::filesystem::path& mountPoint)
{
    if (umount2(mountPoint.c_str(), 0) != 0) {
        EXPECT_EQ(umount2(mountPoint.c_str(), MNT_DETACH), 0) << "the mount stays at " << mountPoint;
    }
}

// The server of one folder, and the sshfs mounts of it.
class SshfsShare {
public:
    // Why the share cannot be had here, or "".
    static std::string Missing()
    {
        if (std::string(GLENT_SSHD).empty() || std::string(GLENT_SSH_KEYGEN).empty() ||
            std::string(GLENT_SSHFS).empty())
            return "sshd, ssh-keygen or sshfs is missing: apt-get install openssh-server sshfs";
        if (geteuid() != 0)
            return "mounting sshfs here needs root";
        if (access("/dev/fuse", R_OK | W_OK) != 0)
            return "there is no /dev/fuse";
        return "";
    }

    // Serves the folder with keys and logs in home. Gives why the server
    // could not be started, or "".
    std::string Serve(const std::filesystem::path& home, const std::filesystem::path& folder)
    {
        home_ = home;
        folder_ = folder;
        std::string said;
        for (const char* key : {"host_key", "client_key"}) {
            if (RunTool({GLENT_SSH_KEYGEN, "-q", "-t", "ed25519", "-N", "", "-C", "glent-test", "-f",
                         (home_ / key).string()},
                        home_ / "keygen.log", said) != 0) {
                // Not a tool that is missing: a fault of the test's.
                ADD_FAILURE() << "ssh-keygen failed: " << said;
                return "ssh-keygen failed";
            }
        }
        std::filesystem::copy_file(home_ / "client_key.pub", home_ / "authorized_keys");
        // Another program may take the free port before sshd does.
        for (int attempt = 0; attempt < 3; ++attempt) {
            port_ = FreePort();
            std::ofstream(home_ / "sshd_config")
                << "ListenAddress 127.0.0.1:" << port_ << "\n"
                << "HostKey " << (home_ / "host_key").string() << "\n"
                << "AuthorizedKeysFile " << (home_ / "authorized_keys").string() << "\n"
                << "PidFile none\n"
                << "UsePAM no\n"
                << "PermitRootLogin prohibit-password\n"
                << "PasswordAuthentication no\n"
                << "KbdInteractiveAuthentication no\n"
                << "StrictModes no\n"
                << "UseDNS no\n"
                << "Subsystem sftp internal-sftp\n"
                << "LogLevel ERROR\n";
            sshd_ = StartTool({GLENT_SSHD, "-D", "-e", "-f", (home_ / "sshd_config").string()}, home_ / "sshd.log",
                              GiveSshdItsRunDirectory);
            if (WaitWhileRunning(sshd_, [this] { return Listening(port_); })) {
                std::string hostKey = ReadWhole(home_ / "host_key.pub");
                std::ofstream(home_ / "known_hosts")
                    << "[127.0.0.1]:" << port_ << " " << hostKey.substr(0, hostKey.rfind(' ')) << "\n";
                return "";
            }
            if (sshd_ > 0)
                Stop(sshd_);
            sshd_ = -1;
            said = ReadWhole(home_ / "sshd.log");
        }
        return "sshd did not start: " + said;
    }

    // Starts sshfs for the folder at the mount point; enter, where given,
    // runs in sshfs's process first (to mount it on another machine), and
    // seen is where the test finds the mount point. Gives sshfs's pid, or
    // -1 with why in `why`.
    pid_t Mount(const std::filesystem::path& mountPoint, std::string& why,
                const std::function<bool()>& enter = nullptr, const std::filesystem::path& seen = {})
    {
        // Nothing of the user's: no ssh configuration (-F), no agent, no
        // keys or known hosts but ours. No directory cache: each look at
        // the share is what the server holds. A connection that dies ends
        // the mount within seconds.
        std::string options = "IdentityFile=" + (home_ / "client_key").string() +
                              ",IdentitiesOnly=yes,IdentityAgent=none,BatchMode=yes"
                              ",UserKnownHostsFile=" +
                              (home_ / "known_hosts").string() +
                              ",GlobalKnownHostsFile=/dev/null,StrictHostKeyChecking=yes"
                              ",ConnectTimeout=5,ServerAliveInterval=2,ServerAliveCountMax=3,cache=no";
        std::filesystem::path log = home_ / ("sshfs-" + mountPoint.filename().string() + ".log");
        pid_t sshfs = StartTool({GLENT_SSHFS, "-f", "-F", "/dev/null", "-p", std::to_string(port_), "-o", options,
                                 "root@127.0.0.1:" + folder_.string(), mountPoint.string()},
                                log, enter);
        std::filesystem::path looked = seen.empty() ? mountPoint : seen;
        if (WaitWhileRunning(sshfs, [&] { return IsMountedAt(looked); }))
            return sshfs;
        if (sshfs > 0)
            Stop(sshfs);
        why = "sshfs did not mount: " + ReadWhole(log);
        return -1;
    }

    void StopServing()
    {
        if (sshd_ > 0)
            Stop(sshd_);
        sshd_ = -1;
    }

private:
    std::filesystem::path home_;
    std::filesystem::path folder_;
    int port_ = 0;
    pid_t sshd_ = -1;
};
