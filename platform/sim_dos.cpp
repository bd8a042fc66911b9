/*
 * Plays DOS in memory, so that code written against the Dos calls can run with chosen files,
 * failures, breaks and power cuts. A call that works on files normally passes through Attempt
 * first, which counts it, moves the clock and may fail it or cut the power; then the call checks
 * the name and works on a slot of the directory table. The whole state is in gSim: the Sim
 * functions set it up and inspect it without counting as operations, and SimReset starts it
 * afresh. Ends of a run come out as exceptions, SimExit or SimPowerCut, and leave the directory in
 * place for a next run.
 */
#include "sim_dos.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "dos.h"
#include "plain_name.h"

namespace {

// A slot's index is the identity of its file: open files, Kin and search positions hold it.
// Removal therefore only clears Used and moves no other slot, and a rename changes the name in
// place.
struct Slot {
    bool Used = false;
    // Its Name is kept in DosForm, since FindSlot compares it exactly.
    SimEntry Entry;
    // Held open by a machine whose power went, as a share keeps it; once
    // removed, only delete pending: listed and taken until let go.
    bool HeldElsewhere = false;
    bool DeletePending = false;
    // The slot of the other entry of a FAT rename that a cut left over one
    // file's data, crossed (unrepaired) or split by the repair; -1 for none.
    int Kin = -1;
    // Counts only where Kin is set: true makes RemoveSlot refuse either entry, false lets each be
    // removed by itself.
    bool Crossed = false;
};

struct OpenFile {
    bool Open = false;
    // An index, not a pointer: FreeSlot may grow the vector and move the slots. The handle also
    // stays with its file through a rename.
    size_t Slot = 0;
    size_t Position = 0;
    bool Writable = false;
};

// Nth counts from 1 over the operations since SimReset, of kind Op or of every kind for
// SimOp::Any. A persistent fault also strikes each matching operation after the Nth.
struct Fault {
    SimOp Op = SimOp::Any;
    int Nth = 0;
    DosStatus Status = kStatusOk;
    bool Persistent = false;
};

struct SimState {
    std::vector<Slot> Slots;
    // Fifteen files at once, handles 5 to 19; one more open gets kStatusTooManyOpenFiles.
    std::vector<OpenFile> Files = std::vector<OpenFile>(15);
    // Calls of each kind, with the total of all kinds under SimOp::Any.
    std::map<SimOp, int> Done;
    std::vector<Fault> Faults;
    std::vector<std::string> Screen;
    int BreakBeforeLine = 0;
    // Held as the total in Done at which the power goes, not as the number given to
    // SimCutPowerAfter.
    int PowerCutAfter = 0;  // of all file operations, 0 for none
    unsigned UniqueSequence = 0;
    // In this order: system, machine, instance, process. DosIdentifyRunner and DosBootEnded read
    // it by position.
    std::vector<std::string> Runner = {"DOS", "", "", ""};
    std::vector<std::string> LiveProcesses;
    std::vector<std::string> EndedBoots;
    // Moves only in Attempt and DosPause, so a timeout takes no real time and comes out the same
    // on every run.
    uint32_t Clock = 0;
    uint32_t OperationMilliseconds = 0;
    int Pauses = 0;
    int BreakAtPause = 0;
    std::function<void(int)> OnPause;
    std::function<void(SimOp)> OnOperation;
    std::string RemovedAtExit;
};

SimState gSim;

// DOS gives handles 0 to 4 to its standard devices.
constexpr DosHandle kFirstHandle = 5;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// NAME.EXT in upper case; a base beyond 8 characters or an extension beyond
// 3 is cut short, as DOS does.
std::string DosForm(const std::string& name)
{
    size_t dot = name.rfind('.');
    std::string base = name.substr(0, dot == std::string::npos ? name.size() : dot);
    std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    // "longname1.text" becomes "LONGNAME.TEX", and "NAME." becomes "NAME": an empty extension
    // takes its dot with it.
    std::string form = base.substr(0, 8) + (extension.empty() ? "" : "." + extension.substr(0, 3));
    for (char& c : form)
        c = Upper(c);
    return form;
}

// The 11 characters of a name's directory entry, blank-padded; in a pattern
// "*" fills the rest of its field with "?".
std::string EntryForm(const std::string& name)
{
    size_t dot = name.rfind('.');
    std::string base = name.substr(0, dot == std::string::npos ? name.size() : dot);
    std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    auto field = [](std::string part, size_t width) {
        size_t star = part.find('*');
        if (star != std::string::npos)
            part = part.substr(0, star) + std::string(width, '?');
        part.resize(width, ' ');
        return part.substr(0, width);
    };
    std::string form = field(base, 8) + field(extension, 3);
    for (char& c : form)
        c = Upper(c);
    return form;
}

// Compares the 11 padded characters one by one. "?" also matches the padding, so "A?.TXT" finds
// "A.TXT"; "*" alone has a blank extension and finds only names without one, while "*.*" finds
// all.
bool MatchesPattern(const std::string& pattern, const std::string& name)
{
    std::string p = EntryForm(pattern);
    std::string n = EntryForm(name);
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '?' && p[i] != n[i])
            return false;
    }
    return true;
}

