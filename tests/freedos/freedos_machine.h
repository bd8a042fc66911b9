// GLENT.EXE on FreeDOS, a real DOS kernel, in qemu. A machine has the boot
// floppy as A: (the kernel, the shell, GLENT.EXE and our DOS tools) and the
// collection's disk: a second floppy as B: (FAT12) or a hard disk as C:
// (FAT16). Each boot runs an AUTOEXEC.BAT of steps, each a command started
// through REPORT.EXE, which says on COM1 how it ended and waits while the
// host reads the screen from video memory (qemu's monitor, QMP). The disk
// outlives the boots, so that a boot whose power was cut is followed by
// another on the same disk. Every wait has a deadline and names what it
// waited for when it fails.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "../screen_blocks.h"

namespace freedos {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Why these tests cannot run here (what to install), or empty.
std::string SkipReason();

// A test of these: skipped, with the reason, where they cannot run.
template <typename Base>
class NeedsFreeDos : public Base {
protected:
    void SetUp() override
    {
        std::string why = SkipReason();
        if (!why.empty())
            GTEST_SKIP() << "The FreeDOS tests are skipped: " << why;
    }
};

enum class Disk { Floppy, HardDisk };

// "the FAT12 floppy B:", "the FAT16 hard disk C:".
std::string DiskName(Disk disk);
inline void PrintTo(Disk disk, std::ostream* out) { *out << DiskName(disk); }
// "Floppy", "HardDisk": the disk in a test's name.
inline std::string DiskTestName(const ::testing::TestParamInfo<Disk>& disk)
{
    return disk.param == Disk::Floppy ? "Floppy" : "HardDisk";
}

// The host's monotonic clock in milliseconds.
int64_t NowMilliseconds();

// How a folder shows among the files.
extern const char kFolder[];

// qemu's exit code when BREAK.EXE cut the power: its isa-debug-exit device
// exits with (value << 1) | 1, and BREAK.EXE writes 31h.
constexpr int kPoweredOffByGuest = 0x31 << 1 | 1;

// One command at the DOS prompt, in a folder of the collection's disk (""
// for its root), on a cleared screen after the batch lines BeforeRun.
struct Step {
    std::string Folder;
    std::string Command = "A:\\GLENT.EXE";
    std::string BeforeRun;
};

// What one step left.
struct DosRun {
    ScreenLines Rows;        // the 25 rows of the screen, trailing blanks dropped
    ScreenLines Attributes;  // each row's 80 attributes, two hex digits each
    int CursorRow = -1;
    int CursorColumn = -1;
    int ExitCode = -1;
    std::string StandardOutput;
};

// One boot: qemu runs until the host quits it, the guest cuts its power
// (BREAK.EXE's mode Q) or the host kills it.
class Boot {
public:
    Boot(const fs::path& root, const std::vector<std::string>& arguments);
    ~Boot();
    Boot(const Boot&) = delete;
    Boot& operator=(const Boot&) = delete;

    // The next line on COM1, within the seconds given; false (with a test
    // failure naming what it waited for) when none came or qemu ended.
    bool NextLine(std::string& line, int seconds, const std::string& waitingFor);
    // Waits for a line that starts with prefix, passing over others.
    bool LineStartingWith(const std::string& prefix, std::string& line, int seconds, const std::string& waitingFor);
    // Waits until qemu ends (its exit code, -1 for a signal) or COM1 gives a
    // line that starts with prefix first (kLineFirst, the line in line);
    // -1, with a test failure, when neither comes in time.
    static constexpr int kLineFirst = -2;
    int EndOrLine(const std::string& prefix, std::string& line, int seconds, const std::string& waitingFor);
    // The text screen as video memory holds it, read through the monitor.
    bool ReadScreen(DosRun& run);
    // Presses Enter, for REPORT.EXE to go on.
    bool PressKey();
    // Ends qemu as a power switch would, through the monitor.
    void Quit();
    // SIGKILL from the host: qemu ends wherever the guest is.
    void Kill();
    // Waits for qemu to end: its exit code, or -1 for a signal or no end in time.
    int WaitForEnd(int seconds, const std::string& waitingFor);

    // How qemu ended, and what it and COM1 said, for a failure message.
    std::string HowItEnded();

private:
    bool Running();
    bool ReadSerial();
    bool TakeLine(std::string& line);
    bool Command(const std::string& json, const std::string& what);
    bool ReadReply(std::string& reply, int seconds, const std::string& what);

    fs::path root_;
    pid_t qemu_ = -1;
    int status_ = 0;
    int monitor_ = -1;
    std::string monitorInput_;
    int serial_ = -1;
    std::string serialInput_;
};

class FreeDosMachine {
public:
    explicit FreeDosMachine(Disk disk);
    ~FreeDosMachine();
    FreeDosMachine(const FreeDosMachine&) = delete;
    FreeDosMachine& operator=(const FreeDosMachine&) = delete;

    Disk OnDisk() const { return disk_; }
    std::string DiskLetter() const { return disk_ == Disk::Floppy ? "B:" : "C:"; }

    // Files of the collection's disk, in the order they are made (on FAT,
    // their directory order). A name may lead into a folder ("K01/VESK.CFG")
    // made with PutFolder first. The disk is made at the first boot.
    void Put(const std::string& name, const std::string& content);
    void PutFolder(const std::string& name);
    // mattrib's flags ("+r", "+h", "+s") for a file put there.
    void SetAttributes(const std::string& name, const std::string& flags);
    // The disk made write-protected, or with no cluster left free once the
    // files are on it.
    bool WriteProtected = false;
    bool Full = false;
    // The guest's clock (the BIOS's tick count that GLENT.EXE waits by)
    // moved on by the instructions the guest runs, not by the host's clock:
    // busy, the guest lives minutes in seconds.
    bool FastClock = false;

    // What was put into a folder ("" for the root), as Collection gives it
    // back when nothing has changed.
    Files Planted(const std::string& folder) const;

    // Boots, runs the steps one after the other, and gives what each left.
    std::vector<DosRun> RunSteps(const std::vector<Step>& steps, int secondsEach = 120);
    DosRun RunGlent(const std::string& folder = "", const std::string& command = "A:\\GLENT.EXE");

    // Starts a boot of the steps and leaves it to the caller; RunSteps is
    // this and FinishSteps.
    std::unique_ptr<Boot> StartBoot(const std::vector<Step>& steps);
    std::vector<DosRun> FinishSteps(Boot& boot, size_t steps, int secondsEach);

    // The collection's disk afterwards (or a folder of it): names as DOS
    // holds them (upper case), and contents; folders as kFolder.
    Files Collection(const std::string& folder = "");
    // What fsck.fat finds wrong with the collection's disk, "" for nothing.
    // Lost clusters do not count: DOS frees a deleted file's clusters after
    // its entry, and a cut between the two leaves them, GLENT or not.
    std::string DiskDamage();

private:
    void MakeDisk();
    std::vector<std::string> QemuArguments() const;
    std::string Image() const;  // the image as mtools names it

    Disk disk_;
    fs::path root_;
    bool diskMade_ = false;
    std::vector<std::pair<std::string, std::string>> collection_;
    std::vector<std::pair<std::string, std::string>> attributes_;
};

// What a cleared screen shows from the top: exactly these lines, and
// nothing below them.
void ExpectScreen(const DosRun& run, const ScreenLines& lines, const std::string& what = "");

}  // namespace freedos
