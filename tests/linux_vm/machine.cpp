/*
 * Builds disk images holding a prompt collection, boots them in machines emulated by qemu and
 * judges what is left. MakeCollectionDisk makes one image per filesystem and size, behind a lock,
 * and copies it for each caller. Boot::Start turns its options into a kernel command line and qemu
 * arguments. The guest answers through its serial log, qemu's exit code and a tar on the report
 * disk, which ReadReport unpacks after the machine has ended. DifferencesFromAFinishedJob then
 * compares that report with the expected screen and files. Functions that can fail mostly return a
 * text, empty when all went well.
 */
#include "machine.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "write_log.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

extern char** environ;

// Gives the child's pid, or -1 when it could not be started. The caller has to reap the child.
// posix_spawn does not search PATH, so arguments[0] must be a path to the tool.
pid_t SpawnLogged(const std::vector<std::string>& arguments, const fs::path& log, const SpawnOptions& options)
{
    std::vector<char*> argv;
    // The pointers borrow from the strings in `arguments`, which stay unchanged until the spawn;
    // the null pointer after them ends the list as exec requires.
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.Input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | (options.AppendToLog ? O_APPEND : O_TRUNC), 0644);
    // File actions run in the order they were added, so standard output is already the log here.
    // Sharing one open file, and so one offset, keeps the two streams from writing over each
    // other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.OwnProcessGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group numbered by the child's own pid, so a signal sent to the
        // negative pid reaches the child and what it starts.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t child = -1;
    // posix_spawn returns its error rather than setting errno, and the pid is unspecified after a
    // failure, hence the reset to -1.
    if (posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ) != 0)
        child = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