// Looks for the DosForm of the name, so any case, or a name too long for 8.3, finds the entry DOS
// would reach. Entries that are delete pending are found too, which keeps their names taken. Gives
// -1 for none.
int FindSlot(const std::string& name)
{
    std::string form = DosForm(name);
    for (size_t i = 0; i < gSim.Slots.size(); ++i) {
        if (gSim.Slots[i].Used && gSim.Slots[i].Entry.Name == form)
            return static_cast<int>(i);
    }
    return -1;
}

// The slot is not marked as used: the caller fills it before asking for another. Growing the table
// invalidates references to slots taken earlier.
size_t FreeSlot()
{
    for (size_t i = 0; i < gSim.Slots.size(); ++i) {
        if (!gSim.Slots[i].Used)
            return i;
    }
    gSim.Slots.emplace_back();
    return gSim.Slots.size() - 1;
}

// Counts the call and gives the status of a fault that strikes it, or 0.
DosStatus Attempt(SimOp op)
{
    // Comes before the counting, so the operation that meets the cut neither counts nor changes
    // the directory. The cut is cleared first to let the next run proceed. Handles and the name to
    // remove at exit are lost with the machine; directory entries and their content stay.
    if (gSim.PowerCutAfter != 0 && gSim.Done[SimOp::Any] >= gSim.PowerCutAfter) {
        gSim.PowerCutAfter = 0;
        gSim.Files.assign(gSim.Files.size(), OpenFile());
        gSim.RemovedAtExit.clear();
        throw SimPowerCut{};
    }
    gSim.Clock += gSim.OperationMilliseconds;
    // Called before the operation goes on, so that a change the hook makes to the directory is
    // already there when, say, DosOpenRead or DosRename looks for its name.
    if (gSim.OnOperation)
        gSim.OnOperation(op);
    int nthOfOp = ++gSim.Done[op];
    int nthOfAny = ++gSim.Done[SimOp::Any];
    for (const Fault& fault : gSim.Faults) {
        // 0 marks a fault meant for another kind of operation. With a fault on the third Write,
        // the third write gets 3 here and is struck; a Read gets 0 and passes. Where several
        // faults fit, the one added first gives the status.
        int nth = fault.Op == SimOp::Any ? nthOfAny : fault.Op == op ? nthOfOp : 0;
        if (nth != 0 && (nth == fault.Nth || (fault.Persistent && nth > fault.Nth)))
            return fault.Status;
    }
    return kStatusOk;
}

