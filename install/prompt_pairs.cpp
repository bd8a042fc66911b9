#include "prompt_pairs.h"

#include "../platform/dos.h"
#include "file_bytes.h"
#include "prompt_names.h"
#include "run_lock.h"
#include "run_record.h"

namespace {

// Counters wrap in two's complement, as 16-bit DOS arithmetic does.
int16_t Stepped(int16_t value, int16_t step)
{
    return static_cast<int16_t>(static_cast<uint16_t>(value) + static_cast<uint16_t>(step));
}

// The second half of a pair: the companion takes its new name, or else the
// screen file gets its found name back.
PairOutcome RenameCompanion(const Text255& FoundName, const Text255& numberedScreen, int16_t PromptNumber,
                            DosStatus& RenameStatus)
{
    RenameStatus = DosRename(CompanionOf(FoundName), NumberedName(PromptNumber, ".cfg"));
    if (RenameStatus != kStatusOk) {
        // Half a prompt is worse than none: give the screen file its name back.
        DosStatus restoreStatus = DosRename(numberedScreen, FoundName);
        if (restoreStatus != kStatusOk) {
            RenameStatus = restoreStatus;
            return kPairSplit;
        }
    }
    if (RenameStatus == kStatusOk)
        return kPairInstalled;
    // A taken name is refused, never replaced: the pair waits for a later run.
    return RenameStatus == kStatusAccessDenied ? kPairSkipped : kPairFailed;
}

// Takes one screen file as the next prompt; gives false when the pass must stop there.
bool TakeScreenFile(const Text255& FoundName, int16_t& PromptCount, int16_t& AddedCount, DosStatus& RenameStatus)
{
    AddedCount = Stepped(AddedCount, 1);
    PromptCount = Stepped(PromptCount, 1);
    PairOutcome outcome = InstallPair(FoundName, PromptCount, RenameStatus);
    if (outcome != kPairInstalled) {
        // The number was not used: the next pair gets it.
        AddedCount = Stepped(AddedCount, -1);
        PromptCount = Stepped(PromptCount, -1);
    }
    return outcome == kPairInstalled || outcome == kPairSkipped;
}

// A prompt number whose names the host would not keep as they are.
bool NumberHasNoName(int16_t PromptNumber)
{
    return !DosIsPlainName(NumberedName(PromptNumber, ".ans")) || !DosIsPlainName(NumberedName(PromptNumber, ".cfg"));
}

// The end of the entries, told from a search that failed: DOS's first step
// says "file not found" when nothing matches.
bool IsEndOfEntries(DosStatus status, bool firstStep)
{
    return status == kStatusNoMoreFiles || (firstStep && status == kStatusFileNotFound);
}

enum RecordOutcome : uint8_t { kNothingToRecord, kRecordWritten, kRecordNotWritten, kRecordNotReadBack, kRecordSearchFailed };

// Writes the run's record before the first rename: PromptCount and the
// screen files in the order the search gives them, then hands it over for
// reading back. With no screen file there is no record; one that cannot be
// written whole, or whose search fails, is not left behind.
RecordOutcome RecordPromptPairs(int16_t PromptCount, RunRecord& record, DosStatus& status)
{
    DosSearch search;
    ByteWriter writer;
    bool begun = false;
    bool firstStep = true;
    for (status = DosFindFirst(TextOf(kScreenPattern), kAttrAnyEntry, search); status == kStatusOk;
         status = DosFindNext(search), firstStep = false) {
        // A name the host's file calls would refuse (a device on Windows)
        // cannot be installed: it stays as delivered.
        if (!IsScreenFileName(search.FoundName))
            continue;
        if (!begun) {
            status = BeginRunRecord(writer, PromptCount);
            if (status != kStatusOk)
                return kRecordNotWritten;
            begun = true;
        }
        RecordScreenFile(writer, search.FoundName);
        KeepRunLock();
    }
    if (!IsEndOfEntries(status, firstStep)) {
        if (begun)
            AbandonRunRecord(writer);
        return kRecordSearchFailed;
    }
    if (!begun)
        return kNothingToRecord;
    bool written = false;
    status = EndRunRecord(writer, record, written);
    KeepRunLock();
    if (status == kStatusOk)
        return kRecordWritten;
    return written ? kRecordNotReadBack : kRecordNotWritten;
}

enum Presence : uint8_t { kAbsent, kPresent, kUnknown };

// Whether an entry of exactly this name is in the directory; status says
// why it could not be told.
Presence Look(const Text255& name, DosStatus& status)
{
    DosStatus found = DosLookUp(name);
    if (found == kStatusOk)
        return kPresent;
    if (found == kStatusFileNotFound)
        return kAbsent;
    status = found;
    return kUnknown;
}

// Both names of one rename are there. A rename cut between its link and
// its unlink leaves one file under both: the old name goes, as the rename
// would have removed it. The host's identity of a file says so where it
// can; elsewhere (a share that gives each name an inode of its own) equal
// bytes do, since a name only goes while another holds them. A cut between
// the two writes of a rename on FAT leaves both entries over the file's
// data: until the disk is repaired neither may go, and the run stops;
// after, the repair has emptied one of them, which goes. Two names of
// different files both stay. Gives false, with the status, where that
// cannot be told.
bool FinishCutRename(const Text255& from, const Text255& to, Presence& fromThere, Presence& toThere,
                     DosStatus& status)
{
    bool same = false;
    switch (DosCompareNames(from, to)) {
    case kNamesCrossed:
        status = kStatusCrossedData;
        return false;
    case kNamesSplitByRepair: {
        bool fromEmpty = false;
        status = CheckEmpty(from, fromEmpty);
        if (status == kStatusOk)
            status = DosDelete(fromEmpty ? from : to);
        if (status != kStatusOk)
            return false;
        (fromEmpty ? fromThere : toThere) = kAbsent;
        return true;
    }
    case kNamesOneFile:
        same = true;
        break;
    case kNamesApart:
        status = CompareFiles(from, to, same);
        if (status != kStatusOk)
            return false;
        break;
    }
    if (!same)
        return true;
    status = DosDelete(from);
    if (status != kStatusOk)
        return false;
    fromThere = kAbsent;
    return true;
}

// Where the two names of one rename stand on the disk: whether its old name
// and its new one are there, a rename that a cut left half done finished
// first. Gives false, with the status, where that cannot be told.
bool LookAtRename(const Text255& from, const Text255& to, Presence& fromThere, Presence& toThere, DosStatus& status)
{
    fromThere = Look(from, status);
    toThere = fromThere == kUnknown ? kUnknown : Look(to, status);
    if (fromThere == kUnknown || toThere == kUnknown)
        return false;
    if (fromThere == kPresent && toThere == kPresent)
        return FinishCutRename(from, to, fromThere, toThere, status);
    return true;
}

enum ReplayStep : uint8_t { kReplayGoesOn, kReplayEnds, kReplayFails };

// What the cut run did with one recorded screen file, told by the names on
// the disk, and what is left of it to do.
ReplayStep ReplayPair(const Text255& screen, int16_t& PromptCount, DosStatus& status)
{
    int16_t number = Stepped(PromptCount, 1);
    // The cut run stopped at a number it could not name.
    if (NumberHasNoName(number))
        return kReplayEnds;
    Text255 numberedScreen = NumberedName(number, ".ans");
    Presence screenThere = kUnknown;
    Presence numberedThere = kUnknown;
    if (!LookAtRename(screen, numberedScreen, screenThere, numberedThere, status))
        return kReplayFails;
    // Still delivered: skipped for a taken name, or not reached yet.
    if (screenThere == kPresent)
        return numberedThere == kPresent ? kReplayGoesOn : kReplayEnds;
    // Gone without a new name: moved away since.
    if (numberedThere == kAbsent)
        return kReplayGoesOn;

    // Installed, or cut between the two renames.
    Presence companionThere = kUnknown;
    Presence numberedCompanionThere = kUnknown;
    if (!LookAtRename(CompanionOf(screen), NumberedName(number, ".cfg"), companionThere, numberedCompanionThere,
                      status))
        return kReplayFails;
    PairOutcome outcome = companionThere == kAbsent && numberedCompanionThere == kPresent
                              ? kPairInstalled
                              : RenameCompanion(screen, numberedScreen, number, status);
    if (outcome == kPairInstalled)
        PromptCount = number;
    if (outcome == kPairSplit)
        return kReplayFails;
    // A pair that fails is left for the pass to meet again, as the cut run would have stopped there.
    return outcome == kPairFailed ? kReplayEnds : kReplayGoesOn;
}

}  // namespace