namespace {

pid_t Spawn(const std::vector<std::string>& arguments, const fs::path& log)
{
    return SpawnLogged(arguments, log, SpawnOptions{});
}

// Runs a tool to its end: its exit code (1000 plus a signal), what it said in `said`.
int Run(const std::vector<std::string>& arguments, const fs::path& log, std::string& said)
{
    pid_t child = Spawn(arguments, log);
    // 127 is what a shell gives for a command it cannot find. Callers see a tool that will not
    // start as one more failing exit code.
    if (child < 0) {
        said = "cannot start " + arguments[0];
        return 127;
    }
    int exitCode = WaitForExit(child);
    said = ReadWhole(log);
    return exitCode;
}

// Joins the arguments for messages only: nothing is quoted, so an argument holding a space looks
// like two.
std::string Command(const std::vector<std::string>& arguments)
{
    std::string text;
    for (const std::string& argument : arguments)
        text += (text.empty() ? "" : " ") + argument;
    return text;
}

// A tool that must succeed; gives what went wrong, or "".
std::string MustRun(const std::vector<std::string>& arguments, const fs::path& log)
{
    std::string said;
    int exitCode = Run(arguments, log, said);
    return exitCode == 0 ? "" : Command(arguments) + " gave " + std::to_string(exitCode) + ":\n" + said;
}

// Replaces whatever the file held. Empty content leaves an empty file, which several callers then
// stretch with truncate.
void Write(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// Pads to four digits so that name order is number order up to 9999: 7 gives "0007", which sorts
// before "0010", while a bare "7" would sort after "10".
std::string Number(int number)
{
    char text[8];
    snprintf(text, sizeof text, "%04d", number);
    return text;
}

// The delivered pairs' names in the order GLENT numbers them.
std::string DeliveredName(int i) { return "p" + Number(i); }
// Used only as file content, never to sort by, so it needs no padding: vesk3.ans holds "screen
// old3".
std::string InstalledName(int i) { return "old" + std::to_string(i); }

// Tools are paths set by the build, where an empty one means the tool was not found. Packages is
// the text that goes after apt-get install.
struct DiskTools {
    const char* Name;
    std::vector<const char*> Tools;
    const char* Packages;
};

// The one table of names and tools per filesystem. Name also ends up in the guest's glent.fs= and
// in image file names, so changing it here changes what the guest is told.
DiskTools ToolsOf(Disk disk)
{
    switch (disk) {
    case Disk::Ext4:
        return {"ext4", {GLENT_VM_MKFS_EXT4, GLENT_VM_E2FSCK}, "e2fsprogs"};
    case Disk::Xfs:
        return {"xfs", {GLENT_VM_MKFS_XFS, GLENT_VM_XFS_REPAIR}, "xfsprogs"};
    case Disk::Btrfs:
        return {"btrfs", {GLENT_VM_MKFS_BTRFS, GLENT_VM_BTRFS}, "btrfs-progs"};
    case Disk::Vfat:
        return {"vfat", {GLENT_VM_MKFS_VFAT, GLENT_VM_FSCK_FAT, GLENT_VM_MCOPY}, "dosfstools mtools"};
    case Disk::VfatAutomounted:
        return {"vfat_automounted", {GLENT_VM_MKFS_VFAT, GLENT_VM_FSCK_FAT, GLENT_VM_MCOPY}, "dosfstools mtools"};
    case Disk::Exfat:
        return {"exfat", {GLENT_VM_MKFS_EXFAT, GLENT_VM_FSCK_EXFAT}, "exfatprogs"};
    case Disk::Ntfs:
        return {"ntfs", {GLENT_VM_MKNTFS, GLENT_VM_NTFS_3G, GLENT_VM_NTFSFIX}, "ntfs-3g"};
    }
    return {"?", {}, ""};
}

// The report disk: raw, written by the guest's tar.
constexpr off_t kReportDiskBytes = 64 << 20;

}  // namespace

const char* DiskName(Disk disk) { return ToolsOf(disk).Name; }

bool IsVfat(Disk disk) { return disk == Disk::Vfat || disk == Disk::VfatAutomounted; }

// Counts pairs, not files: 2000 pairs are 4000 delivered files. A finished disk is judged by the
// same number, so image and check must both take it from here.
int DeliveredOn(Disk disk)
{
    return disk == Disk::Ext4 || disk == Disk::Xfs || disk == Disk::Btrfs ? 2000 : 500;
}

// GoogleTest finds a function of this signature by the argument's type and uses it to print the
// value, so a failing case shows "ext4" instead of raw bytes.
void PrintTo(Disk disk, std::ostream* out) { *out << DiskName(disk); }

std::string MissingForMachines() { return GLENT_VM_MISSING; }

// Stops at the first tool with an empty path, since one message already names all the packages the
// filesystem needs.
std::string MissingFor(Disk disk)
{
    DiskTools tools = ToolsOf(disk);
    for (const char* tool : tools.Tools)
        if (std::string(tool).empty())
            return std::string("the tools for ") + tools.Name + " are missing: apt-get install " + tools.Packages;
    return "";
}

namespace {

// Emptying before stretching drops old content. The result reads as zeros and is sparse, so it
// takes up space only where something is written later.
std::string MakeSized(const fs::path& image, off_t bytes)
{
    Write(image, "");
    return truncate(image.c_str(), bytes) == 0 ? "" : "cannot size " + image.string();
}

// A boot of the machine unpacks the folder prompts/ onto the new filesystem,
// in name order, which this machine's kernel cannot write.
std::string FillByABoot(Disk disk, const fs::path& image, const fs::path& source, const fs::path& work)
{
    fs::path archive = work / "fill.tar";
    // With -C the archive's paths begin at prompts/ and not at this machine's folders. Sorting by
    // name fixes the order in which the guest creates the files, and owner and group 0 keep the
    // tester's own ids out.
    std::string problem = MustRun({GLENT_VM_TAR, "-c", "-f", archive.string(), "--sort=name", "--owner=0",
                                   "--group=0", "-C", source.string(), "prompts"},
                                  work / "tar.log");
    if (!problem.empty())
        return problem;
    Boot boot(work, std::string(DiskName(disk)) + "-fill");
    BootOptions options = OnDisk(disk, image);
    // Start copies this archive onto the report disk, which is how it gets into the machine.
    options.Fill = archive;
    problem = boot.Start(options);
    if (!problem.empty())
        return problem;
    int ended = boot.WaitForEnd(std::chrono::seconds(600));
    // Both signs are needed: exit code 0 alone says only that qemu ended normally, not that the
    // guest got through the unpacking. isa-debug-exit gives odd codes, so it cannot produce this
    // 0.
    if (ended != 0 || ReadWhole(boot.Serial()).find("glent-vm: filled") == std::string::npos)
        return "the boot that fills the " + std::string(DiskName(disk)) + " disk failed (qemu: " +
               std::to_string(ended) + "; serial log " + boot.Serial().string() + "):\n" + boot.ConsoleTail();
    fs::remove(archive);
    return "";
}

// Lays the collection out under source/prompts, then packs it in the way each filesystem's tools
// allow: straight from mkfs, by mcopy, or by a boot of the machine where neither can do it.
std::string MakeFreshCollectionDisk(Disk disk, int delivered, const fs::path& image, const fs::path& work)
{
    fs::path source = work / "source";
    fs::path prompts = source / "prompts";
    // The work folder serves several images in turn. Files left from a larger collection would
    // otherwise be packed into a smaller one.
    fs::remove_all(source);
    fs::create_directories(prompts);
    WriteCollection(prompts, delivered);
    const std::vector<std::string> names = CollectionNames(delivered);
    fs::path log = work / "mkfs.log";
    std::error_code ignored;
    // mkfs.fat -C refuses to write over an existing file, so the old image has to go first. A
    // missing one is no error.
    fs::remove(image, ignored);
    std::string problem;
    switch (disk) {
    // -d copies what lies inside source, so prompts/ lands in the filesystem's root. 2000
    // delivered pairs alone take 4000 of the 16384 inodes.
    case Disk::Ext4:
        // Room for the collection's inodes; ext4's defaults, data=ordered.
        problem = MustRun({GLENT_VM_MKFS_EXT4, "-q", "-F", "-N", "16384", "-d", source.string(), image.string(), "128M"}, log);
        break;
    case Disk::Xfs: {
        // mkfs.xfs takes a prototype file: each entry's name, mode, owner and source.
        std::ostringstream proto;
        // The head of the prototype: a boot file, a line of sizes that mkfs.xfs reads but does not
        // use, the root directory, then the prompts directory inside it.
        proto << "/dev/null\n0 0\nd--755 0 0\nprompts d--755 0 0\n";
        for (const std::string& name : names)
            proto << name << " ---644 0 0 " << (prompts / name).string() << "\n";
        // Each "$" closes one directory, first prompts and then the root.
        proto << "$\n$\n";
        Write(work / "xfs.proto", proto.str());
        // 300 MB is the least mkfs.xfs makes; the image is sparse.
        problem = MustRun({GLENT_VM_MKFS_XFS, "-q", "-f", "-d", "file,name=" + image.string() + ",size=320m", "-p",
                           (work / "xfs.proto").string()},
                          log);
        break;
    }
    case Disk::Btrfs:
        Write(image, "");
        if (truncate(image.c_str(), 256 << 20) != 0)
            return "cannot size " + image.string();
        problem = MustRun({GLENT_VM_MKFS_BTRFS, "-q", "-f", "--rootdir", source.string(), image.string()}, log);
        break;
    case Disk::Vfat:
    case Disk::VfatAutomounted:
        // The size is in blocks of 1024 bytes: 65536 of them make 64 MB. -C creates the image
        // itself, so no truncate is needed.
        problem = MustRun({GLENT_VM_MKFS_VFAT, "-C", image.string(), "65536"}, log);
        // mcopy -s copies the folder with all it holds, and "::/" is the root of the image given
        // by -i. Nothing is mounted, so no root rights are needed.
        if (problem.empty())
            problem = MustRun({GLENT_VM_MCOPY, "-s", "-i", image.string(), prompts.string(), "::/"}, log);
        break;
    case Disk::Exfat:
        problem = MakeSized(image, 64 << 20);
        if (problem.empty())
            problem = MustRun({GLENT_VM_MKFS_EXFAT, image.string()}, log);
        if (problem.empty())
            problem = FillByABoot(disk, image, source, work);
        break;
    case Disk::Ntfs:
        problem = MakeSized(image, 64 << 20);
        // -F: an image, not a device.
        if (problem.empty())
            problem = MustRun({GLENT_VM_MKNTFS, "-q", "-f", "-F", image.string()}, log);
        if (problem.empty())
            problem = FillByABoot(disk, image, source, work);
        break;
    }
    fs::remove_all(source, ignored);
    return problem;
}

}  // namespace

// Must name exactly the files WriteCollection writes, because the XFS prototype takes each name's
// source from there. With two delivered pairs the list ends p0000.an-, p0000.cf-, p0001.an-,
// p0001.cf-.
std::vector<std::string> CollectionNames(int delivered)
{
    std::vector<std::string> names = {"vesk.cfg"};
    for (int i = 1; i <= kInstalled; ++i)
        names.insert(names.end(), {"vesk" + std::to_string(i) + ".ans", "vesk" + std::to_string(i) + ".cfg"});
    for (int i = 0; i < delivered; ++i)
        names.insert(names.end(), {DeliveredName(i) + ".an-", DeliveredName(i) + ".cf-"});
    return names;
}

// Each file's content names the pair it came from, so a later check can tell a prompt installed
// under the wrong number, or a screen swapped with a config, from a right one. vesk.cfg holds the
// bare count without a newline.
void WriteCollection(const fs::path& folder, int delivered)
{
    Write(folder / "vesk.cfg", std::to_string(kInstalled));
    for (int i = 1; i <= kInstalled; ++i) {
        std::string number = std::to_string(i);
        Write(folder / ("vesk" + number + ".ans"), "screen " + InstalledName(i));
        Write(folder / ("vesk" + number + ".cfg"), "config " + InstalledName(i));
    }
    for (int i = 0; i < delivered; ++i) {
        Write(folder / (DeliveredName(i) + ".an-"), "screen " + DeliveredName(i));
        Write(folder / (DeliveredName(i) + ".cf-"), "config " + DeliveredName(i));
    }
}

std::string MakeCollectionDisk(Disk disk, const fs::path& image, int delivered)
{
    // One image of each filesystem and size for the whole test program,
    // copied for each case; both sets of vfat's options mount the same.
    static std::mutex making;
    static std::map<std::pair<Disk, int>, fs::path> made;
    // Held through the making and the copying, boots included: a second case that wants the same
    // image waits for it instead of making it twice.
    std::lock_guard<std::mutex> hold(making);
    const Disk kind = IsVfat(disk) ? Disk::Vfat : disk;
    const std::pair<Disk, int> key = {kind, delivered};
    if (made.count(key) == 0) {
        // Created when the first image is needed and destroyed at the program's end, so the images
        // outlive the cases that copy them.
        static CaseFolder pristine("pristine");
        fs::path path = pristine.Scratch() / (std::string(DiskName(kind)) + "-" + std::to_string(delivered) + ".img");
        std::string problem = MakeFreshCollectionDisk(kind, delivered, path, pristine.Path());
        if (!problem.empty()) {
            // The folder stays for a look at the logs. The key is not recorded, so the next case
            // that asks tries again.
            pristine.Keep();
            return problem;
        }
        made[key] = path;
    }
    return CopySparse(made[key], image);
}

// Only works out paths; nothing is created before Start. Each path carries the boot's name, so
// several boots can share a folder if their names differ. The paths read folder_ and name_, so
// those two must be declared before them in the class.
Boot::Boot(fs::path folder, std::string name)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      serial_(folder_ / (name_ + ".serial")),
      qemuLog_(folder_ / (name_ + ".qemu")),
      reportDisk_(folder_ / (name_ + ".report")),
      links_(folder_ / (name_ + "-links")),
      monitor_(folder_ / (name_ + ".monitor")),
      told_(folder_ / (name_ + ".told"))
{
}

Boot::~Boot()
{
    if (tell_ >= 0)
        close(tell_);
    // The pid is tested first because kill with -1 would signal every process this user may
    // signal.
    if (qemu_ > 0 && !Ended()) {
        kill(qemu_, SIGKILL);
        WaitForExit(qemu_);
    }
    LetTheServerNotice();
}

// Ends the relays that entries in the links folder name by pid: "relay-4711" sends SIGTERM to
// 4711. The folder exists only for boots on a share; without it the loop has nothing to visit.
void Boot::LetTheServerNotice()
{
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(links_, missing)) {
        std::string name = entry.path().filename().string();
        // atoi gives 0 for a name without a number, and kill with 0 would signal the test's own
        // process group, hence the test for more than 0.
        if (name.rfind("relay-", 0) == 0 && atoi(name.c_str() + 6) > 0)
            kill(atoi(name.c_str() + 6), SIGTERM);
        fs::remove(entry.path(), missing);
    }
}