// Null for a handle that is closed or out of range. A handle below the first makes a meaningless
// index, which the first test rejects before it is used.
OpenFile* FileOf(DosHandle handle)
{
    size_t index = static_cast<size_t>(handle - kFirstHandle);
    if (handle < kFirstHandle || index >= gSim.Files.size() || !gSim.Files[index].Open)
        return nullptr;
    return &gSim.Files[index];
}

DosStatus OpenHandle(size_t slot, bool writable, DosHandle& handle)
{
    for (size_t i = 0; i < gSim.Files.size(); ++i) {
        if (!gSim.Files[i].Open) {
            gSim.Files[i] = OpenFile{true, slot, 0, writable};
            handle = static_cast<DosHandle>(kFirstHandle + i);
            return kStatusOk;
        }
    }
    return kStatusTooManyOpenFiles;
}

DosStatus CreateEntry(const std::string& name, DosHandle& handle)
{
    size_t slot = FreeSlot();
    // The handle comes first: with none free, the slot is still unused and no entry without an
    // owner appears in the directory.
    DosStatus status = OpenHandle(slot, true, handle);
    if (status != kStatusOk)
        return status;
    // Clears what the slot's former file left behind, such as a hold or a Kin.
    gSim.Slots[slot] = Slot{};
    gSim.Slots[slot].Used = true;
    gSim.Slots[slot].Entry = SimEntry{name, "", 0};
    return kStatusOk;
}

// DosCreateUnique's names: eight hexadecimal digits.
std::string UniqueName(unsigned sequence)
{
    char digits[16];
    snprintf(digits, sizeof digits, "%08X", sequence);
    return digits;
}

bool IsUniqueName(const std::string& name)
{
    unsigned sequence = 0;
    // Reading alone would accept too much, so the number is written out again and compared: "1A"
    // reads as a number but comes back as "0000001A" and is refused. Only exactly eight digits,
    // with capital letters and no extension, pass.
    return sscanf(name.c_str(), "%8X", &sequence) == 1 && UniqueName(sequence) == name;
}

// Hidden, system, directory and volume entries are yielded only if the mask has every such bit
// they carry; a hidden directory needs both bits. Read-only does not matter, and plain files pass
// any mask.
bool Admitted(uint8_t attributes, uint8_t mask)
{
    uint8_t special = attributes & (kAttrHidden | kAttrSystem | kAttrDirectory | kAttrVolume);
    return (special & ~mask) == 0;
}

// Walks the live table in slot order, not name order, from the pattern and mask DosFindFirst
// stored in the record. A file removed between two calls does not disturb the position.
DosStatus NextMatch(DosSearch& search, size_t from)
{
    std::string pattern(reinterpret_cast<const char*>(search.Private));
    uint8_t mask = search.Private[sizeof search.Private - 1];
    for (size_t i = from; i < gSim.Slots.size(); ++i) {
        const Slot& slot = gSim.Slots[i];
        if (slot.Used && Admitted(slot.Entry.Attributes, mask) && MatchesPattern(pattern, slot.Entry.Name)) {
            search.Position = static_cast<int32_t>(i);
            search.FoundName = TextOf(slot.Entry.Name.c_str());
            return kStatusOk;
        }
    }
    // Past the last slot, so that asking again after the end yields kStatusNoMoreFiles again while
    // the table has not grown.
    search.Position = static_cast<int32_t>(gSim.Slots.size());
    return kStatusNoMoreFiles;
}

// The simulated DOS keeps DOS's rule, so that a test catches any name the
// installer passes that a real DOS would take for a path, a device or a cut one.
bool Plain(const Text255& name) { return IsPlainDosName(name, kDosShortName, kNoWildCards); }

}  // namespace

void SimReset() { gSim = SimState(); }

// Neither counted nor open to faults, as it does not pass through Attempt. The name should not be
// in the directory yet: of two equal ones FindSlot sees only the first.
void SimAddFile(const std::string& name, const std::string& content, uint8_t attributes)
{
    Slot& slot = gSim.Slots[FreeSlot()];
    slot = Slot{};
    slot.Used = true;
    slot.Entry = SimEntry{DosForm(name), content, attributes};
}

