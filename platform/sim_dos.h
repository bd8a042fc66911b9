// A DOS in memory, for the installer's tests: one directory of 8.3 slots in
// directory order, renamed in place, no-replace renames, attributes, a
// screen that records its lines, and faults injected by countdown.
#pragma once
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "dos_status.h"

enum class SimOp { Any, Open, Create, Read, Write, Close, Commit, Seek, Delete, Rename, LookUp, Replace, FindFirst, FindNext, Rewrite };

struct SimEntry {
    std::string Name;  // DOS's form: upper case, NAME.EXT
    std::string Content;
    uint8_t Attributes;
};

// An empty directory, a clear screen, no faults.
void SimReset();
// Adds an entry in the first free slot; the name is taken to DOS's form.
void SimAddFile(const std::string& name, const std::string& content, uint8_t attributes = 0);
void SimAddDirectory(const std::string& name);
void SimRemove(const std::string& name);
// Another machine, whose power went, holds the file open, and its share
// keeps it so until SimLetGoOfHeldFiles, as SMB keeps a dead session:
// the file cannot be replaced, and once removed it is only delete
// pending, its name listed and taken, while opening it finds no file and
// it cannot be renamed. It can be renamed until then, and stays held under
// its new name.
void SimHoldElsewhere(const std::string& name);
// The same file removed meanwhile, by a program that did not move it aside.
void SimLeaveDeletePending(const std::string& name);
void SimLetGoOfHeldFiles();
// The two entries of a rename on FAT that a power cut left over one file's
// data: crossed, as before the disk's repair (neither may be removed,
// DosDelete refuses either with kStatusCrossedData), or split by the
// repair, which emptied one of them (the test empties it).
void SimCrossEntries(const std::string& a, const std::string& b);
void SimSplitByRepair(const std::string& a, const std::string& b);

std::vector<SimEntry> SimDirectory();
bool SimHas(const std::string& name);
std::string SimContent(const std::string& name);
int SimOpenHandles();

// The nth call of op (counting every file operation for SimOp::Any) fails
// with status and changes nothing; when persistent, so does every later one.
void SimFailAt(SimOp op, int nth, DosStatus status, bool persistent);
void SimClearFaults();
int SimOperationsDone(SimOp op);

// The power fails after n more file operations: the next one never
// happens, the program ends there (SimPowerCut is thrown), open files are
// gone and the directory stays as it is. 0 takes the cut away.
void SimCutPowerAfter(int n);
struct SimPowerCut {};

// Who the program is (DosIdentifyRunner; by default DOS on a machine
// without a name), and the processes of its machine that still run.
void SimSetRunner(const std::string& system, const std::string& machine, const std::string& instance,
                  const std::string& process);
void SimSetLiveProcesses(const std::vector<std::string>& processes);
// The instances, as a lock names them, of boots of this machine that have
// ended (DosBootEnded): locks of the program's system and machine name.
void SimSetEndedBoots(const std::vector<std::string>& instances);

// The machine's clock, in milliseconds: every pause moves it on by its
// length, and every file operation by the given step (0 at first).
uint32_t SimClock();
void SimSetOperationMilliseconds(uint32_t step);
// Called before every file operation, as another program could act
// between two of ours.
void SimOnOperation(std::function<void(SimOp)> call);
// Called at every pause, with the number of pauses so far; a break arrives
// at the nth pause.
void SimOnPause(std::function<void(int)> call);
void SimBreakAtPause(int nth);

// A break from the keyboard arrives before the nth line is written.
void SimBreakBeforeLine(int nth);
std::vector<std::string> SimScreen();

// DosExit ends the program by throwing this, so that a test goes on after it.
struct SimExit {
    int Code;
};
