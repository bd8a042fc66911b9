// The test's virtual machine: qemu, without KVM, booting Debian's cloud
// kernel with an initramfs of our own (make_guest.cpp, guest_init.sh), on
// a disk image that holds a collection. Each boot runs glent once in the
// collection and writes what it found and did onto a second, raw disk,
// which the test reads when qemu has ended. A cut ends qemu at once: the
// image then holds exactly what the guest's kernel had written to it.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "../program_run.h"

// The collection's disk: its filesystem and how it is mounted. vfat as
// fstab's defaults give it, and as udisks2 mounts a user's stick
// (shortname=mixed,utf8=1,showexec,flush); exFAT by the kernel's driver;
// NTFS by ntfs-3g through FUSE, as an automounter runs it.
enum class Disk { Ext4, Xfs, Btrfs, Vfat, VfatAutomounted, Exfat, Ntfs };

const char* DiskName(Disk disk);
// Linux's own FAT driver, with either set of options.
bool IsVfat(Disk disk);
void PrintTo(Disk disk, std::ostream* out);

// Why no machine can boot here, or why this filesystem cannot be made or
// checked here, in the words of a skip; empty when everything is there.
std::string MissingForMachines();
std::string MissingFor(Disk disk);

// Every case starts from the same collection: three prompts installed and
// 2,000 pairs delivered, each file saying which prompt it belongs to. On
// vfat and exFAT 500: the emulated machine searches their directories
// entry by entry (and flushes every rename on vfat), so that 2,000 take it
// most of a minute. On NTFS 500 as well, which keeps the test's cost down:
// every call there is a round trip to ntfs-3g.
constexpr int kInstalled = 3;
int DeliveredOn(Disk disk);
// The machine is the same on every boot, as an installation is.
inline const std::string kGuestHost = "glent-vm";
inline const std::string kGuestMachineId = "3f6a9c2e5b8d4f1a7c0e2b4d6f8a1c3e";

// Makes the disk image with the collection of that many delivered pairs
// in /prompts, without root (exFAT and NTFS filled by a boot of the
// machine); gives what went wrong, or "".
std::string MakeCollectionDisk(Disk disk, const std::filesystem::path& image, int delivered);
inline std::string MakeCollectionDisk(Disk disk, const std::filesystem::path& image)
{
    return MakeCollectionDisk(disk, image, DeliveredOn(disk));
}

// A share of this machine's that the machine mounts instead of a
// collection's disk: its client ("cifs" or "nfs"), the port the machine
// knows it by, and the server's port on this machine's loopback, which the
// machine reaches through its link (link_relay.cpp).
struct ShareLink {
    std::string Client;
    int GuestPort = 0;
    int ServerPort = 0;
    std::string User;
    std::string Password;
};

struct BootOptions {
    Disk Filesystem = Disk::Ext4;
    std::filesystem::path Image;
    // Where glent is cut: "CALL,N,before" or "CALL,N,after"; empty for none.
    std::string Cut;
    // Where given, the disk goes through qemu's blklogwrites driver with a
    // write cache, every write and flush logged in this file.
    std::filesystem::path WriteLog;
    // On a share where its client is given; Filesystem and Image are then unused.
    ShareLink Share;
    // The machine: the same name and id on every boot of it.
    std::string Host = kGuestHost;
    std::string MachineId;
    // Where glent alone is killed, as Cut gives it; the machine goes on.
    std::string Kill;
    // When glent starts, in seconds since 1970 by this machine's clock; 0 at once.
    long long StartAt = 0;
    // How many times glent runs, one after the other; the program run.
    int Runs = 1;
    std::string Program = "glent";
    // The first run's calls logged (cut_shim.cpp), for BootReport::Calls.
    bool Trace = false;
    // The collection's files as the boot found them, for BootReport::Before.
    bool KeepBefore = false;
    // A filling boot: the tar archive of a folder prompts/ is unpacked onto
    // the disk, and nothing runs.
    std::filesystem::path Fill;
    // A machine that stops just before glent starts, its collection mounted,
    // until it is told where glent is to be cut (Boot::Resume); the test can
    // keep it there as qemu's migration state (Boot::Keep).
    bool Waits = false;
    // Such a machine resumed from the state kept, on a copy of the disk as
    // it was then, with the same options besides.
    std::filesystem::path ResumeFrom;
};

// A boot of the machine with its collection on the disk image, cut where
// given, its writes logged where given.
inline BootOptions OnDisk(Disk disk, const std::filesystem::path& image, const std::string& cut = "",
                          const std::filesystem::path& writeLog = "")
{
    BootOptions options;
    options.Filesystem = disk;
    options.Image = image;
    options.Cut = cut;
    options.WriteLog = writeLog;
    return options;
}

// One run of the program in a boot.
struct RunReport {
    ScreenLines Screen;
    std::string Errors;  // its standard error
    int ExitCode = -1;
};

// What a boot found before glent ran, and what it left.
struct BootReport {
    bool LockFound = false;
    std::string Lock;  // the GLENT.LCK the boot found (on a disk: on a share, the test looks itself)
    std::vector<std::string> Names;  // the collection's names before the run
    ScreenLines Screen;
    std::string Errors;  // glent's standard error
    int ExitCode = -1;
    // The runs after the first, where there are more.
    std::vector<RunReport> LaterRuns;
    Files After;  // on a disk; on a share the test reads the share's folder
    bool Unmounted = false;
    // On a share: what its client sent, as the client counts it
    // (/proc/fs/cifs/Stats, /proc/self/mountstats).
    std::string ClientStats;
    // Where asked for: the first run's calls, a line each ("fsync
    // /mnt/prompts/glent.jnl = 0"), and the files before it.
    std::vector<std::string> Calls;
    Files Before;
};

