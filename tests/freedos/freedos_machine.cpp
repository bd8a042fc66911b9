/*
 * Plants files on a FAT floppy or hard disk image, boots FreeDOS on it in qemu, and brings back
 * what each command left on the screen, on standard output and on the disk. Put, PutFolder and
 * SetAttributes just record; the first StartBoot turns the record into an image, and later boots
 * go on with that same image. StartBoot writes the steps into AUTOEXEC.BAT on the machine's copy
 * of the boot floppy, and FinishSteps follows them. Boot listens to the guest through COM1, which
 * qemu writes to a file, and steers qemu through its monitor's socket. The images are read once
 * qemu has ended.
 */
#include "freedos_machine.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "../dos/host_files.h"

namespace freedos {

// Stands in place of a content for a folder, in the planted list and in the maps of Planted and
// Collection. MakeDisk compares contents with it, so a file holding just this text would become a
// folder.
const char kFolder[] = "<folder>";

namespace {

// The hard disk's geometry, which FreeDOS takes from the BIOS: 65
// cylinders of 16 heads and 63 sectors, one FAT16 partition (type 6) from
// sector 63 to the last cylinder's end. A partition that ends elsewhere
// gives "FAT chain size bad!".
constexpr uint32_t kCylinders = 65;
constexpr uint32_t kHeads = 16;
constexpr uint32_t kSectorsPerTrack = 63;
// 65 * 16 * 63 = 65520 sectors, of which the partition gets all but the first 63: 65457.
constexpr uint32_t kDiskSectors = kCylinders * kHeads * kSectorsPerTrack;
constexpr uint32_t kPartitionStart = kSectorsPerTrack;
constexpr uint32_t kPartitionSectors = kDiskSectors - kPartitionStart;

// Planted and Collection both pass names through here, so that their maps compare equal whatever
// case a name was planted or copied out in.
std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), ::toupper);
    return text;
}

// How many milliseconds are left until the deadline, for poll().
int Remaining(int64_t deadline) { return static_cast<int>(std::max<int64_t>(0, deadline - NowMilliseconds())); }

// Numbers a step's output file: 7 gives "07", so OUT07.TXT. 100 gives "00" again, so names are
// distinct for up to 100 steps in one boot.
std::string TwoDigits(size_t number)
{
    return std::string(1, static_cast<char>('0' + number / 10 % 10)) + static_cast<char>('0' + number % 10);
}

// The partition table of the hard disk: one partition, its corners in
// cylinder, head and sector as the BIOS counts them.
std::string MasterBootRecord()
{
    std::string sector(512, '\0');
    // Sectors count from 1, cylinders and heads from 0. Sector 63 of the disk gives cylinder 0,
    // head 1, sector 1; the last one, 65519, gives cylinder 64, head 15, sector 63, the very end
    // of a cylinder.
    auto corner = [](uint32_t lba, char* at) {
        uint32_t cylinder = lba / (kHeads * kSectorsPerTrack);
        uint32_t head = lba / kSectorsPerTrack % kHeads;
        uint32_t sectorNumber = lba % kSectorsPerTrack + 1;
        at[0] = static_cast<char>(head);
        // A cylinder has ten bits: the upper two share this byte with the sector number, the lower
        // eight follow in the next. Cylinder 300 (0x12C) would put 0x40 here and 0x2C there; with
        // 65 cylinders the upper bits are zero.
        at[1] = static_cast<char>((cylinder >> 2 & 0xC0) | sectorNumber);
        at[2] = static_cast<char>(cylinder & 0xFF);
    };
    // The table starts at byte 446 with four entries of 16 bytes. The other three stay zero, which
    // means unused.
    char* entry = &sector[446];
    entry[0] = static_cast<char>(0x80);
    corner(kPartitionStart, entry + 1);
    entry[4] = 0x06;
    corner(kDiskSectors - 1, entry + 5);
    // Start and length are little-endian whatever the host is: 65457 is 0xFFB1 and becomes B1 FF
    // 00 00.
    for (int i = 0; i < 4; ++i) {
        entry[8 + i] = static_cast<char>(kPartitionStart >> (8 * i) & 0xFF);
        entry[12 + i] = static_cast<char>(kPartitionSectors >> (8 * i) & 0xFF);
    }
    sector[510] = 0x55;
    sector[511] = static_cast<char>(0xAA);
    return sector;
}

}  // namespace

