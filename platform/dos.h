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

// Names are bare names in the current directory, compared without regard to case.
DosStatus DosOpenRead(const Text255& name, DosHandle& handle);
// Creates a new file under a name no entry has, and gives that name back.
DosStatus DosCreateUnique(Text255& name, DosHandle& handle);
// Creates a new file under exactly this name. A name that is taken, in any
// case, is refused with kStatusFileExists and nothing changes.
DosStatus DosCreateNew(const Text255& name, DosHandle& handle);
DosStatus DosRead(DosHandle handle, void* buffer, uint16_t size, uint16_t& bytesRead);
// A write the disk takes only in part is a failure (kStatusDiskWrite).
DosStatus DosWrite(DosHandle handle, const void* buffer, uint16_t size);
// After a successful close, what was written is on the disk.
DosStatus DosClose(DosHandle handle);
DosStatus DosDelete(const Text255& name);
// Never replaces: a taken new name is refused with kStatusAccessDenied.
DosStatus DosRename(const Text255& from, const Text255& to);
// Gives a complete file the name of another in one step, replacing it. A
// read-only target, or a directory, is refused and both stay as they were.
DosStatus DosReplace(const Text255& from, const Text255& to);
// Where a replace takes more than one step (DOS), one that was cut short can
// leave the target's name free: the complete new file, or else the old one,
// gets it back. Elsewhere there is nothing to finish.
DosStatus DosFinishReplace(const Text255& to);
// Removes what cut replaces left behind: the files of DosCreateUnique's
// naming and, where a replace steps the old file aside, those old files.
void DosRemoveLeftovers();
// Entries come one at a time; renames in the directory between the steps
// do not disturb the search, and an entry that no longer matches is not
// yielded again. Any non-zero status means there is no entry.
DosStatus DosFindFirst(const Text255& pattern, uint8_t attributeMask, DosSearch& search);
DosStatus DosFindNext(DosSearch& search);

// One whole line on the screen. A break from the keyboard takes effect
// here: the line gives way to "^C" and the program ends with code 255.
void ConsoleWriteLine(const Text255& line);
[[noreturn]] void DosExit(uint8_t exitCode);
