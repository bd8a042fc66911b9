#include "install_run.h"

#include "../platform/dos.h"
#include "count_file.h"
#include "prompt_pairs.h"
#include "run_lock.h"
#include "run_record.h"

namespace {

// Every text the program shows. A null entry ends a block; the lines that
// carry a number are put together where they are written.
const char kEmptyLine[] = "";
const char kBlankLine[] = " ";
const char kSignatureLine[] = "                     Tovrand - Durnovex";
const char kThankYou[] = "Thank you,";

const char* const kPlacementNotice[] = {
    kEmptyLine,
    "Please place all of the prompts you wish to add and this",
    "GLENT.EXE program in the directory which contains VESKORAMA.",
    kBlankLine,
    kThankYou,
    kSignatureLine,
    nullptr,
};

const char* const kUnreadableCountLead[] = {
    kEmptyLine,
    "The prompt count in vesk.cfg could not be read.  Please correct it so",
    "that it holds only the number of prompts installed, and try again.",
    kEmptyLine,
    nullptr,
};

const char* const kReadOnlyCountLead[] = {
    kEmptyLine,
    "The prompt count in vesk.cfg cannot be changed: it is read-only.  Please make",
    "it writable, and try again.",
    kEmptyLine,
    nullptr,
};

const char* const kUnreadableRecordLead[] = {
    kEmptyLine,
    "The record of an interrupted run in glent.jnl could not be read.  Please",
    "check your prompts, remove glent.jnl, and try again.",
    kEmptyLine,
    nullptr,
};

const char* const kRecordNotWrittenLead[] = {
    kEmptyLine,
    "The record of this run could not be written in glent.jnl, so no prompt has",
    "been added.  Please make sure that the disk has room and that this directory",
    "may be written to, and try again.",
    kEmptyLine,
    nullptr,
};

// A share keeps the name of a removed file taken while the session of a
// machine that lost its power still holds the file: it is not the disk.
const char* const kRecordNameTakenLead[] = {
    kEmptyLine,
    "The record of this run could not be written in glent.jnl, so no prompt has",
    "been added: the name glent.jnl is still taken.  A network share keeps the",
    "name of a removed file while a machine that lost its power still holds it",
    "open.  Please try again once the share has let it go.",
    kEmptyLine,
    nullptr,
};

// A cut between the two writes of a rename on FAT left two entries over
// one file's data, and no repair has run: removing either would lose it.
const char* const kDiskNeedsRepair[] = {
    kEmptyLine,
    "Two files in this directory hold the same data on the disk: it was not",
    "repaired after its power was cut.  Please have the system check and repair",
    "the disk (fsck), and run GLENT again; nothing has been changed.",
    nullptr,
};

const char* const kFailureLead[] = {
    "We are sorry to report that there was a problem with installing your",
    "prompts.  Please re-unpack the original file which contained the new",
    "problems and try again.  If problems persist, please leave e-mail to",
    "Tovrand of Durnovex stating the problem.",
    kEmptyLine,
    nullptr,
};

const char* const kClosing[] = {
    kEmptyLine,
    kThankYou,
    kSignatureLine,
    nullptr,
};

const char* const kSummaryTail[] = {
    kBlankLine,
    "Remember that you can get new prompts FIRST on any of Durnovex's",
    "support boards or areas.  Thanks for using VESKORAMA.",
    kBlankLine,
    kSignatureLine,
    nullptr,
};

const char* const kCountNotSavedLead[] = {
    kEmptyLine,
    "The new prompt count could not be saved in vesk.cfg.  Please put the",
    nullptr,
};

// While another run holds the collection, and when it has shown no
// progress for two minutes. The holder's machine and system stand between
// the parts.
const char kWaitingBefore[] = "Waiting for GLENT on ";
const char kWaitingAfter[] = ", which is adding prompts here.";
const char kUnreadableLockWaiting[] = "Waiting for this collection: GLENT.LCK here cannot be read.";
const char kUnnamedMachine[] = "an unnamed machine";
const char kHeldBefore[] = "This collection is held by GLENT on ";
const char kHeldAfter[] = ",";
const char* const kHeldTail[] = {
    "which has shown no progress for two minutes.  If no GLENT is running",
    "there, please remove GLENT.LCK from this directory and try again.",
    nullptr,
};
const char* const kUnreadableLockBlock[] = {
    kEmptyLine,
    "GLENT.LCK in this directory could not be read for two minutes.  If no",
    "GLENT is running on a machine that uses this directory, please remove",
    "GLENT.LCK and try again.",
    nullptr,
};

const char kErrorCode[] = "Error code #";
const char kCountLineBefore[] = "You currently have ";
const char kCountLineAfter[] = " prompts installed.";
const char kAddedLineAfter[] = " prompts have been added to your collection.";
const char kSaveByHandBefore[] = "number ";
const char kSaveByHandAfter[] = " in vesk.cfg by hand, so that your prompts are shown.";

void WriteLine(const char* text) { ConsoleWriteLine(TextOf(text)); }

// Every end of the run: the lock goes last, once all it guards is done.
[[noreturn]] void EndRun(uint8_t exitCode)
{
    ReleaseRunLock();
    DosExit(exitCode);
}

void WriteBlock(const char* const* lines)
{
    for (; *lines != nullptr; ++lines)
        WriteLine(*lines);
}

void WriteNumberLine(const char* before, int32_t number, const char* after)
{
    Text255 line = TextOf(before);
    TextAppendNumber(line, number);
    TextAppend(line, after);
    ConsoleWriteLine(line);
}

void WriteErrorCode(DosStatus status) { WriteNumberLine(kErrorCode, status, ""); }

void WriteCountBlock(int16_t PromptCount)
{
    WriteLine(kEmptyLine);
    WriteNumberLine(kCountLineBefore, PromptCount, kCountLineAfter);
}

[[noreturn]] void StopForRepair()
{
    WriteBlock(kDiskNeedsRepair);
    WriteBlock(kClosing);
    EndRun(0);
}

// A block that ends the run: its lead, the status, and the closing. Data
// that two entries share is no failure of the run's: the disk needs its
// repair first, whatever step met it.
[[noreturn]] void StopWith(const char* const* lead, DosStatus status)
{
    if (status == kStatusCrossedData)
        StopForRepair();
    WriteBlock(lead);
    WriteErrorCode(status);
    WriteBlock(kClosing);
    EndRun(0);
}

// The pairs are installed already when the count cannot be stored, so the
// user must learn the count that belongs in the file.
void ReportCountNotSaved(int16_t PromptCount, DosStatus saveStatus)
{
    WriteBlock(kCountNotSavedLead);
    WriteNumberLine(kSaveByHandBefore, PromptCount, kSaveByHandAfter);
    WriteLine(kEmptyLine);
    WriteErrorCode(saveStatus);
}

// "node-a (Linux)": the holder as its lock names it, short enough for a line.
constexpr uint16_t kShownMachine = 64;
constexpr uint16_t kShownSystem = 16;

Text255 LineNamingHolder(const char* before, const DosRunner& holder, const char* after)
{
    Text255 line = TextOf(before);
    if (holder.Machine.Length == 0)
        TextAppend(line, kUnnamedMachine);
    AppendLockValue(line, holder.Machine, kShownMachine);
    TextAppend(line, " (");
    AppendLockValue(line, holder.System, kShownSystem);
    TextAppend(line, ")");
    TextAppend(line, after);
    return line;
}

// Nothing is touched before the run holds the collection: a run on another
// machine or system that holds it is waited for, and a lock that shows no
// progress for two minutes ends the run, which changes nothing.
void TakeTurnWithOtherRuns()
{
    DosTakeMachineTurn();
    LockWait wait;
    StartLockWait(wait);
    for (;;) {
        switch (TryRunLock(wait)) {
        case kLockOurs:
            return;
        case kLockNewHolder:
            if (wait.Look == kLockRead)
                ConsoleWriteLine(LineNamingHolder(kWaitingBefore, wait.Holder, kWaitingAfter));
            else
                WriteLine(kUnreadableLockWaiting);
            break;
        case kLockWaitGoesOn:
            break;
        case kLockGivenUp:
            if (wait.Look == kLockRead) {
                WriteLine(kEmptyLine);
                ConsoleWriteLine(LineNamingHolder(kHeldBefore, wait.Holder, kHeldAfter));
                WriteBlock(kHeldTail);
            } else {
                WriteBlock(kUnreadableLockBlock);
            }
            WriteBlock(kClosing);
            EndRun(0);
        }
        DosPause(kLockRetryMilliseconds);
    }
}

bool CountFileHolds(int16_t PromptCount)
{
    int16_t stored = 0;
    DosStatus readStatus = kStatusOk;
    return ReadPromptCount(stored, readStatus) == kStatusOk && readStatus == kStatusOk && stored == PromptCount;
}

// A run that was cut short left its record: its pass is finished from the
// count the record holds, and that count is stored, so that this run goes
// on as if the cut run had ended. Gives false when there is no run to
// finish; PromptCount is then still to be read.
bool FinishCutRun(int16_t& PromptCount)
{
    DosStatus status = kStatusOk;
    switch (CheckRunRecord(status)) {
    case kNoRecord:
        return false;
    case kRecordWasCut:
        // Cut while it was written, before any rename: there is nothing to finish.
        RemoveRunRecord();
        return false;
    case kRecordNotReadable:
        StopWith(kUnreadableRecordLead, status);
    case kRecordComplete:
        break;
    }
    // Stopping here keeps the record, so that the next run tries again.
    if (!ReplayRecordedPairs(PromptCount, status))
        StopWith(kFailureLead, status);
    // A count file that holds the count already needs no saving: it may be
    // read-only, with the count put in by hand.
    status = CountFileHolds(PromptCount) ? kStatusOk : WritePromptCount(PromptCount, true);
    if (status != kStatusOk) {
        WriteCountBlock(PromptCount);
        ReportCountNotSaved(PromptCount, status);
        WriteBlock(kClosing);
        EndRun(0);
    }
    // A record left behind would be finished again later from its old count,
    // undoing what this run adds.
    status = RemoveRunRecord();
    if (status != kStatusOk)
        StopWith(kUnreadableRecordLead, status);
    return true;
}

}  // namespace

