/*
 * Runs a Samba or an nfs-ganesha server on a loopback port for the length of a test, exporting one
 * directory read-write. Start makes the folders, picks a port, writes the configuration, spawns
 * the server and returns once it takes connections; its result is "" or what went wrong. Link then
 * tells a machine how to reach the server, so it is of use only after Start has set the port and,
 * for Samba, the password. Configuration, state and logs stay in the server's folder, and the
 * destructor ends the process with its group.
 */
#include "share_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The user the machines log on to Samba as, in the server's own password
// database: the files it makes are root's, as a sysop's run makes them.
const char kSmbUser[] = "root";

// The stream is a temporary, closed at the end of the statement, so a program started next reads
// the whole content.
void Write(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// A port of the loopback that no one listens on just now.
int FreePort()
{
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Stays 0 if a step below fails, which Start takes as no port found. The bind asks for port 0,
    // so the kernel picks a free one and getsockname reads which.
    int port = 0;
    if (probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    // Closing the probe gives the port up again, so that the server can bind it.
    if (probe >= 0)
        close(probe);
    return port;
}

// Tries a real connection and drops it at once: this works for both protocols, as nothing is sent.
bool Listens(int port)
{
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool listens = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0)
        close(probe);
    return listens;
}

// A password made for this server alone, which only the test's machines use.
std::string NewPassword()
{
    std::random_device device;
    std::string password;
    // The alphabet has 24 letters (no l, no o) and 8 digits (no 0, no 1), 32 in all, so the
    // remainder picks each equally often.
    for (int i = 0; i < 16; ++i)
        password += "abcdefghijkmnpqrstuvwxyz23456789"[device() % 32];
    return password;
}

// A server in a process group of its own, its standard input the given
// file and its output added to the log.
pid_t StartServer(const std::vector<std::string>& arguments, const fs::path& input, const fs::path& log)
{
    return SpawnLogged(arguments, log, SpawnOptions{input, true, true});
}

// Gives the exit code, 127 if the child could not be started, or 1000 plus the signal that ended
// it: 1009 for SIGKILL, beyond any exit code.
int RunToEnd(const std::vector<std::string>& arguments, const fs::path& input, const fs::path& log)
{
    pid_t child = StartServer(arguments, input, log);
    if (child < 0)
        return 127;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// Every directory Samba writes to is set inside the folder, so that this server shares no state
// with one installed on the host or with another test's.
std::string SambaConfiguration(const fs::path& folder, const fs::path& exported, int port)
{
    std::string f = folder.string();
    return "[global]\n"
           "  smb ports = " + std::to_string(port) + "\n"
           "  interfaces = lo\n"
           "  bind interfaces only = yes\n"
           "  disable netbios = yes\n"
           "  server min protocol = SMB3_11\n"
           "  state directory = " + f + "/state\n"
           "  cache directory = " + f + "/cache\n"
           "  pid directory = " + f + "/pid\n"
           "  private dir = " + f + "/private\n"
           "  lock directory = " + f + "/lock\n"
           "  ncalrpc dir = " + f + "/ncalrpc\n"
           "  log file = " + f + "/smbd.log\n"
           "  log level = 1\n"
           "  passdb backend = tdbsam:" + f + "/private/passdb.tdb\n"
           "  load printers = no\n"
           "  printing = bsd\n"
           "  printcap name = /dev/null\n"
           "  disable spoolss = yes\n"
           "[coll]\n"
           "  path = " + exported.string() + "\n"
           "  read only = no\n"
           "  valid users = " + kSmbUser + "\n";
}

// Graceless spares clients the grace period after a server's start, and No_Root_Squash lets root
// in the machine act as root on the files. Pseudo is the path an NFSv4 client mounts, named like
// Samba's share.
std::string GaneshaConfiguration(const fs::path& folder, const fs::path& exported, int port)
{
    return "NFS_CORE_PARAM {\n"
           "  NFS_Port = " + std::to_string(port) + ";\n"
           "  Bind_addr = 127.0.0.1;\n"
           "  Protocols = 4;\n"
           "  Enable_UDP = false;\n"
           "  Enable_NLM = false;\n"
           "  Enable_RQUOTA = false;\n"
           "}\n"
           "NFSV4 {\n"
           "  Graceless = true;\n"
           "  Minor_Versions = 1, 2;\n"
           "  RecoveryBackend = fs;\n"
           "  RecoveryRoot = " + (folder / "recovery").string() + ";\n"
           "}\n"
           "EXPORT {\n"
           "  Export_Id = 1;\n"
           "  Path = " + exported.string() + ";\n"
           "  Pseudo = /coll;\n"
           "  Access_Type = RW;\n"
           "  Squash = No_Root_Squash;\n"
           "  SecType = sys;\n"
           "  Protocols = 4;\n"
           "  Transports = TCP;\n"
           "  FSAL { Name = VFS; }\n"
           "}\n"
           "LOG { Default_Log_Level = WARN; }\n";
}

}  // namespace

const char* ShareName(Share share) { return share == Share::Smb ? "SMB" : "NFS"; }

// GoogleTest finds this overload by its name and prints a Share parameter as SMB or NFS in its
// messages.
void PrintTo(Share share, std::ostream* out) { *out << ShareName(share); }

// Gives the first thing missing, or "" when the share can be served; a caller skips or reports
// with the text.
std::string MissingForShare(Share share)
{
    if (!MissingForMachines().empty())
        return MissingForMachines();
    if (geteuid() != 0)
        return std::string("the ") + ShareName(share) + " server runs as root: run the tests as root";
    if (share == Share::Smb && (std::string(GLENT_VM_SMBD).empty() || std::string(GLENT_VM_SMBPASSWD).empty()))
        return "Samba is missing: apt-get install samba";
    if (share == Share::Nfs && (std::string(GLENT_VM_GANESHA).empty() || !fs::exists(GLENT_VM_GANESHA_VFS)))
        return "nfs-ganesha is missing: apt-get install nfs-ganesha nfs-ganesha-vfs";
    return "";
}

// export_ is built from folder_, since the parameter has been moved from by then; folder_ must
// stay declared before export_ in the class. Nothing is created on the disk until Start.
ShareServer::ShareServer(Share share, fs::path folder)
    : share_(share), folder_(std::move(folder)), export_(folder_ / "export")
{
}

ShareServer::~ShareServer()
{
    if (server_ <= 0)
        return;
    // Each server ends its children itself; what is left of its group goes after.
    kill(server_, SIGTERM);
    int status = 0;
    // Polls every 50 ms, 100 times, so the server has about five seconds to end by itself before
    // the whole group is killed.
    for (int waited = 0; waitpid(server_, &status, WNOHANG) == 0; ++waited) {
        if (waited == 100) {
            kill(-server_, SIGKILL);
            waitpid(server_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    kill(-server_, SIGKILL);
}

std::string ShareServer::Start()
{
    fs::create_directories(export_);
    fs::path nothing = folder_ / "no-input";
    Write(nothing, "");
    port_ = FreePort();
    if (port_ == 0)
        return "no free port on the loopback";
    if (share_ == Share::Smb) {
        // These are the directories the configuration names; they are made before smbpasswd and
        // smbd are run with it.
        for (const char* part : {"state", "cache", "pid", "private", "lock", "ncalrpc"})
            fs::create_directories(folder_ / part);
        fs::path configuration = folder_ / "smb.conf";
        Write(configuration, SambaConfiguration(folder_, export_, port_));
        password_ = NewPassword();
        fs::path answers = folder_ / "password";
        // The password stands there twice because smbpasswd -s reads it and its repetition from
        // standard input.
        Write(answers, password_ + "\n" + password_ + "\n");
        // Given the server's own configuration, smbpasswd adds the user to the passdb.tdb that
        // smbd will read, so it must run before smbd starts.
        int added = RunToEnd({GLENT_VM_SMBPASSWD, "-c", configuration.string(), "-s", "-a", kSmbUser}, answers,
                             folder_ / "smbpasswd.log");
        fs::remove(answers);
        if (added != 0)
            return "smbpasswd gave " + std::to_string(added) + ":\n" + ReadWhole(folder_ / "smbpasswd.log");
        // -F keeps smbd in the foreground, so server_ remains the pid to wait for;
        // --no-process-group keeps it in the group StartServer gave it, which the destructor
        // kills.
        server_ = StartServer({GLENT_VM_SMBD, "-s", configuration.string(), "-F", "--no-process-group"}, nothing,
                              folder_ / "server.log");
    } else {
        fs::create_directories(folder_ / "recovery");
        fs::path configuration = folder_ / "ganesha.conf";
        Write(configuration, GaneshaConfiguration(folder_, export_, port_));
        server_ = StartServer({GLENT_VM_GANESHA, "-F", "-f", configuration.string(), "-L",
                               (folder_ / "ganesha.log").string(), "-p", (folder_ / "ganesha.pid").string()},
                              nothing, folder_ / "server.log");
    }
    if (server_ < 0)
        return std::string("cannot start the ") + ShareName(share_) + " server";
    for (auto deadline = std::chrono::steady_clock::now() + 30s; !Listens(port_);) {
        int status = 0;
        if (waitpid(server_, &status, WNOHANG) == server_) {
            // The child has been reaped and its pid may be used anew, so the destructor must not
            // signal it. After the timeout below server_ is kept, and the destructor ends the
            // server.
            server_ = -1;
            return std::string("the ") + ShareName(share_) + " server ended at its start:\n" + LogTail();
        }
        if (std::chrono::steady_clock::now() > deadline)
            return std::string("the ") + ShareName(share_) + " server took no connection within 30 s:\n" + LogTail();
        std::this_thread::sleep_for(50ms);
    }
    return "";
}

ShareLink ShareServer::Link() const
{
    // 445 and 2049 are the standard ports of SMB and NFS; port_ is the one the server really
    // listens on.
    if (share_ == Share::Smb)
        return {"cifs", 445, port_, kSmbUser, password_};
    return {"nfs", 2049, port_, "", ""};
}

std::string ShareServer::LogTail() const
{
    // The server's own log comes last, so when the two exceed 3000 bytes together, the captured
    // output is what gets cut first.
    std::string log = ReadWhole(folder_ / "server.log") +
                      ReadWhole(folder_ / (share_ == Share::Smb ? "smbd.log" : "ganesha.log"));
    return log.size() > 3000 ? log.substr(log.size() - 3000) : log;
}