void SimAddDirectory(const std::string& name) { SimAddFile(name, "", kAttrDirectory); }

namespace {

// A name that is not there is ignored. With removed set, the file is already delete pending;
// otherwise it becomes so when DosDelete removes it.
void HoldElsewhere(const std::string& name, bool removed)
{
    int at = FindSlot(name);
    if (at < 0)
        return;
    gSim.Slots[at].HeldElsewhere = true;
    gSim.Slots[at].DeletePending = removed;
}

}  // namespace

void SimHoldElsewhere(const std::string& name) { HoldElsewhere(name, false); }

namespace {

// Links the two slots both ways by index, so the kinship survives a rename of either. Nothing is
// linked unless both entries exist.
void MakeKin(const std::string& a, const std::string& b, bool crossed)
{
    int first = FindSlot(a);
    int second = FindSlot(b);
    if (first < 0 || second < 0)
        return;
    gSim.Slots[first].Kin = second;
    gSim.Slots[second].Kin = first;
    gSim.Slots[first].Crossed = gSim.Slots[second].Crossed = crossed;
}

}  // namespace

void SimCrossEntries(const std::string& a, const std::string& b) { MakeKin(a, b, true); }

void SimSplitByRepair(const std::string& a, const std::string& b) { MakeKin(a, b, false); }

void SimLeaveDeletePending(const std::string& name) { HoldElsewhere(name, true); }

void SimLetGoOfHeldFiles()
{
    for (Slot& slot : gSim.Slots) {
        // A pending delete is carried out now and frees the name; a file that was only held
        // becomes an ordinary one.
        if (slot.DeletePending)
            slot.Used = false;
        slot.HeldElsewhere = slot.DeletePending = false;
    }
}

// Takes the entry away whatever its attributes or holds, unlike DosDelete.
void SimRemove(const std::string& name)
{
    int at = FindSlot(name);
    if (at >= 0)
        gSim.Slots[at].Used = false;
}

std::vector<SimEntry> SimDirectory()
{
    std::vector<SimEntry> entries;
    for (const Slot& slot : gSim.Slots) {
        if (slot.Used)
            entries.push_back(slot.Entry);
    }
    return entries;
}

bool SimHas(const std::string& name) { return FindSlot(name) >= 0; }

std::string SimContent(const std::string& name)
{
    int at = FindSlot(name);
    // A missing file gives the same empty string as an empty one; SimHas tells them apart.
    return at >= 0 ? gSim.Slots[at].Entry.Content : std::string();
}

int SimOpenHandles()
{
    int count = 0;
    for (const OpenFile& file : gSim.Files)
        count += file.Open ? 1 : 0;
    return count;
}

// The count runs from SimReset, not from here: after four writes, 5 strikes the next one.
// SimClearFaults leaves the counts as they are.
void SimFailAt(SimOp op, int nth, DosStatus status, bool persistent)
{
    gSim.Faults.push_back(Fault{op, nth, status, persistent});
}

void SimClearFaults() { gSim.Faults.clear(); }

int SimOperationsDone(SimOp op) { return gSim.Done[op]; }

// With 7 operations done, 3 stores 10: operations 8, 9 and 10 are carried out and the next one
// throws SimPowerCut.
void SimCutPowerAfter(int n) { gSim.PowerCutAfter = n == 0 ? 0 : gSim.Done[SimOp::Any] + n; }

// Counts all lines on the screen since SimReset, those already written included.
void SimBreakBeforeLine(int nth) { gSim.BreakBeforeLine = nth; }

void SimSetRunner(const std::string& system, const std::string& machine, const std::string& instance,
                  const std::string& process)
{
    gSim.Runner = {system, machine, instance, process};
}

void SimSetLiveProcesses(const std::vector<std::string>& processes) { gSim.LiveProcesses = processes; }
void SimSetEndedBoots(const std::vector<std::string>& instances) { gSim.EndedBoots = instances; }