// Returns as soon as qemu is spawned, long before the guest is up. Arguments that qemu refuses
// therefore show only later, as an early end with its words in the .qemu log.
std::string Boot::Start(const BootOptions& options)
{
    Write(reportDisk_, "");
    if (truncate(reportDisk_.c_str(), kReportDiskBytes) != 0)
        return "cannot make the report disk " + reportDisk_.string();
    // On a share there is no collection disk at all: glent.fs names the client instead of a
    // filesystem, and options.Image is not used.
    const bool onShare = !options.Share.Client.empty();
    // No self-tests of the kernel's ciphers: a tenth of an emulated boot.
    std::string commandLine = "console=ttyS0 quiet panic=-1 cryptomgr.notests glent.fs=" +
                              (onShare ? options.Share.Client : std::string(DiskName(options.Filesystem))) +
                              " glent.host=" + options.Host + " glent.machine=" +
                              (options.MachineId.empty() ? kGuestMachineId : options.MachineId);
    // From here on a setting is passed only when it differs from the plain case. The kernel splits
    // its command line at spaces, so none of these values may hold one.
    if (!options.Cut.empty())
        commandLine += " glent.cut=" + options.Cut;
    if (!options.Kill.empty())
        commandLine += " glent.kill=" + options.Kill;
    if (options.StartAt != 0)
        commandLine += " glent.start=" + std::to_string(options.StartAt);
    if (options.Runs != 1)
        commandLine += " glent.runs=" + std::to_string(options.Runs);
    if (options.Program != "glent")
        commandLine += " glent.program=" + options.Program;
    if (options.Trace)
        commandLine += " glent.trace=1";
    if (options.KeepBefore)
        commandLine += " glent.before=1";
    // A resumed machine counts as a waiting one, because migration needs the receiving qemu to
    // have the same devices as the one that was saved.
    if (options.Waits || !options.ResumeFrom.empty())
        commandLine += " glent.waits=1";
    if (!options.Fill.empty()) {
        commandLine += " glent.fill=1";
        // Has to follow the sizing of the report disk above, which empties it, and come before
        // qemu opens it.
        std::string problem = CopySparse(options.Fill, reportDisk_);
        if (!problem.empty())
            return problem;
    }
    // A password made for the test's own server on this machine's loopback.
    if (onShare && !options.Share.User.empty())
        commandLine += " glent.user=" + options.Share.User + " glent.password=" + options.Share.Password;
    // tcg emulates the processor, so no KVM is needed. With panic=-1 the kernel reboots at once on
    // a panic, and -no-reboot turns that into qemu's end, so a crashed guest does not sit there
    // until the time limit.
    std::vector<std::string> arguments = {
        GLENT_VM_QEMU, "-accel", "tcg", "-nodefaults", "-no-reboot", "-display", "none", "-m", "256", "-smp", "1",
        "-kernel", GLENT_VM_KERNEL, "-initrd", GLENT_VM_INITRAMFS, "-append", commandLine,
        "-serial", "file:" + serial_.string(),
        // The port the cut preload ends the machine through.
        "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"};
    if (onShare) {
        // The report's disk alone, /dev/vda; the network card, whose only way
        // out is the link to the server, one relay for each connection.
        fs::create_directories(links_);
        arguments.insert(arguments.end(),
                         {"-device", "virtio-blk-pci,drive=report,addr=0x4", "-drive",
                          "file=" + reportDisk_.string() + ",format=raw,if=none,id=report,cache=writeback",
                          "-netdev",
                          "user,id=link,restrict=on,guestfwd=tcp:10.0.2.100:" + std::to_string(options.Share.GuestPort) +
                              "-cmd:" + GLENT_VM_RELAY + " " + std::to_string(options.Share.ServerPort) + " " +
                              links_.string(),
                          "-device", "virtio-net-pci,netdev=link,addr=0x6"});
    } else if (!options.Fill.empty()) {
        // The filling boot ends with its writes flushed: no cut to keep true.
        arguments.insert(arguments.end(), {"-drive", "file=" + options.Image.string() +
                                                         ",format=raw,if=none,id=collection,cache=writeback"});
    } else if (options.WriteLog.empty()) {
        // No volatile cache: what the guest was told is written is in the image.
        arguments.insert(arguments.end(), {"-drive", "file=" + options.Image.string() +
                                                         ",format=raw,if=none,id=collection,cache=directsync"});
    } else {
        // qemu's file driver opens the log but does not create it, and emptying it drops the
        // writes of an earlier boot.
        Write(options.WriteLog, "");
        // A write cache, so that the guest's kernel sends its flushes.
        arguments.insert(arguments.end(),
                         {"-drive", "driver=blklogwrites,if=none,id=collection,cache=writeback,file.driver=file,"
                                    "file.filename=" + options.Image.string() +
                                        ",log.driver=file,log.filename=" + options.WriteLog.string() +
                                        ",log-sector-size=512"});
    }
    // The collection's disk is /dev/vda, the report's /dev/vdb: the guest
    // finds them in the order of their slots.
    if (!onShare)
        arguments.insert(arguments.end(),
                         {"-device", "virtio-blk-pci,drive=collection,addr=0x4", "-drive",
                          "file=" + reportDisk_.string() + ",format=raw,if=none,id=report,cache=writeback", "-device",
                          "virtio-blk-pci,drive=report,addr=0x5"});
    if (options.Waits || !options.ResumeFrom.empty()) {
        // Its monitor, and its second serial port, where it is told the cut.
        fs::remove(monitor_);
        fs::remove(told_);
        arguments.insert(arguments.end(),
                         {"-monitor", "unix:" + monitor_.string() + ",server=on,wait=off", "-chardev",
                          "socket,id=told,path=" + told_.string() + ",server=on,wait=off", "-serial", "chardev:told"});
    }
    // qemu hands the text after exec: to a shell, so the path must hold no spaces or other
    // characters the shell would interpret. Keep is bound by the same rule.
    if (!options.ResumeFrom.empty())
        arguments.insert(arguments.end(), {"-incoming", "exec:cat " + options.ResumeFrom.string()});
    qemu_ = Spawn(arguments, qemuLog_);
    if (qemu_ < 0)
        return "cannot start " + std::string(GLENT_VM_QEMU);
    return "";
}

