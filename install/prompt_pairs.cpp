#include "prompt_pairs.h"

#include "../platform/dos.h"
#include "run_record.h"

namespace {

const char kScreenPattern[] = "*.an-";
const char kCompanionExtension[] = "cf-";
constexpr uint16_t kExtensionLength = 3;

Text255 NumberedName(int16_t PromptNumber, const char* extension)
{
    Text255 name = TextOf("vesk");
    TextAppendNumber(name, PromptNumber);
    TextAppend(name, extension);
    return name;
}

Text255 CompanionOf(const Text255& screen)
{
    Text255 companion;
    TextClear(companion);
    TextAppendBytes(companion, screen.Chars, screen.Length > kExtensionLength ? screen.Length - kExtensionLength : 0);
    TextAppend(companion, kCompanionExtension);
    return companion;
}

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

enum Presence : uint8_t { kAbsent, kPresent, kUnknown };

bool HasWildCards(const Text255& name)
{
    for (uint16_t i = 0; i < name.Length; ++i) {
        if (name.Chars[i] == '*' || name.Chars[i] == '?')
            return true;
    }
    return false;
}

// Whether an entry of this name is in the directory; status says why it
// could not be told.
Presence Look(const Text255& name, DosStatus& status)
{
    DosSearch search;
    DosStatus found = DosFindFirst(name, kAttrAnyEntry, search);
    // Where a name holds wild cards it stands for others as well: only an equal one counts.
    while (found == kStatusOk && HasWildCards(name) && !TextEqualIgnoringCase(search.FoundName, name))
        found = DosFindNext(search);
    if (found == kStatusOk)
        return kPresent;
    if (found == kStatusNoMoreFiles || found == kStatusFileNotFound)
        return kAbsent;
    status = found;
    return kUnknown;
}

enum ReplayStep : uint8_t { kReplayGoesOn, kReplayEnds, kReplayFails };

// What the cut run did with one recorded screen file, told by the names on
// the disk, and what is left of it to do.
ReplayStep ReplayPair(const Text255& screen, int16_t& PromptCount, DosStatus& status)
{
    int16_t number = Stepped(PromptCount, 1);
    Text255 numberedScreen = NumberedName(number, ".ans");
    Presence screenThere = Look(screen, status);
    Presence numberedThere = screenThere == kUnknown ? kUnknown : Look(numberedScreen, status);
    if (numberedThere == kUnknown)
        return kReplayFails;
    // Still delivered: skipped for a taken name, or not reached yet.
    if (screenThere == kPresent)
        return numberedThere == kPresent ? kReplayGoesOn : kReplayEnds;
    // Gone without a new name: moved away since.
    if (numberedThere == kAbsent)
        return kReplayGoesOn;

    // Installed, or cut between the two renames.
    Presence companionThere = Look(CompanionOf(screen), status);
    Presence numberedCompanionThere =
        companionThere == kAbsent ? Look(NumberedName(number, ".cfg"), status) : companionThere;
    if (numberedCompanionThere == kUnknown)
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
    Text255 numberedScreen = NumberedName(PromptNumber, ".ans");
    RenameStatus = DosRename(FoundName, numberedScreen);
    if (RenameStatus == kStatusOk)
        return RenameCompanion(FoundName, numberedScreen, PromptNumber, RenameStatus);
    // A taken name is refused, never replaced: the pair waits for a later run.
    return RenameStatus == kStatusAccessDenied ? kPairSkipped : kPairFailed;
}

bool InstallPromptPairs(int16_t& PromptCount, int16_t& AddedCount, DosStatus& RenameStatus)
{
    DosSearch search;
    DosStatus searchStatus = DosFindFirst(TextOf(kScreenPattern), kAttrAnyEntry, search);
    while (searchStatus == kStatusOk) {
        if (!TakeScreenFile(search.FoundName, PromptCount, AddedCount, RenameStatus))
            return false;
        searchStatus = DosFindNext(search);
    }
    // The end of the entries and a search that fails end the pass alike.
    return true;
}

RecordOutcome RecordPromptPairs(int16_t PromptCount)
{
    DosSearch search;
    DosStatus searchStatus = DosFindFirst(TextOf(kScreenPattern), kAttrAnyEntry, search);
    if (searchStatus != kStatusOk)
        return kNothingToRecord;
    ByteWriter writer;
    if (BeginRunRecord(writer, PromptCount) != kStatusOk)
        return kRecordNotWritten;
    for (; searchStatus == kStatusOk; searchStatus = DosFindNext(search))
        RecordScreenFile(writer, search.FoundName);
    return EndRunRecord(writer) == kStatusOk ? kRecordWritten : kRecordNotWritten;
}

bool InstallRecordedPairs(int16_t& PromptCount, int16_t& AddedCount, DosStatus& RenameStatus)
{
    RunRecord record;
    RenameStatus = OpenRunRecord(record);
    if (RenameStatus != kStatusOk)
        return false;
    int16_t recordedCount = 0;
    Text255 screen;
    RecordPart part = ReadRecordedCount(record, recordedCount);
    while (part == kRecordPartRead && (part = ReadRecordedName(record, screen)) == kRecordPartRead) {
        if (!TakeScreenFile(screen, PromptCount, AddedCount, RenameStatus))
            break;
    }
    CloseRunRecord(record);
    if (part == kRecordPartRead)
        return false;
    if (part == kRecordEnded)
        return true;
    RenameStatus = record.Status;
    return false;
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
           (part = ReadRecordedName(record, screen)) == kRecordPartRead)
        step = ReplayPair(screen, PromptCount, status);
    CloseRunRecord(record);
    if (step == kReplayFails)
        return false;
    if (part == kRecordPartRead || part == kRecordEnded)
        return true;
    status = record.Status;
    return false;
}