uint32_t SimClock() { return gSim.Clock; }

void SimSetOperationMilliseconds(uint32_t step) { gSim.OperationMilliseconds = step; }

void SimOnPause(std::function<void(int)> call) { gSim.OnPause = std::move(call); }

void SimOnOperation(std::function<void(SimOp)> call) { gSim.OnOperation = std::move(call); }

void SimBreakAtPause(int nth) { gSim.BreakAtPause = nth; }

std::vector<std::string> SimScreen() { return gSim.Screen; }

bool DosIsPlainName(const Text255& name) { return Plain(name); }

DosStatus DosOpenRead(const Text255& name, DosHandle& handle)
{
    // Here as in the calls below, the fault is asked for before the name is checked, so a refused
    // name counts as an operation too. The test relies on kStatusOk being 0.
    if (DosStatus fault = Attempt(SimOp::Open))
        return fault;
    if (!Plain(name))
        return kStatusPathNotFound;
    int at = FindSlot(name.Chars);
    if (at < 0)
        return kStatusFileNotFound;
    // As Linux's SMB client of this day says of a file delete pending.
    if (gSim.Slots[at].DeletePending)
        return kStatusFileNotFound;
    if (gSim.Slots[at].Entry.Attributes & kAttrDirectory)
        return kStatusAccessDenied;
    return OpenHandle(static_cast<size_t>(at), false, handle);
}

namespace {

// A name of DosCreateUnique's kind that no entry has.
std::string FreeUniqueName()
{
    std::string candidate;
    // Raised before use, so the first name is "00000001". The sequence goes on after a power cut,
    // and names still taken by an earlier run's leftovers are passed over.
    do {
        candidate = UniqueName(++gSim.UniqueSequence);
    } while (FindSlot(candidate) >= 0);
    return candidate;
}

}  // namespace

DosStatus DosCreateUnique(Text255& name, DosHandle& handle)
{
    if (DosStatus fault = Attempt(SimOp::Create))
        return fault;
    std::string candidate = FreeUniqueName();
    name = TextOf(candidate.c_str());
    return CreateEntry(candidate, handle);
}

// Counts as one Rename, through DosRename, and meets the faults set for it. The new name is handed
// out even where the rename fails.
DosStatus DosRenameAside(const Text255& name, Text255& aside)
{
    aside = TextOf(FreeUniqueName().c_str());
    return DosRename(name, aside);
}

DosStatus DosCreateNew(const Text255& name, DosHandle& handle)
{
    if (DosStatus fault = Attempt(SimOp::Create))
        return fault;
    if (!Plain(name))
        return kStatusPathNotFound;
    // A directory or a file delete pending holds its name as well, so creating fails there too.
    if (FindSlot(name.Chars) >= 0)
        return kStatusFileExists;
    return CreateEntry(DosForm(name.Chars), handle);
}

DosStatus DosRead(DosHandle handle, void* buffer, uint16_t size, uint16_t& bytesRead)
{
    if (DosStatus fault = Attempt(SimOp::Read))
        return fault;
    OpenFile* file = FileOf(handle);
    if (file == nullptr)
        return kStatusInvalidHandle;
    const std::string& content = gSim.Slots[file->Slot].Entry.Content;
    // With 10 bytes of content and the position at 8, a read of 4 gives 2, and the next gives 0.
    // The end of the file is that count of 0 with kStatusOk, not an error.
    size_t count = file->Position < content.size() ? std::min<size_t>(size, content.size() - file->Position) : 0;
    content.copy(static_cast<char*>(buffer), count, file->Position);
    file->Position += count;
    bytesRead = static_cast<uint16_t>(count);
    return kStatusOk;
}