class Boot {
public:
    // The boot's files are NAME.serial, NAME.qemu and NAME.report in the folder.
    Boot(std::filesystem::path folder, std::string name);
    ~Boot();
    Boot(const Boot&) = delete;
    Boot& operator=(const Boot&) = delete;

    // Starts qemu; gives what went wrong, or "".
    std::string Start(const BootOptions& options);
    // Waits until the serial console shows the text; false when qemu ended
    // first or the time ran out.
    bool WaitForConsole(const std::string& text, std::chrono::milliseconds limit);
    // The power cut from outside: qemu killed at once. On a share the
    // machine's link falls silent, and its server keeps the machine's
    // session and open files, as a real one does, until LetTheServerNotice.
    void CutThePower();
    // Ends the links of the machine's connections, so that their server
    // notices the machine is gone and lets go of what it held.
    void LetTheServerNotice();
    // qemu's exit code once it has ended (1000 plus a signal), or -1 when it
    // had not ended in time (it is then killed).
    int WaitForEnd(std::chrono::seconds limit);
    // Reads the report disk; gives why there is none, or "".
    std::string ReadReport(BootReport& report) const;
    // A waiting machine: kept as qemu's migration state in the file, qemu
    // ended; or told where glent is to be cut ("" for nowhere). Each gives
    // what went wrong, or "".
    std::string Keep(const std::filesystem::path& state);
    std::string Resume(const std::string& cut);

    const std::filesystem::path& Serial() const { return serial_; }
    // The serial console's last lines, for a message.
    std::string ConsoleTail() const;

private:
    bool Ended();

    std::filesystem::path folder_;
    std::string name_;
    std::filesystem::path serial_;
    std::filesystem::path qemuLog_;
    std::filesystem::path reportDisk_;
    std::filesystem::path links_;
    std::filesystem::path monitor_;
    std::filesystem::path told_;
    int tell_ = -1;
    pid_t qemu_ = -1;
    int exitCode_ = -1;
};

// qemu's exit code when the guest's cut preload has ended it.
constexpr int kCutExitCode = 99;

// The repair a boot runs before it mounts: e2fsck -p, fsck.fat -a,
// fsck.exfat -y (xfs and btrfs replay their logs at the mount; ntfs-3g
// mounts NTFS as it finds it, and the boot runs ntfsfix only where it
// refuses). Gives what went wrong, or "".
std::string RepairAsABootWould(Disk disk, const std::filesystem::path& image, const std::filesystem::path& log);
// The filesystem's own check, changing nothing. Gives what it found, or "".
std::string CheckReadOnly(Disk disk, const std::filesystem::path& image, const std::filesystem::path& log);

// What differs between a boot's end and a finished job: exit code 0, the
// usual screen (after the waiting line where the boot found the dead run's
// lock), every pair installed once, numbered in name order, the count
// right, nothing left over, the disk unmounted. Empty when nothing does.
std::string DifferencesFromAFinishedJob(Disk disk, const BootReport& report);
std::string DifferencesFromAFinishedJob(int delivered, const BootReport& report);
// The same for a collection of that many delivered pairs, of a run that
// shows the waiting line for the given holder ("" for none) before its
// usual screen, with files as given.
std::string DifferencesFromAFinishedJob(int delivered, const ScreenLines& screen, int exitCode,
                                        const std::string& errors, const std::string& waitedFor,
                                        const Files& after);

// What differs between the files and the finished collection of that many
// delivered pairs; empty when nothing does.
std::string DifferencesFromTheFinishedCollection(int delivered, const Files& after);

// Writes the collection every case starts from into an empty folder.
void WriteCollection(const std::filesystem::path& folder, int delivered);
// Every name of that collection: the count file, the prompts installed, the pairs delivered.
std::vector<std::string> CollectionNames(int delivered);

// Runs the cases, several machines at once (GLENT_VM_PARALLEL where set,
// else as many as given), and gives each one's problems ("" for none) in
// the cases' order.
std::vector<std::string> RunSideBySide(const std::vector<std::function<std::string()>>& cases,
                                       size_t machinesAtOnce = 3);

// Starts a program, posix_spawn since the cases run in threads of their
// own, with its standard output and error going to the log.
struct SpawnOptions {
    std::filesystem::path Input = "/dev/null";
    bool AppendToLog = false;
    // A server that signals its whole process group when it stops.
    bool OwnProcessGroup = false;
};
pid_t SpawnLogged(const std::vector<std::string>& arguments, const std::filesystem::path& log,
                  const SpawnOptions& options);

// The seed of a test's random moments and samples: GLENT_VM_SEED where set,
// a new one otherwise.
unsigned long long TestSeed();
// What a failure says of its seed: "GLENT_VM_SEED=N" and what it repeats.
std::string SeedNote(unsigned long long seed, const std::string& repeats);
// Moments from a run's start to a little past its end, as many as asked,
// drawn from the seed.
std::vector<std::chrono::microseconds> RandomMoments(unsigned long long seed, std::chrono::microseconds took,
                                                     int count);

// A folder of its own under /tmp for each case; kept where the case fails,
// and always with GLENT_VM_KEEP set. Its scratch folder, for the disk
// images, is in memory (/dev/shm) where there is one: a disk without a
// cache costs the host a flush for each write the guest makes. What it
// holds is copied into the case's folder when that is kept.
class CaseFolder {
public:
    explicit CaseFolder(const std::string& name);
    ~CaseFolder();
    const std::filesystem::path& Path() const { return path_; }
    const std::filesystem::path& Scratch() const { return scratch_; }
    void Keep() { keep_ = true; }

private:
    std::filesystem::path path_;
    std::filesystem::path scratch_;
    bool keep_ = false;
};