// An empty result means the tests can run. A reason set at build time wins, then missing programs,
// then the missing floppy. A package is named once even if both its programs are missing: without
// mkfs.fat and fsck.fat the result is "apt-get install dosfstools".
std::string SkipReason()
{
    if (std::strlen(GLENT_FREEDOS_SKIP) != 0)
        return GLENT_FREEDOS_SKIP;
    std::string packages;
    const std::pair<const char*, const char*> needed[] = {{GLENT_QEMU, " qemu-system-x86"},
                                                          {GLENT_MTOOLS, " mtools"},
                                                          {GLENT_MKFS_FAT, " dosfstools"},
                                                          {GLENT_FSCK_FAT, " dosfstools"}};
    for (const auto& [program, package] : needed) {
        if (access(program, X_OK) != 0 && packages.find(package) == std::string::npos)
            packages += package;
    }
    if (!packages.empty())
        return "apt-get install" + packages;
    if (!fs::exists(GLENT_FREEDOS_FLOPPY))
        return std::string("the FreeDOS boot floppy ") + GLENT_FREEDOS_FLOPPY + " is missing";
    return "";
}

// The monotonic clock, so that a change of the host's time of day neither shortens nor stretches a
// deadline.
int64_t NowMilliseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string DiskName(Disk disk) { return disk == Disk::Floppy ? "the FAT12 floppy B:" : "the FAT16 hard disk C:"; }

namespace {

// Replaces the process, so it belongs in a forked child. The first argument must be a path, as
// execv does not search PATH, and the strings must live until the call, since argv just points
// into them.
[[noreturn]] void Exec(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // The child is a copy of the test process: exit() would run that process's handlers and write
    // out its buffered output a second time. The 127 reaches the parent as the program's exit
    // code.
    _exit(127);
}

// Runs a program of the host with these arguments; its exit code, and
// what it wrote (both streams) in output.
int RunHostProgram(const std::vector<std::string>& arguments, std::string* output = nullptr)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1;
    pid_t child = fork();
    // The variables are set after the fork, so they reach the program and leave the test process's
    // own environment alone.
    if (child == 0) {
        dup2(pipeEnds[1], 1);
        dup2(pipeEnds[1], 2);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        // mtools as DOS has it: 8.3 names alone, and no quarrel with the
        // hard disk's geometry.
        setenv("MTOOLS_NO_VFAT", "1", 1);
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        Exec(arguments);
    }
    // The read below ends when no writer is left, and the parent's own copy of this end would
    // count as one: left open, the loop would hang.
    close(pipeEnds[1]);
    std::string said;
    char buffer[4096];
    // Read to the end before waitpid: a program that fills the pipe blocks until someone reads,
    // and would not end while the parent waited for it.
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(got));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (output != nullptr)
        *output = said;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// mtools' programs are one program under several names.
std::string Mtool(const char* name) { return (fs::path(GLENT_MTOOLS).parent_path() / name).string(); }

// The first argument is a tool's bare name and is replaced by its path. ASSERT_EQ fails the test
// but returns from this function alone, so the caller goes on with its next step.
void Mtools(const std::vector<std::string>& arguments)
{
    std::string said;
    std::vector<std::string> command = arguments;
    command[0] = Mtool(arguments[0].c_str());
    int exitCode = RunHostProgram(command, &said);
    std::string line;
    for (const std::string& argument : command)
        line += argument + " ";
    ASSERT_EQ(exitCode, 0) << line << ": " << said;
}

}  // namespace

// --- One boot. ---