DosStatus DosWrite(DosHandle handle, const void* buffer, uint16_t size)
{
    if (DosStatus fault = Attempt(SimOp::Write))
        return fault;
    OpenFile* file = FileOf(handle);
    if (file == nullptr)
        return kStatusInvalidHandle;
    if (!file->Writable)
        return kStatusAccessDenied;
    std::string& content = gSim.Slots[file->Slot].Entry.Content;
    // Overwrites what is there and extends the content past its end: 4 bytes at position 3 of
    // "ABCDE" leave 7 bytes, of which "ABC" are old.
    content.replace(file->Position, size, static_cast<const char*>(buffer), size);
    file->Position += size;
    return kStatusOk;
}

DosStatus DosClose(DosHandle handle)
{
    OpenFile* file = FileOf(handle);
    // Even a failing close lets the handle go, as DOS does.
    if (file != nullptr)
        file->Open = false;
    // Reported only after the handle is free: a caller that closes again after a failure gets
    // kStatusInvalidHandle unless the handle was given out anew.
    if (DosStatus fault = Attempt(SimOp::Close))
        return fault;
    return file == nullptr ? kStatusInvalidHandle : kStatusOk;
}

// DosWrite puts its bytes into the entry at once, so there is nothing to flush, and a power cut
// keeps uncommitted writes too. The call is there to be counted and to fail.
DosStatus DosCommit(DosHandle handle)
{
    if (DosStatus fault = Attempt(SimOp::Commit))
        return fault;
    return FileOf(handle) == nullptr ? kStatusInvalidHandle : kStatusOk;
}

DosStatus DosRewind(DosHandle handle)
{
    if (DosStatus fault = Attempt(SimOp::Seek))
        return fault;
    OpenFile* file = FileOf(handle);
    if (file == nullptr)
        return kStatusInvalidHandle;
    file->Position = 0;
    return kStatusOk;
}

namespace {

// A file held elsewhere stays listed, and its name taken, once removed.
DosStatus RemoveSlot(Slot& slot)
{
    // Already removed once; its name only goes when SimLetGoOfHeldFiles lets it.
    if (slot.DeletePending)
        return kStatusAccessDenied;
    // Removing it would free the data the other entry holds too.
    if (slot.Kin >= 0 && slot.Crossed)
        return kStatusCrossedData;
    if (slot.HeldElsewhere)
        slot.DeletePending = true;
    else
        slot.Used = false;
    return kStatusOk;
}

// The slot of a file that may be changed: not read-only, not a directory.
DosStatus FindChangeableFile(const Text255& name, int& at)
{
    if (!Plain(name))
        return kStatusPathNotFound;
    at = FindSlot(name.Chars);
    if (at < 0)
        return kStatusFileNotFound;
    if (gSim.Slots[at].Entry.Attributes & (kAttrReadOnly | kAttrDirectory))
        return kStatusAccessDenied;
    return kStatusOk;
}

}  // namespace

DosStatus DosDelete(const Text255& name)
{
    if (DosStatus fault = Attempt(SimOp::Delete))
        return fault;
    int at = 0;
    if (DosStatus status = FindChangeableFile(name, at))
        return status;
    return RemoveSlot(gSim.Slots[at]);
}

// Only the name in the slot changes, so open handles, holds and kinship follow the file.
// Attributes are not looked at: read-only files and directories can be renamed. A new spelling
// that has the same DosForm is refused, since the file itself has that name.
DosStatus DosRename(const Text255& from, const Text255& to)
{
    if (DosStatus fault = Attempt(SimOp::Rename))
        return fault;
    if (!Plain(from) || !Plain(to))
        return kStatusPathNotFound;
    // DOS looks at the new name first.
    if (FindSlot(to.Chars) >= 0)
        return kStatusAccessDenied;
    int at = FindSlot(from.Chars);
    if (at < 0)
        return kStatusFileNotFound;
    if (gSim.Slots[at].DeletePending)
        return kStatusAccessDenied;
    gSim.Slots[at].Entry.Name = DosForm(to.Chars);
    return kStatusOk;
}