void RunInstall()
{
    int16_t PromptCount = 0;
    int16_t AddedCount = 0;
    TakeTurnWithOtherRuns();
    FinishInterruptedCountSave();
    // What a cut count save, or a cut removal of a stale lock, left: with
    // the collection ours, no other run is using them.
    if (DosRemoveLeftovers() == kStatusCrossedData)
        StopForRepair();
    KeepRunLock();
    if (!FinishCutRun(PromptCount)) {
        DosStatus readStatus = kStatusOk;
        if (ReadPromptCount(PromptCount, readStatus) != kStatusOk) {
            WriteBlock(kPlacementNotice);
            EndRun(0);
        }
        // Going on from a count we could not read would renumber over installed prompts.
        if (readStatus != kStatusOk)
            StopWith(kUnreadableCountLead, readStatus);
    }

    // Pairs installed under a count that cannot be saved would be counted
    // by no one: stop before anything changes. With nothing to install, the
    // count a read-only file holds is right as it is.
    KeepRunLock();
    bool countWritable = CheckPromptCountWritable() != kStatusAccessDenied;
    if (!countWritable && AnyPairDelivered())
        StopWith(kReadOnlyCountLead, kStatusAccessDenied);

    WriteCountBlock(PromptCount);

    int16_t countAtStart = PromptCount;
    DosStatus RenameStatus = kStatusOk;
    bool recorded = false;
    PassEnd passEnd = InstallPromptPairs(PromptCount, AddedCount, RenameStatus, recorded);
    // Without its record a run renames nothing: the folder or the disk is what is wrong.
    if (passEnd == kPassNotRecorded)
        StopWith(RenameStatus == kStatusFileExists ? kRecordNameTakenLead : kRecordNotWrittenLead, RenameStatus);
    bool completed = passEnd == kPassCompleted;
    // The count must match the pairs installed, also when a pair failed; a
    // failed pass that installed nothing leaves the count file as it was.
    DosStatus saveStatus = kStatusOk;
    bool countChanged = PromptCount != countAtStart;
    if (countChanged || (completed && countWritable)) {
        saveStatus = WritePromptCount(PromptCount, recorded);
        // An unchanged count is saved only to be written as the program
        // writes it: where the disk refuses that (full, write-protected),
        // the count file is right as it stands and nothing is lost.
        if (!countChanged)
            saveStatus = kStatusOk;
    }
    // Where the count could not be saved, the record stays for the next run to finish.
    if (recorded && saveStatus == kStatusOk)
        RemoveRunRecord();

    if (completed) {
        WriteLine(kEmptyLine);
        WriteNumberLine("", AddedCount, kAddedLineAfter);
        WriteBlock(kSummaryTail);
    } else {
        WriteBlock(kFailureLead);
        WriteErrorCode(RenameStatus);
        WriteBlock(kClosing);
    }
    if (saveStatus != kStatusOk)
        ReportCountNotSaved(PromptCount, saveStatus);
    EndRun(0);
}