Boot::Boot(const fs::path& root, const std::vector<std::string>& arguments) : root_(root)
{
    // A machine can boot several times in one folder. Lines left by the boot before would be taken
    // for this one's.
    fs::remove(root_ / "serial.txt");
    fs::remove(root_ / "qmp.socket");
    // The file has to exist for the open below, which comes before qemu starts. serial_ keeps its
    // own place in the file, so each read goes on where the last one stopped.
    Write(root_ / "serial.txt", "");
    serial_ = open((root_ / "serial.txt").c_str(), O_RDONLY | O_CLOEXEC);
    qemu_ = fork();
    if (qemu_ == 0) {
        int log = open((root_ / "qemu.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(log, 1);
        dup2(log, 2);
        Exec(arguments);
    }
    // The monitor's socket is there once qemu has set its devices up.
    int64_t deadline = NowMilliseconds() + 20000;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (root_ / "qmp.socket").c_str(), sizeof address.sun_path - 1);
    while (monitor_ < 0 && NowMilliseconds() < deadline && Running()) {
        // A fresh socket for each try, because a socket whose connect failed can't be relied on
        // for another.
        int socketEnd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(socketEnd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            monitor_ = socketEnd;
            break;
        }
        close(socketEnd);
        usleep(10000);
    }
    // Without a monitor the object can still be used: Command returns false and adds no failure of
    // its own, and the destructor still ends qemu.
    if (monitor_ < 0) {
        ADD_FAILURE() << "qemu's monitor did not open within 20 seconds: " << Read(root_ / "qemu.log");
        return;
    }
    std::string reply;
    // The protocol starts with qemu's greeting, and until this command has been accepted qemu
    // takes no other.
    if (ReadReply(reply, 10, "qemu's monitor's greeting"))
        Command("{\"execute\":\"qmp_capabilities\"}", "the monitor's commands");
}

Boot::~Boot()
{
    if (Running()) {
        kill(qemu_, SIGKILL);
        waitpid(qemu_, &status_, 0);
    }
    if (monitor_ >= 0)
        close(monitor_);
    if (serial_ >= 0)
        close(serial_);
}

// Does more than ask: when qemu has ended, this collects its exit status into status_, which holds
// nothing of use before. Setting qemu_ to -1 then keeps Kill and the destructor from signalling a
// process that has since been given the same number.
bool Boot::Running()
{
    if (qemu_ <= 0)
        return false;
    if (waitpid(qemu_, &status_, WNOHANG) == qemu_) {
        qemu_ = -1;
        return false;
    }
    return true;
}

// Returns whether qemu ran before the read, not after it. Checked afterwards, qemu could write its
// last line and end in between, and the callers would report its end with that line unread.
bool Boot::ReadSerial()
{
    // What qemu wrote before it ended is in the file by the time it has ended.
    bool running = Running();
    char buffer[512];
    // A read of 0 is just the end of the file so far; the next call picks up what has been added
    // since.
    for (ssize_t got; (got = read(serial_, buffer, sizeof buffer)) > 0;)
        serialInput_.append(buffer, static_cast<size_t>(got));
    return running;
}

// Takes whole lines alone. If "EXIT 0 1" has arrived of "EXIT 0 12 5", it stays in serialInput_
// until the newline comes.
bool Boot::TakeLine(std::string& line)
{
    size_t end = serialInput_.find('\n');
    if (end == std::string::npos)
        return false;
    line = TrimRight(serialInput_.substr(0, end));
    serialInput_.erase(0, end + 1);
    return true;
}

// Reads status_, so it is for use after Running has returned false.
std::string Boot::HowItEnded()
{
    std::string how = WIFEXITED(status_) ? "exit code " + std::to_string(WEXITSTATUS(status_))
                                         : "signal " + std::to_string(WTERMSIG(status_));
    return how + "; COM1 said: " + Read(root_ / "serial.txt") + "; qemu: " + Read(root_ / "qemu.log");
}

bool Boot::NextLine(std::string& line, int seconds, const std::string& waitingFor)
{
    int64_t deadline = NowMilliseconds() + seconds * 1000;
    for (;;) {
        bool running = ReadSerial();
        // Lines are handed out before the end of qemu is looked at, so those it wrote last still
        // reach the caller, one a call.
        if (TakeLine(line))
            return true;
        if (!running) {
            ADD_FAILURE() << "qemu ended while waiting for " << waitingFor << ": " << HowItEnded();
            return false;
        }
        if (NowMilliseconds() > deadline) {
            ADD_FAILURE() << "no line on COM1 within " << seconds << " seconds: waited for " << waitingFor
                          << "; it had said: " << Read(root_ / "serial.txt");
            return false;
        }
        usleep(5000);
    }
}

// The seconds are for each line, not for the whole wait: every line that doesn't match starts the
// time afresh, and is dropped.
bool Boot::LineStartingWith(const std::string& prefix, std::string& line, int seconds, const std::string& waitingFor)
{
    while (NextLine(line, seconds, waitingFor)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

// Here one deadline covers the whole wait, however many other lines come. Qemu's end is a result
// and not a failure: its exit code is returned, or -1 if a signal ended it. Running out of time
// also gives -1, but fails the test.
int Boot::EndOrLine(const std::string& prefix, std::string& line, int seconds, const std::string& waitingFor)
{
    int64_t deadline = NowMilliseconds() + seconds * 1000;
    for (;;) {
        bool running = ReadSerial();
        while (TakeLine(line)) {
            if (line.compare(0, prefix.size(), prefix) == 0)
                return kLineFirst;
        }
        if (!running)
            return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
        if (NowMilliseconds() > deadline) {
            ADD_FAILURE() << "qemu neither ended nor said " << prefix << " within " << seconds
                          << " seconds: waited for " << waitingFor << "; COM1 said: " << Read(root_ / "serial.txt");
            return -1;
        }
        usleep(5000);
    }
}

// One read can bring several lines or half of one. What follows the first newline stays in
// monitorInput_ for the next round or the next call. Events are dropped and don't extend the
// deadline.
bool Boot::ReadReply(std::string& reply, int seconds, const std::string& what)
{
    int64_t deadline = NowMilliseconds() + seconds * 1000;
    for (;;) {
        size_t end = monitorInput_.find('\n');
        if (end != std::string::npos) {
            reply = monitorInput_.substr(0, end);
            monitorInput_.erase(0, end + 1);
            // Events come whenever they happen; the reply is the other kind.
            if (reply.find("\"event\"") == std::string::npos)
                return true;
            continue;
        }
        pollfd ready = {monitor_, POLLIN, 0};
        if (poll(&ready, 1, Remaining(deadline)) != 1) {
            ADD_FAILURE() << "qemu's monitor gave no reply within " << seconds << " seconds to " << what;
            return false;
        }
        char buffer[1024];
        ssize_t got = read(monitor_, buffer, sizeof buffer);
        if (got <= 0) {
            ADD_FAILURE() << "qemu's monitor closed while waiting for the reply to " << what;
            return false;
        }
        monitorInput_.append(buffer, static_cast<size_t>(got));
    }
}

// Waits for the reply before it returns, so one command is under way at a time and the next reply
// that isn't an event belongs to it. An error reply has no "return" and fails the test.
bool Boot::Command(const std::string& json, const std::string& what)
{
    if (monitor_ < 0)
        return false;
    std::string line = json + "\n";
    if (write(monitor_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        ADD_FAILURE() << "qemu's monitor took no command for " << what;
        return false;
    }
    std::string reply;
    if (!ReadReply(reply, 20, what))
        return false;
    if (reply.find("\"return\"") == std::string::npos) {
        ADD_FAILURE() << "qemu's monitor refused " << json << ": " << reply;
        return false;
    }
    return true;
}

// Colour text memory starts at 753664 (0xB8000) and holds 80 * 25 cells of two bytes, 4000 in all.
// The old file is removed first, so that a failed save can't pass off the screen of the step
// before.
bool Boot::ReadScreen(DosRun& run)
{
    fs::path file = root_ / "screen.bin";
    fs::remove(file);
    if (!Command("{\"execute\":\"pmemsave\",\"arguments\":{\"val\":753664,\"size\":4000,\"filename\":\"" +
                     file.string() + "\"}}",
                 "saving video memory"))
        return false;
    std::string cells = Read(file);
    if (cells.size() != 4000) {
        ADD_FAILURE() << "video memory came back as " << cells.size() << " bytes";
        return false;
    }
    const char digits[] = "0123456789ABCDEF";
    run.Rows.clear();
    run.Attributes.clear();
    for (size_t row = 0; row < 25; ++row) {
        std::string text;
        std::string attributes;
        for (size_t column = 0; column < 80; ++column) {
            // The character comes first, its attribute second: row 1, column 2 is at bytes 164 and
            // 165. An attribute of 0x1F is added as "1F", so column c has places 2c and 2c + 1 in
            // its row's 160 digits.
            text += cells[(row * 80 + column) * 2];
            uint8_t attribute = static_cast<uint8_t>(cells[(row * 80 + column) * 2 + 1]);
            attributes += digits[attribute >> 4];
            attributes += digits[attribute & 15];
        }
        run.Rows.push_back(TrimRight(text));
        run.Attributes.push_back(attributes);
    }
    return true;
}

bool Boot::PressKey()
{
    return Command("{\"execute\":\"send-key\",\"arguments\":{\"keys\":[{\"type\":\"qcode\",\"data\":\"ret\"}]}}",
                   "pressing Enter");
}

// Does nothing but collect the status if qemu has ended already. It waits for the end, so the
// images can be read as soon as it returns.
void Boot::Quit()
{
    if (Running())
        Command("{\"execute\":\"quit\"}", "quitting");
    WaitForEnd(20, "qemu to quit");
}

// Like a power cut: the guest gets no chance to finish a write. This just sends the signal; call
// WaitForEnd before reading the images.
void Boot::Kill()
{
    if (Running())
        kill(qemu_, SIGKILL);
}

// Returns at once, with the kept status, if qemu has ended before. -1 stands for an end by a
// signal, as after Kill, and for a timeout, which fails the test as well.
int Boot::WaitForEnd(int seconds, const std::string& waitingFor)
{
    int64_t deadline = NowMilliseconds() + seconds * 1000;
    while (Running()) {
        if (NowMilliseconds() > deadline) {
            ADD_FAILURE() << "qemu did not end within " << seconds << " seconds: waited for " << waitingFor
                          << "; COM1 said: " << Read(root_ / "serial.txt");
            return -1;
        }
        usleep(5000);
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

// --- The machine. ---

FreeDosMachine::FreeDosMachine(Disk disk) : disk_(disk)
{
    // An array and not a pointer to a literal, because mkdtemp writes the folder's real name into
    // it.
    char pattern[] = "/tmp/glent-freedos-XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directory(root_ / "files");
    // The boot floppy is shared and read-only: each machine boots a copy.
    fs::copy_file(GLENT_FREEDOS_FLOPPY, root_ / "a.img");
    // The copy takes over the original's read-only bits, but mcopy and the guest both have to
    // write to it.
    fs::permissions(root_ / "a.img", fs::perms::owner_read | fs::perms::owner_write);
    for (const char* program : {GLENT_EXE, REPORT_EXE, BREAK_EXE, PAINT_EXE, PROBE_EXE})
        Mtools({"mcopy", "-i", (root_ / "a.img").string(), program, "::"});
}

FreeDosMachine::~FreeDosMachine()
{
    if (!root_.empty())
        fs::remove_all(root_);
}

// Entries are made in the order they were recorded, so a folder must come before what lies in it:
// PutFolder("ALBUM"), then Put("ALBUM/A.TXT", ...). After the first boot a new entry no longer
// reaches the disk, though Planted would list it.
void FreeDosMachine::Put(const std::string& name, const std::string& content)
{
    collection_.emplace_back(name, content);
}

void FreeDosMachine::PutFolder(const std::string& name) { collection_.emplace_back(name, kFolder); }

// The flags go to mattrib as one argument, such as "+r", after all files have been copied.
void FreeDosMachine::SetAttributes(const std::string& name, const std::string& flags)
{
    attributes_.emplace_back(name, flags);
}

// Gives one folder's direct entries in the form Collection returns, to compare the two. For
// "ALBUM", the entry "ALBUM/A.TXT" becomes "A.TXT", while "ALBUM/SUB/B.TXT" is left out for its
// second slash. The filler of a full disk is not listed here, but Collection finds it in the root.
Files FreeDosMachine::Planted(const std::string& folder) const
{
    std::string prefix = folder.empty() ? "" : folder + "/";
    Files files;
    for (const auto& [name, content] : collection_) {
        if (name.compare(0, prefix.size(), prefix) == 0 && name.find('/', prefix.size()) == std::string::npos)
            files[Upper(name.substr(prefix.size()))] = content;
    }
    return files;
}

// The image as mtools wants it: after "@@" comes the byte at which the file system starts, 63 *
// 512 = 32256. Other programs take the plain path.
std::string FreeDosMachine::Image() const
{
    return disk_ == Disk::Floppy ? (root_ / "b.img").string()
                                 : (root_ / "c.img").string() + "@@" + std::to_string(kPartitionStart * 512);
}

void FreeDosMachine::MakeDisk()
{
    // Set before the work, so the disk is made once and later boots find what the guest wrote in
    // earlier ones.
    diskMade_ = true;
    if (disk_ == Disk::Floppy) {
        Mtools({"mformat", "-C", "-f", "1440", "-i", Image(), "::"});
    } else {
        fs::path image = root_ / "c.img";
        Write(image, MasterBootRecord());
        // Grows the file from the 512 bytes of the partition table to 65520 * 512 = 33546240, the
        // rest reading as zeros.
        fs::resize_file(image, uint64_t{kDiskSectors} * 512);
        std::string said;
        // The offset and the hidden sectors (-h) are both the partition's start and must agree
        // with the partition table. The size at the end is in blocks of 1024 bytes: 65457 / 2 =
        // 32728, with the odd last sector left over.
        int exitCode = RunHostProgram({GLENT_MKFS_FAT, "-F", "16", "--offset", std::to_string(kPartitionStart), "-h",
                                       std::to_string(kPartitionStart), "-g",
                                       std::to_string(kHeads) + "/" + std::to_string(kSectorsPerTrack),
                                       image.string(), std::to_string(kPartitionSectors / 2)},
                                      &said);
        ASSERT_EQ(exitCode, 0) << "mkfs.fat: " << said;
    }
    for (const auto& [name, content] : collection_) {
        if (content == kFolder) {
            Mtools({"mmd", "-i", Image(), "::" + name});
        } else {
            fs::path staged = root_ / "files" / "staged";
            Write(staged, content);
            Mtools({"mcopy", "-i", Image(), staged.string(), "::" + name});
        }
    }
    for (const auto& [name, flags] : attributes_)
        Mtools({"mattrib", "-i", Image(), flags, "::" + name});
    // This has to come last, as nothing else fits on the disk afterwards.
    if (Full) {
        // One file takes every cluster that is left: mdir's last line says
        // how many bytes that is ("1 454 080 bytes free").
        std::string listing;
        RunHostProgram({Mtool("mdir"), "-i", Image(), "::"}, &listing);
        size_t end = listing.find(" bytes free");
        ASSERT_NE(end, std::string::npos) << listing;
        std::string digits;
        // Starts after the line break before the number; if there is none, npos + 1 is 0, the
        // start of the text. Digits alone are kept, so "1 454 080" becomes 1454080.
        for (size_t at = listing.rfind('\n', end) + 1; at < end; ++at) {
            if (isdigit(static_cast<unsigned char>(listing[at])))
                digits += listing[at];
        }
        fs::path filler = root_ / "files" / "filler";
        Write(filler, "");
        fs::resize_file(filler, std::stoull(digits));
        Mtools({"mcopy", "-i", Image(), filler.string(), "::FILLER.BIN"});
    }
}

// Put together anew for each boot, so WriteProtected and FastClock can change between boots; Full
// counts just when the disk is made.
std::vector<std::string> FreeDosMachine::QemuArguments() const
{
    // FreeDOS is real-mode code, which KVM on a machine that is itself
    // virtual runs many times slower than qemu's own translator; set
    // GLENT_FREEDOS_ACCEL=kvm where KVM runs it natively. The fast clock is
    // the translator's alone.
    const char* accel = getenv("GLENT_FREEDOS_ACCEL");
    if (accel == nullptr || *accel == '\0' || FastClock)
        accel = "tcg";
    // With -no-reboot a guest that resets ends qemu instead of starting over. Through
    // isa-debug-exit the guest can end qemu itself: writing v to port 0xf4 gives the exit code 2v
    // + 1, so 3 gives 7. wait=off lets qemu start before anyone has connected to the monitor.
    std::vector<std::string> arguments = {
        GLENT_QEMU, "-accel", accel, "-m", "16", "-display", "none",
        "-no-reboot", "-nic", "none", "-parallel", "none", "-monitor", "none",
        "-serial", "file:" + (root_ / "serial.txt").string(),
        "-qmp", "unix:" + (root_ / "qmp.socket").string() + ",server=on,wait=off",
        "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
        // What qemu's disks hold is what the guest wrote, nothing cached.
        "-drive", "file=" + (root_ / "a.img").string() + ",if=floppy,index=0,format=raw,cache=writethrough",
        "-boot", "a"};
    // Each instruction counts 1024 ns of the guest's clock: busy, the guest
    // lives minutes in seconds.
    if (FastClock) {
        arguments.push_back("-icount");
        arguments.push_back("shift=10");
    }
    std::string readOnly = WriteProtected ? ",readonly=on" : "";
    if (disk_ == Disk::Floppy) {
        arguments.push_back("-drive");
        arguments.push_back("file=" + (root_ / "b.img").string() + ",if=floppy,index=1,format=raw,cache=writethrough" +
                            readOnly);
    } else {
        // A virtio disk, which the BIOS gives DOS through INT 13h as any
        // hard disk, in the geometry above. (With qemu's IDE disk a boot
        // under load now and then waits 32 seconds in the BIOS, which polls
        // the drive until its timeout.)
        arguments.push_back("-drive");
        arguments.push_back("file=" + (root_ / "c.img").string() + ",if=none,id=c,format=raw,cache=writethrough" +
                            readOnly);
        arguments.push_back("-device");
        arguments.push_back("virtio-blk-pci,drive=c,lcyls=" + std::to_string(kCylinders) +
                            ",lheads=" + std::to_string(kHeads) + ",lsecs=" + std::to_string(kSectorsPerTrack));
    }
    return arguments;
}

std::unique_ptr<Boot> FreeDosMachine::StartBoot(const std::vector<Step>& steps)
{
    if (!diskMade_)
        MakeDisk();
    std::string batch = "@ECHO OFF\r\n";
    for (size_t step = 0; step < steps.size(); ++step) {
        std::string folder = steps[step].Folder;
        std::replace(folder.begin(), folder.end(), '/', '\\');
        // The drive is changed first, as CD alone would not leave A:. Step 3 in "ALBUM/SUB" gets
        // CD \ALBUM\SUB and A:\OUT03.TXT; an empty folder gives CD \, the root. BeforeRun stands
        // directly before REPORT.EXE, so commands in it need their own line ends.
        batch += DiskLetter() + "\r\nCD \\" + folder + "\r\nCLS\r\n" + steps[step].BeforeRun +
                 "A:\\REPORT.EXE A:\\OUT" + TwoDigits(step) + ".TXT " + steps[step].Command + "\r\n";
    }
    batch += "ECHO DONE > COM1\r\n";
    fs::path autoexec = root_ / "files" / "AUTOEXEC.BAT";
    Write(autoexec, batch);
    // -o replaces the batch file of an earlier boot without asking.
    Mtools({"mcopy", "-o", "-i", (root_ / "a.img").string(), autoexec.string(), "::AUTOEXEC.BAT"});
    return std::make_unique<Boot>(root_, QemuArguments());
}

// The number of steps must be the one StartBoot was given. After a step that fails, the rest are
// not waited for and keep their default values, but the result still has one entry for each step.
std::vector<DosRun> FreeDosMachine::FinishSteps(Boot& boot, size_t steps, int secondsEach)
{
    std::vector<DosRun> runs(steps);
    bool going = true;
    for (size_t step = 0; step < steps && going; ++step) {
        std::string what = "the end of step " + std::to_string(step + 1) + " of " + std::to_string(steps);
        std::string line;
        // Other lines are passed over until the step's EXIT line. If NextLine gives up, going
        // becomes false within the condition and ends the outer loop too.
        while ((going = boot.NextLine(line, secondsEach, what)) && line.rfind("EXIT ", 0) != 0) {
            if (line.rfind("NOT STARTED", 0) == 0) {
                ADD_FAILURE() << "DOS could not start step " << step + 1 << ": " << line;
                going = false;
                break;
            }
        }
        if (!going)
            break;
        sscanf(line.c_str(), "EXIT %d %d %d", &runs[step].ExitCode, &runs[step].CursorRow, &runs[step].CursorColumn);
        // The screen is saved before Enter is pressed, because the next step clears it with CLS.
        going = boot.ReadScreen(runs[step]) && boot.PressKey();
    }
    std::string line;
    if (going)
        boot.LineStartingWith("DONE", line, 30, "the end of AUTOEXEC.BAT");
    boot.Quit();
    for (size_t step = 0; step < steps; ++step) {
        fs::path output = root_ / "files" / ("OUT" + TwoDigits(step) + ".TXT");
        fs::remove(output);
        std::string said;
        // Read after Quit, when qemu no longer writes to the floppy. A missing output file is no
        // failure here: StandardOutput just keeps its default.
        if (RunHostProgram({Mtool("mcopy"), "-n", "-i", (root_ / "a.img").string(),
                            "::OUT" + TwoDigits(step) + ".TXT", output.string()},
                           &said) == 0)
            runs[step].StandardOutput = Read(output);
    }
    return runs;
}

std::vector<DosRun> FreeDosMachine::RunSteps(const std::vector<Step>& steps, int secondsEach)
{
    std::unique_ptr<Boot> boot = StartBoot(steps);
    return FinishSteps(*boot, steps.size(), secondsEach);
}

DosRun FreeDosMachine::RunGlent(const std::string& folder, const std::string& command)
{
    return RunSteps({Step{folder, command, ""}})[0];
}

// Copies the folder out of the image and lists its top level. -s is there so that subfolders are
// copied too and show up as kFolder; what lies in them is not listed. Call it when no boot is
// running.
Files FreeDosMachine::Collection(const std::string& folder)
{
    fs::path out = root_ / "files" / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    std::string said;
    int exitCode = RunHostProgram({Mtool("mcopy"), "-s", "-n", "-i", Image(),
                                   "::" + (folder.empty() ? "" : folder + "/") + "*", out.string() + "/"},
                                  &said);
    // An empty folder has nothing to copy.
    EXPECT_TRUE(exitCode == 0 || said.find("not found") != std::string::npos) << said;
    Files files;
    for (const auto& entry : fs::directory_iterator(out))
        files[Upper(entry.path().filename().string())] = entry.is_directory() ? kFolder : Read(entry.path());
    return files;
}

// An empty result means no damage worth reporting. -n makes fsck.fat look without repairing.
// Clusters that belong to no file are let pass, so the result can be empty even when its exit code
// is not 0.
std::string FreeDosMachine::DiskDamage()
{
    std::vector<std::string> command = {GLENT_FSCK_FAT, "-n"};
    if (disk_ == Disk::Floppy) {
        command.push_back((root_ / "b.img").string());
    } else {
        // fsck.fat takes no offset: the partition alone, copied out.
        fs::path partition = root_ / "files" / "partition.img";
        std::ifstream from(root_ / "c.img", std::ios::binary);
        from.seekg(kPartitionStart * 512);
        std::ofstream to(partition, std::ios::binary);
        to << from.rdbuf();
        // Closed before fsck.fat runs, or the last bytes could still be in the stream's buffer and
        // the partition would look cut short.
        to.close();
        command.push_back(partition.string());
    }
    std::string said;
    if (RunHostProgram(command, &said) == 0)
        return "";
    std::istringstream lines(said);
    std::string damage;
    for (std::string line; std::getline(lines, line);) {
        bool mere = line.empty() || line.rfind("fsck.fat ", 0) == 0 || line.rfind("Leaving filesystem", 0) == 0 ||
                    line.rfind(command.back() + ":", 0) == 0 ||
                    (line.rfind("Reclaimed ", 0) == 0 && line.find(" unused cluster") != std::string::npos);
        if (!mere)
            damage += line + "\n";
    }
    return damage;
}

// Rows that aren't given must be blank: three lines stand for those three and 22 empty ones.
// Spaces at a line's end don't count, as ReadScreen trims its rows in the same way.
void ExpectScreen(const DosRun& run, const ScreenLines& lines, const std::string& what)
{
    ScreenLines expected = lines;
    for (std::string& line : expected)
        line = TrimRight(line);
    expected.resize(std::max<size_t>(expected.size(), 25));
    EXPECT_EQ(run.Rows, expected) << what;
}

}  // namespace freedos