DosStatus DosLookUp(const Text255& name)
{
    if (DosStatus fault = Attempt(SimOp::LookUp))
        return fault;
    if (!Plain(name))
        return kStatusPathNotFound;
    return FindSlot(name.Chars) >= 0 ? kStatusOk : kStatusFileNotFound;
}

// Not an operation: it is not counted and cannot fail. A missing name counts as apart.
DosNamesData DosCompareNames(const Text255& a, const Text255& b)
{
    int first = FindSlot(a.Chars);
    int second = FindSlot(b.Chars);
    if (first < 0 || second < 0 || gSim.Slots[first].Kin != second)
        return kNamesApart;
    return gSim.Slots[first].Crossed ? kNamesCrossed : kNamesSplitByRepair;
}

namespace {

bool IsReadOnlyTarget(int slot)
{
    return slot >= 0 && (gSim.Slots[slot].Entry.Attributes & (kAttrReadOnly | kAttrDirectory)) != 0;
}

}  // namespace

// Counts as a LookUp. A target that does not exist is no obstacle, and one held elsewhere is not
// reported here, so DosReplace can still refuse after this has passed.
DosStatus DosCheckReplace(const Text255& to)
{
    if (DosStatus fault = Attempt(SimOp::LookUp))
        return fault;
    if (!Plain(to))
        return kStatusPathNotFound;
    return IsReadOnlyTarget(FindSlot(to.Chars)) ? kStatusAccessDenied : kStatusOk;
}

DosStatus DosReplace(const Text255& from, const Text255& to)
{
    if (DosStatus fault = Attempt(SimOp::Replace))
        return fault;
    if (!Plain(from) || !Plain(to))
        return kStatusPathNotFound;
    int source = FindSlot(from.Chars);
    if (source < 0)
        return kStatusFileNotFound;
    // -1 where the new name is free; the replace is then a plain rename. All refusals come before
    // the first change, so a refused replace leaves both files as they were.
    int target = FindSlot(to.Chars);
    // A share does not replace a file that another session holds open.
    if (IsReadOnlyTarget(target) || gSim.Slots[source].DeletePending ||
        (target >= 0 && (gSim.Slots[target].HeldElsewhere || gSim.Slots[target].DeletePending)))
        return kStatusAccessDenied;
    if (target >= 0)
        gSim.Slots[target].Used = false;
    // The source keeps its slot, and handles open on it stay good. The power can only go in
    // Attempt, so no cut falls between freeing the target and this.
    gSim.Slots[source].Entry.Name = DosForm(to.Chars);
    return kStatusOk;
}

// The replace here is one step: nothing is ever left half done.
DosStatus DosFinishReplace(const Text255& /*to*/) { return kStatusOk; }

DosStatus DosRemoveLeftovers()
{
    DosStatus crossed = kStatusOk;
    for (Slot& slot : gSim.Slots) {
        // The order of the tests matters: Attempt runs only for a leftover, so other entries do
        // not add to the count of deletes. One struck by a fault stays and the loop goes on; only
        // crossed data shows in the result.
        if (slot.Used && IsUniqueName(slot.Entry.Name) && Attempt(SimOp::Delete) == kStatusOk &&
            RemoveSlot(slot) == kStatusCrossedData)
            crossed = kStatusCrossedData;
    }
    return crossed;
}

DosStatus DosFindFirst(const Text255& pattern, uint8_t attributeMask, DosSearch& search)
{
    if (DosStatus fault = Attempt(SimOp::FindFirst))
        return fault;
    if (!IsPlainDosName(pattern, kDosShortName, kWildCardsAllowed))
        return kStatusPathNotFound;
    // The pattern and mask live in the record, as in DOS's own search area.
    memset(search.Private, 0, sizeof search.Private);
    // Leaves the last two bytes alone: a zero that ends the pattern for NextMatch, and the mask.
    memcpy(search.Private, pattern.Chars, std::min<size_t>(pattern.Length, sizeof search.Private - 2));
    search.Private[sizeof search.Private - 1] = attributeMask;
    return NextMatch(search, 0);
}