namespace {

// A connection to a socket qemu serves, once it is there.
int Connect(const fs::path& path, std::chrono::milliseconds limit)
{
    // qemu creates its sockets some time after Start has returned, so a refused or missing socket
    // is tried again every 10 ms until the limit. -1 means it never answered.
    auto deadline = std::chrono::steady_clock::now() + limit;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // On Linux sun_path has room for 107 characters and the null. A longer path would be cut short
    // and name another socket.
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return fd;
        if (fd >= 0)
            close(fd);
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

// What the human monitor says up to its next prompt.
std::string UpToThePrompt(int fd)
{
    std::string said;
    char buffer[4096];
    // The whole text is searched after every read, since the prompt may arrive split over two. End
    // of file or an error ends the loop too and gives what came so far.
    while (said.find("(qemu) ") == std::string::npos) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        said.append(buffer, static_cast<size_t>(got));
    }
    return said;
}

// Reads the answer up to the next prompt, so the previous prompt must already have been read;
// otherwise every answer would be one command behind. An empty answer can mean the command was not
// sent.
std::string Tell(int fd, const std::string& command)
{
    std::string line = command + "\n";
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return "";
    return UpToThePrompt(fd);
}

}  // namespace

// Saves the waiting machine's state to a file, which a later boot takes as ResumeFrom, and ends
// this qemu. The guest must have been started with Waits, or there is neither a monitor nor a wait
// to save it in.
std::string Boot::Keep(const fs::path& state)
{
    if (!WaitForConsole("glent-vm: waiting to be told the cut", 120s))
        return "the machine never came to wait (serial log " + serial_.string() + "):\n" + ConsoleTail();
    int monitor = Connect(monitor_, 10s);
    if (monitor < 0)
        return "no monitor at " + monitor_.string();
    // Takes in the greeting and the first prompt, so that each Tell below gets the answer to its
    // own command.
    UpToThePrompt(monitor);
    // Migrated running, so that a machine resumed from it runs at once.
    Tell(monitor, "migrate \"exec:cat > " + state.string() + "\"");
    std::string status;
    // 6000 rounds of 20 ms allow at least two minutes for the state to be written.
    for (int i = 0; i < 6000; ++i) {
        status = Tell(monitor, "info migrate");
        if (status.find("Migration status: completed") != std::string::npos ||
            status.find("Migration status: failed") != std::string::npos)
            break;
        std::this_thread::sleep_for(20ms);
    }
    // No prompt follows quit: the read ends when qemu closes the socket.
    Tell(monitor, "quit");
    close(monitor);
    // WaitForEnd stands first so that qemu is reaped even when the migration failed.
    if (WaitForEnd(30s) < 0 || status.find("Migration status: completed") == std::string::npos)
        return "qemu could not keep the machine in " + state.string() + ":\n" + status;
    return "";
}

