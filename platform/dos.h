// The installer's one window on the disk and the screen, shaped after DOS's
// file services. Every file call gives back a DOS status (dos_status.h).
// Each host has its own backend; a program links exactly one.
#pragma once
#include <stdint.h>
#include "dos_status.h"
#include "text.h"

using DosHandle = int16_t;

// Attribute bits of a directory entry.
constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;
constexpr uint8_t kAttrAnyEntry = 0x3F;

// A search in progress. FoundName is the entry just found, as the host
// stores it; Position and Private belong to the backend.
struct DosSearch {
    Text255 FoundName;
    int32_t Position;
    uint8_t Private[44];
};

// Names are bare names in the current directory, compared without regard to
// case. Whether a name is one is the host's rule (plain_name.h): every call
// here that takes a name refuses any other with kStatusPathNotFound before
// it reaches the system, so that no name leads outside the directory or to
// a device. A search pattern may hold the wild cards as well.
bool DosIsPlainName(const Text255& name);

// Opens a file of the directory's own for reading: a directory, a device or
// a link (which could lead anywhere) is refused with kStatusAccessDenied.
DosStatus DosOpenRead(const Text255& name, DosHandle& handle);
// Creates a new file under a name no entry has, and gives that name back.
DosStatus DosCreateUnique(Text255& name, DosHandle& handle);
// Gives a file a new name of DosCreateUnique's kind that no entry has, and
// gives that name back; renames as DosRename does.
DosStatus DosRenameAside(const Text255& name, Text255& aside);
// Creates a new file under exactly this name, writable by its owner alone,
// and opens it for writing and reading. A name that is taken is refused
// with kStatusFileExists and nothing changes; so is one taken in another
// case, wherever the backend has read the directory already.
DosStatus DosCreateNew(const Text255& name, DosHandle& handle);
DosStatus DosRead(DosHandle handle, void* buffer, uint16_t size, uint16_t& bytesRead);
// A write the disk takes only in part is a failure (kStatusDiskWrite).
DosStatus DosWrite(DosHandle handle, const void* buffer, uint16_t size);
// After a successful close, what was written is on the disk.
DosStatus DosClose(DosHandle handle);
// What was written through the handle is on the disk; the file stays open.
DosStatus DosCommit(DosHandle handle);
// From here on the handle reads the file from its first byte.
DosStatus DosRewind(DosHandle handle);
// Where a host's renames can leave two entries over one file's data (FAT
// after a power cut, unrepaired), a file that shares its data with the
// count file, the record, the lock or a passing file is refused with
// kStatusCrossedData and stays.
DosStatus DosDelete(const Text255& name);
// Never replaces: a taken new name is refused with kStatusAccessDenied.
DosStatus DosRename(const Text255& from, const Text255& to);
// Whether an entry has exactly this name, in any case: 0 when one has,
// kStatusFileNotFound when none has, another status when the directory
// cannot be looked at. Wild cards in it are ordinary characters.
DosStatus DosLookUp(const Text255& name);
// How the entries of two names stand to each other's data, as the old and
// the new name of one rename that a power cut may have cut short.
enum DosNamesData : uint8_t {
    // Two files, or the host cannot tell.
    kNamesApart,
    // One file under both names, as a rename cut between its link and its
    // unlink leaves it: the old name may go.
    kNamesOneFile,
    // Two entries over one file's data, as a cut between the two writes of
    // a rename on FAT leaves them until the disk is repaired: neither may go.
    kNamesCrossed,
    // The same two entries once the repair kept the data under one of them
    // and emptied the other, which may go.
    kNamesSplitByRepair,
};
DosNamesData DosCompareNames(const Text255& a, const Text255& b);
// Whether DosReplace could give a file this name: 0 when it could (no entry
// has it, or one that may be replaced), kStatusAccessDenied for a read-only
// file or a directory, another status when that cannot be told.
DosStatus DosCheckReplace(const Text255& to);
// Gives a complete file the name of another in one step, replacing it. A
// read-only target, or a directory, is refused and both stay as they were.
DosStatus DosReplace(const Text255& from, const Text255& to);
// Where a replace takes more than one step (DOS), one that was cut short can
// leave the target's name free: the complete new file, or else the old one,
// gets it back. Elsewhere there is nothing to finish.
DosStatus DosFinishReplace(const Text255& to);
// Removes what cut replaces left behind: the files of DosCreateUnique's
// naming and, where a replace steps the old file aside, those old files.
// kStatusCrossedData where one of them shares its data with another file
// (DosDelete), which stays; 0 otherwise.
DosStatus DosRemoveLeftovers();
// Entries come one at a time; renames in the directory between the steps
// do not disturb the search, and an entry that no longer matches is not
// yielded again. kStatusNoMoreFiles is the end of the entries (and, from
// DosFindFirst, so is kStatusFileNotFound); any other status, a search that
// failed.
DosStatus DosFindFirst(const Text255& pattern, uint8_t attributeMask, DosSearch& search);
DosStatus DosFindNext(DosSearch& search);

// --- Taking turns with other runs. ---

// Waits until no other run on this machine works in the directory, and
// keeps the directory until the program ends; where the host cannot tell,
// goes on. A break ends the wait as it would at a line on the screen.
void DosTakeMachineTurn();

// Who this run is, as the lock of a collection names it: the system
// ("Linux", "Windows", "DOS"), the machine as its users know it (empty
// where it has no name), what else tells this machine from others of that
// name (empty where nothing does), and the process on it (empty where only
// one program runs at a time). Each is at most 255 bytes, any bytes.
struct DosRunner {
    Text255 System;
    Text255 Machine;
    Text255 Instance;
    Text255 Process;
};
void DosIdentifyRunner(DosRunner& runner);
// Whether the process that DosIdentifyRunner named so on this machine, on
// this system, still runs; true where that cannot be told.
bool DosProcessLives(const Text255& process);
// Whether the holder is a run of this system on this very installation in
// a boot of it that has ended (Linux: the same host name and installation,
// another boot), so that it no longer runs, unless the holder is another
// machine made from the same disk image; false where that cannot be told.
bool DosBootEnded(const DosRunner& holder);
// Milliseconds on this machine's clock, which never goes back; it wraps.
uint32_t DosClockMilliseconds();
// Waits about this long. A break from the keyboard ends the program here
// as it would at a line on the screen.
void DosPause(uint16_t milliseconds);
// Forgets what the backend knows of the directory's entries, for a run
// that waited while other programs changed them.
void DosRescanDirectory();
// Writes these bytes over a file of the directory's own from its first
// byte (a rewrite of the same length) and closes it: others then read
// them, though they need not be on the disk yet. A directory, a device or
// a link is refused with kStatusAccessDenied.
DosStatus DosRewrite(const Text255& name, const void* buffer, uint16_t size);
// The file is removed when the program ends through DosExit, a break's end
// included; a kill or a power cut leaves it. One name at a time: the run's
// lock; an empty name removes nothing.
void DosRemoveAtExit(const Text255& name);

// One whole line on the screen. A break from the keyboard takes effect
// here: the line gives way to "^C" and the program ends with code 255.
void ConsoleWriteLine(const Text255& line);
[[noreturn]] void DosExit(uint8_t exitCode);