DosStatus DosFindNext(DosSearch& search)
{
    if (DosStatus fault = Attempt(SimOp::FindNext))
        return fault;
    return NextMatch(search, static_cast<size_t>(search.Position) + 1);
}

void DosIdentifyRunner(DosRunner& runner)
{
    runner.System = TextOf(gSim.Runner[0].c_str());
    runner.Machine = TextOf(gSim.Runner[1].c_str());
    runner.Instance = TextOf(gSim.Runner[2].c_str());
    runner.Process = TextOf(gSim.Runner[3].c_str());
}

// Knows only what SimSetLiveProcesses was given; the runner's own process is not added to it.
bool DosProcessLives(const Text255& process)
{
    const std::vector<std::string>& live = gSim.LiveProcesses;
    return std::find(live.begin(), live.end(), std::string(process.Chars, process.Length)) != live.end();
}

// True only for a holder on this runner's own system and machine whose instance is in the list. A
// listed instance of another machine gives false.
bool DosBootEnded(const DosRunner& holder)
{
    const std::vector<std::string>& ended = gSim.EndedBoots;
    return holder.System.Chars == gSim.Runner[0] && holder.Machine.Chars == gSim.Runner[1] &&
           std::find(ended.begin(), ended.end(), std::string(holder.Instance.Chars, holder.Instance.Length)) !=
               ended.end();
}

// One program at a time, as on DOS.
void DosTakeMachineTurn() {}

uint32_t DosClockMilliseconds() { return gSim.Clock; }

void DosPause(uint16_t milliseconds)
{
    ++gSim.Pauses;
    // Breaks at the nth pause and at any later one, before the clock moves. DosExit throws, so
    // neither the clock nor the hook is reached.
    if (gSim.BreakAtPause != 0 && gSim.Pauses >= gSim.BreakAtPause) {
        gSim.Screen.push_back("^C");
        DosExit(255);
    }
    gSim.Clock += milliseconds;
    if (gSim.OnPause)
        gSim.OnPause(gSim.Pauses);
}

// DOS reads the directory anew at every call: there is nothing to forget.
void DosRescanDirectory() {}

// Replaces the whole content in one operation: a power cut leaves the old content or the new, not
// a mixture. The slot and its attributes stay.
DosStatus DosRewrite(const Text255& name, const void* buffer, uint16_t size)
{
    if (DosStatus fault = Attempt(SimOp::Rewrite))
        return fault;
    int at = 0;
    if (DosStatus status = FindChangeableFile(name, at))
        return status;
    gSim.Slots[at].Entry.Content.assign(static_cast<const char*>(buffer), size);
    return kStatusOk;
}

// Holds one name: a second call replaces the first, and an empty name cancels it.
void DosRemoveAtExit(const Text255& name) { gSim.RemovedAtExit = name.Chars; }

void ConsoleWriteLine(const Text255& line)
{
    // The number of the line about to be written: with two lines on the screen and a break set at
    // 3, the third is not written and "^C" stands in its place.
    if (gSim.BreakBeforeLine != 0 && static_cast<int>(gSim.Screen.size()) + 1 >= gSim.BreakBeforeLine) {
        gSim.Screen.push_back("^C");
        DosExit(255);
    }
    gSim.Screen.emplace_back(line.Chars, line.Length);
}

void DosExit(uint8_t exitCode)
{
    if (!gSim.RemovedAtExit.empty()) {
        Text255 name = TextOf(gSim.RemovedAtExit.c_str());
        // Cleared before the delete, so that a later DosExit does not try the name again. The
        // delete is an ordinary operation: its failure is ignored, but a power cut in it throws
        // SimPowerCut in place of SimExit.
        gSim.RemovedAtExit.clear();
        DosDelete(name);
    }
    // Stands for the end of the program, so it does not return to the caller. Open handles are not
    // closed, and SimOpenHandles still counts them afterwards.
    throw SimExit{exitCode};
}