// Sends the cut over the second serial port of a machine started with ResumeFrom. An empty cut
// goes out as "-", so the guest still gets a line with something on it. The destructor closes the
// port.
std::string Boot::Resume(const std::string& cut)
{
    tell_ = Connect(told_, 30s);
    if (tell_ < 0)
        return "the resumed machine has no port at " + told_.string();
    // Kept open: the machine reads the line when it is running again.
    std::string line = "\n" + (cut.empty() ? "-" : cut) + "\n";
    return write(tell_, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? ""
                                                                                        : "cannot tell the machine the cut";
}

bool Boot::Ended()
{
    // waitpid gives a child's status only once, so the code is kept and later calls answer from
    // it.
    if (exitCode_ >= 0)
        return true;
    int status = 0;
    pid_t done = waitpid(qemu_, &status, WNOHANG);
    if (done != qemu_)
        return false;
    // The same scheme as Run: an exit code as it is, a signal on top of 1000, so a machine ended
    // by SIGKILL gives 1009.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return true;
}

// Reads the whole log anew each time, so text printed before the call counts as well. False covers
// both a machine that ended and a limit that passed; Ended tells which.
bool Boot::WaitForConsole(const std::string& text, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadWhole(serial_).find(text) != std::string::npos)
            return true;
        if (Ended())
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// SIGKILL gives qemu no chance to flush or shut down, much as a power failure would. It does not
// wait: WaitForEnd still has to collect the end.
void Boot::CutThePower()
{
    if (qemu_ > 0 && !Ended())
        kill(qemu_, SIGKILL);
}

// A machine still running at the limit is killed and reaped, and gives -1, so callers can tell a
// hang from an exit code.
int Boot::WaitForEnd(std::chrono::seconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Ended()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(qemu_, SIGKILL);
            WaitForExit(qemu_);
            exitCode_ = -2;
            return -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    return exitCode_;
}

std::string Boot::ConsoleTail() const
{
    std::string console = ReadWhole(serial_);
    // Starts at a whole line: of 2000 bytes it looks for the first newline from 500 on and shows
    // what follows it. A short log, or one without a newline there, is shown in full.
    size_t start = console.size() > 1500 ? console.find('\n', console.size() - 1500) : std::string::npos;
    return start == std::string::npos ? console : console.substr(start + 1);
}

// Expects a fresh BootReport, since names, calls and later runs are appended. The machine must
// have ended, or the tar on the report disk may be half written.
std::string Boot::ReadReport(BootReport& report) const
{
    fs::path unpacked = folder_ / (name_ + "-report");
    fs::remove_all(unpacked);
    fs::create_directories(unpacked);
    std::string said;
    // The raw disk is itself the archive; tar stops at the end mark and ignores the rest of the 64
    // MB. A machine cut before its report leaves no report folder, which is the second test.
    if (Run({GLENT_VM_TAR, "-x", "-f", reportDisk_.string(), "-C", unpacked.string()}, folder_ / (name_ + ".tar.log"),
            said) != 0 ||
        !fs::is_directory(unpacked / "report"))
        return "the boot left no report (serial log " + serial_.string() + "):\n" + ConsoleTail();
    fs::path folder = unpacked / "report";
    std::istringstream names(ReadWhole(folder / "found"));
    for (std::string name; std::getline(names, name);)
        if (name != "." && name != "..")
            report.Names.push_back(name);
    // Kept apart from the content, because a lock file that is there but empty must still count as
    // found.
    report.LockFound = fs::exists(folder / "lock-found");
    report.Lock = ReadWhole(folder / "lock-found");
    report.Screen = SplitLines(ReadWhole(folder / "screen"), "\n");
    report.Errors = ReadWhole(folder / "errors");
    std::string exitCode = ReadWhole(folder / "exit");
    report.ExitCode = exitCode.empty() ? -1 : atoi(exitCode.c_str());
    // The first run's files have no suffix, the later ones end in -2, -3 and so on. The first
    // number without an exit file ends the list.
    for (int run = 2; fs::exists(folder / ("exit-" + std::to_string(run))); ++run) {
        std::string suffix = "-" + std::to_string(run);
        std::string code = ReadWhole(folder / ("exit" + suffix));
        report.LaterRuns.push_back({SplitLines(ReadWhole(folder / ("screen" + suffix)), "\n"),
                                    ReadWhole(folder / ("errors" + suffix)), code.empty() ? -1 : atoi(code.c_str())});
    }
    report.ClientStats = ReadWhole(folder / "client-stats") + ReadWhole(folder / "mountstats");
    std::istringstream calls(ReadWhole(folder / "calls"));
    for (std::string call; std::getline(calls, call);)
        report.Calls.push_back(call);
    if (fs::is_directory(folder / "before"))
        report.Before = ContentsOf(folder / "before");
    // Without a prompts folder the result is empty, so the comparison reports every file as
    // missing instead of failing here.
    report.After = fs::is_directory(unpacked / "prompts") ? ContentsOf(unpacked / "prompts") : Files{};
    report.Unmounted = ReadWhole(serial_).find("glent-vm: unmounted") != std::string::npos;
    return "";
}

// Writes to the image, unlike CheckReadOnly. Codes that only say something was corrected pass; 127
// for a tool that did not start and 1000 plus a signal lie above each limit and are reported.
std::string RepairAsABootWould(Disk disk, const fs::path& image, const fs::path& log)
{
    std::string said;
    int exitCode = 0;
    switch (disk) {
    case Disk::Ext4:
        // 1: errors corrected (the journal replayed); 2 asks for a reboot,
        // which only a mounted root filesystem needs.
        exitCode = Run({GLENT_VM_E2FSCK, "-p", image.string()}, log, said);
        return exitCode <= 2 ? "" : "e2fsck -p gave " + std::to_string(exitCode) + ":\n" + said;
    case Disk::Vfat:
    case Disk::VfatAutomounted:
        exitCode = Run({GLENT_VM_FSCK_FAT, "-a", image.string()}, log, said);
        return exitCode <= 1 ? "" : "fsck.fat -a gave " + std::to_string(exitCode) + ":\n" + said;
    case Disk::Exfat:
        // 1: errors corrected.
        exitCode = Run({GLENT_VM_FSCK_EXFAT, "-y", image.string()}, log, said);
        return exitCode <= 1 ? "" : "fsck.exfat -y gave " + std::to_string(exitCode) + ":\n" + said;
    // XFS replays its log and btrfs its log tree during the mount itself, so no tool has to run
    // before it. NTFS gets none here either.
    case Disk::Xfs:
    case Disk::Btrfs:
    case Disk::Ntfs:
        return "";
    }
    return "";
}

// Any exit code but 0 is a problem here, corrections included, and each command is given its
// option for changing nothing, so the image stays as the run left it.
std::string CheckReadOnly(Disk disk, const fs::path& image, const fs::path& log)
{
    std::vector<std::string> check;
    switch (disk) {
    case Disk::Ext4:
        // -f makes e2fsck look through a filesystem that is marked clean, which it would otherwise
        // skip.
        check = {GLENT_VM_E2FSCK, "-f", "-n", image.string()};
        break;
    case Disk::Xfs:
        // For xfs_repair -f means something else: the filesystem is in a regular file.
        check = {GLENT_VM_XFS_REPAIR, "-n", "-f", image.string()};
        break;
    case Disk::Btrfs:
        check = {GLENT_VM_BTRFS, "check", "--readonly", image.string()};
        break;
    case Disk::Vfat:
    case Disk::VfatAutomounted:
        check = {GLENT_VM_FSCK_FAT, "-n", image.string()};
        break;
    case Disk::Exfat:
        check = {GLENT_VM_FSCK_EXFAT, "-n", image.string()};
        break;
    case Disk::Ntfs:
        check = {GLENT_VM_NTFSFIX, "-n", image.string()};
        break;
    }
    std::string said;
    int exitCode = Run(check, log, said);
    return exitCode == 0 ? "" : Command(check) + " gave " + std::to_string(exitCode) + " after the run:\n" + said;
}

namespace {

std::string Shown(const std::string& bytes)
{
    std::string text;
    // Unsigned matters: a byte such as 0xe9 would be negative as a plain char on x86 and print as
    // ffffffe9 instead of e9.
    for (unsigned char c : bytes) {
        if (c == '\n') {
            text += "\\n";
        } else if (c == '\r') {
            text += "\\r";
        } else if (c < 32 || c > 126) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02x", c);
            text += escape;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

std::string Lines(const ScreenLines& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += "  | " + line + "\n";
    return text;
}

// Lists up to a few of the names, and how many there are in all.
std::string Some(const std::vector<std::string>& names)
{
    std::string text;
    // Eight names keep a message readable when a whole collection is wrong: 4000 missing files
    // show eight and "(4000 in all)".
    for (size_t i = 0; i < names.size() && i < 8; ++i)
        text += " " + names[i];
    if (names.size() > 8)
        text += " ... (" + std::to_string(names.size()) + " in all)";
    return text;
}

}  // namespace

std::string DifferencesFromAFinishedJob(Disk disk, const BootReport& report)
{
    return DifferencesFromAFinishedJob(DeliveredOn(disk), report);
}

std::string DifferencesFromAFinishedJob(int delivered, const BootReport& report)
{
    // A lock found at boot means the run had to wait for its holder, so the host's name goes in
    // and the waiting lines become part of the expected screen.
    std::string found = DifferencesFromAFinishedJob(delivered, report.Screen, report.ExitCode, report.Errors,
                                                    report.LockFound ? kGuestHost : "", report.After);
    if (!report.Unmounted)
        found += "the disk could not be unmounted after the run\n";
    // Finding a lock is no fault in itself; it is mentioned only to help explain other
    // differences.
    if (!found.empty() && report.LockFound)
        found += "the boot found GLENT.LCK holding \"" + Shown(report.Lock) + "\"\n";
    return found;
}

std::string DifferencesFromAFinishedJob(int delivered, const ScreenLines& screen, int exitCode,
                                        const std::string& errors, const std::string& waitedFor, const Files& after)
{
    std::ostringstream problems;
    if (exitCode != 0)
        problems << "glent's exit code was " << exitCode << ", not 0\n";
    if (!errors.empty())
        problems << "glent wrote on its standard error: " << Shown(errors) << "\n";

    // The count the run found, from its count block, decides the summary.
    const int all = kInstalled + delivered;
    const std::string lead = "You currently have ";
    // -1 stands for no count line and fails the range test below. If several lines match, the last
    // one counts.
    int shown = -1;
    for (const std::string& line : screen)
        if (line.rfind(lead, 0) == 0)
            shown = atoi(line.c_str() + lead.size());
    ScreenLines expected = waitedFor.empty() ? ScreenLines{} : WaitingFor(waitedFor + " (Linux)");
    // An earlier run that was cut may have installed some pairs already, so any count between the
    // two is accepted. With 500 delivered and 200 of them already counted, the summary must speak
    // of the other 300.
    if (shown < kInstalled || shown > all) {
        problems << "the screen shows no count of " << kInstalled << " to " << all << " prompts\n";
    } else {
        expected = Joined({expected, CountBlock(shown), SummaryBlock(all - shown)});
    }
    if (screen != expected)
        problems << "the screen was\n" << Lines(screen) << "not\n" << Lines(expected);
    problems << DifferencesFromTheFinishedCollection(delivered, after);
    return problems.str();
}

std::string DifferencesFromTheFinishedCollection(int delivered, const Files& after)
{
    // Every file as it must be: the count, the old prompts, the delivered
    // ones numbered on in name order, nothing else.
    const int all = kInstalled + delivered;
    Files wanted = {{"vesk.cfg", std::to_string(all)}};
    for (int number = 1; number <= all; ++number) {
        // The first number after the installed ones maps to delivered pair 0, p0000, the next to
        // p0001: the order of names decides the numbers.
        std::string name = number <= kInstalled ? InstalledName(number) : DeliveredName(number - kInstalled - 1);
        wanted["vesk" + std::to_string(number) + ".ans"] = "screen " + name;
        wanted["vesk" + std::to_string(number) + ".cfg"] = "config " + name;
    }
    std::ostringstream problems;
    std::vector<std::string> missing, extra, wrong;
    for (const auto& [name, content] : wanted) {
        auto found = after.find(name);
        if (found == after.end())
            missing.push_back(name);
        else if (found->second != content)
            wrong.push_back(name + " (holds \"" + Shown(found->second) + "\")");
    }
    // The delivered files must be gone under their old names, so a leftover p0000.an- shows up
    // here, as does a lock or a temporary file.
    for (const auto& [name, content] : after)
        if (wanted.count(name) == 0)
            extra.push_back(name);
    if (!missing.empty())
        problems << "missing from the collection:" << Some(missing) << "\n";
    if (!wrong.empty())
        problems << "not as installed in name order:" << Some(wrong) << "\n";
    if (!extra.empty())
        problems << "left over in the collection:" << Some(extra) << "\n";
    return problems.str();
}

// Results come back in the order of the cases, whichever ends first. GLENT_VM_PARALLEL overrides
// machinesAtOnce when it is a number above 0.
std::vector<std::string> RunSideBySide(const std::vector<std::function<std::string()>>& cases, size_t machinesAtOnce)
{
    const char* setting = getenv("GLENT_VM_PARALLEL");
    size_t parallel = setting != nullptr && atoi(setting) > 0 ? static_cast<size_t>(atoi(setting)) : machinesAtOnce;
    std::vector<std::string> results(cases.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (size_t worker = 0; worker < std::min(parallel, cases.size()); ++worker)
        workers.emplace_back([&] {
            // The atomic counter gives each index to one worker, so every slot of `results` has a
            // single writer and needs no lock. Each worker stops at the first index past the end.
            for (size_t i; (i = next++) < cases.size();) {
                // An exception that left the thread's function would end the whole test program;
                // this way it becomes the result of its own case.
                try {
                    results[i] = cases[i]();
                } catch (const std::exception& error) {
                    results[i] = std::string("the case stopped: ") + error.what();
                }
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    return results;
}

// For seed 42 the note reads "(seed 42: GLENT_VM_SEED=42 ...)", where `repeats` completes a
// command line that can be pasted to run the case again.
std::string SeedNote(unsigned long long seed, const std::string& repeats)
{
    return "\n(seed " + std::to_string(seed) + ": GLENT_VM_SEED=" + std::to_string(seed) + " " + repeats + ")";
}

std::vector<std::chrono::microseconds> RandomMoments(unsigned long long seed, std::chrono::microseconds took, int count)
{
    std::mt19937_64 random(seed);
    // Reaches a quarter past the measured time: for 1000000 microseconds the moments run from 0 to
    // 1250000, so about one in five falls after the expected end and slower runs are still
    // covered. They are not sorted.
    std::uniform_int_distribution<long long> moment(0, took.count() * 5 / 4);
    std::vector<std::chrono::microseconds> moments;
    for (int i = 0; i < count; ++i)
        moments.emplace_back(moment(random));
    return moments;
}

unsigned long long TestSeed()
{
    const char* setting = getenv("GLENT_VM_SEED");
    // An empty variable counts as not set. The value is read as decimal, the form SeedNote prints.
    if (setting != nullptr && *setting != '\0')
        return strtoull(setting, nullptr, 10);
    std::random_device device;
    // random_device gives 32 bits a call, so two calls fill the 64 of the seed.
    return static_cast<unsigned long long>(device()) << 32 | device();
}

CaseFolder::CaseFolder(const std::string& name)
{
    std::string pattern = "/tmp/glent-vm-" + name + "-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a buffer of its own that it may
    // change, ended by a null.
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    if (mkdtemp(text.data()) == nullptr)
        throw std::runtime_error("cannot make a folder " + pattern);
    path_ = text.data();
    scratch_ = path_;
    // Borrows the unique name mkdtemp has just made. If the memory filesystem is missing or mkdir
    // fails, scratch_ stays the same as path_ and everything lives in /tmp.
    std::string memory = "/dev/shm/" + path_.filename().string();
    if (access("/dev/shm", W_OK) == 0 && mkdir(memory.c_str(), 0700) == 0)
        scratch_ = memory;
    // For a look at what a case did that passed.
    keep_ = getenv("GLENT_VM_KEEP") != nullptr;
}

CaseFolder::~CaseFolder()
{
    std::error_code ignored;
    // When kept, the files in memory are copied beside the others before the memory is given back.
    // Only regular files at the top level are taken, so subfolders and sockets are lost.
    if (scratch_ != path_) {
        if (keep_)
            for (const auto& entry : fs::directory_iterator(scratch_, ignored))
                if (entry.is_regular_file(ignored))
                    CopySparse(entry.path(), path_ / entry.path().filename());
        fs::remove_all(scratch_, ignored);
    }
    if (!keep_)
        fs::remove_all(path_, ignored);
}