PairOutcome InstallPair(const Text255& FoundName, int16_t PromptNumber, DosStatus& RenameStatus)
{
    // DOS would cut a longer name to 8.3: the wrong name for this prompt,
    // or the name of another.
    if (NumberHasNoName(PromptNumber)) {
        RenameStatus = kStatusAccessDenied;
        return kPairFailed;
    }
    Text255 numberedScreen = NumberedName(PromptNumber, ".ans");
    RenameStatus = DosRename(FoundName, numberedScreen);
    if (RenameStatus == kStatusOk)
        return RenameCompanion(FoundName, numberedScreen, PromptNumber, RenameStatus);
    // A taken name is refused, never replaced: the pair waits for a later run.
    return RenameStatus == kStatusAccessDenied ? kPairSkipped : kPairFailed;
}

bool AnyPairDelivered()
{
    DosSearch search;
    return !IsEndOfEntries(DosFindFirst(TextOf(kScreenPattern), kAttrAnyEntry, search), true);
}

PassEnd InstallPromptPairs(int16_t& PromptCount, int16_t& AddedCount, DosStatus& RenameStatus, bool& Recorded)
{
    Recorded = false;
    RunRecord record;
    switch (RecordPromptPairs(PromptCount, record, RenameStatus)) {
    case kNothingToRecord:
        RenameStatus = kStatusOk;
        return kPassCompleted;
    case kRecordNotWritten:
        // Without its record a cut run could not be finished: nothing is renamed.
        return kPassNotRecorded;
    case kRecordNotReadBack:
    case kRecordSearchFailed:
        return kPassFailed;
    case kRecordWritten:
        break;
    }
    Recorded = true;
    int16_t recordedCount = 0;
    Text255 screen;
    bool goesOn = true;
    RecordPart part = ReadRecordedCount(record, recordedCount);
    while (goesOn && part == kRecordPartRead && (part = ReadRecordedName(record, screen)) == kRecordPartRead) {
        goesOn = TakeScreenFile(screen, PromptCount, AddedCount, RenameStatus);
        KeepRunLock();
    }
    CloseRunRecord(record);
    if (!goesOn)
        return kPassFailed;
    if (part == kRecordEnded)
        return kPassCompleted;
    RenameStatus = record.Status;
    return kPassFailed;
}

bool ReplayRecordedPairs(int16_t& PromptCount, DosStatus& status)
{
    RunRecord record;
    status = OpenRunRecord(record);
    if (status != kStatusOk)
        return false;
    Text255 screen;
    ReplayStep step = kReplayGoesOn;
    RecordPart part = ReadRecordedCount(record, PromptCount);
    while (step == kReplayGoesOn && part == kRecordPartRead &&
           (part = ReadRecordedName(record, screen)) == kRecordPartRead) {
        step = ReplayPair(screen, PromptCount, status);
        KeepRunLock();
    }
    CloseRunRecord(record);
    if (step == kReplayFails)
        return false;
    if (part == kRecordPartRead || part == kRecordEnded)
        return true;
    status = record.Status;
    return false;
}
