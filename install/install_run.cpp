#include "install_run.h"

#include "../platform/dos.h"
#include "count_file.h"
#include "prompt_pairs.h"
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

const char kErrorCode[] = "Error code #";
const char kCountLineBefore[] = "You currently have ";
const char kCountLineAfter[] = " prompts installed.";
const char kAddedLineAfter[] = " prompts have been added to your collection.";
const char kSaveByHandBefore[] = "number ";
const char kSaveByHandAfter[] = " in vesk.cfg by hand, so that your prompts are shown.";

void WriteLine(const char* text) { ConsoleWriteLine(TextOf(text)); }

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

// A block that ends the run: its lead, the status, and the closing.
[[noreturn]] void StopWith(const char* const* lead, DosStatus status)
{
    WriteBlock(lead);
    WriteErrorCode(status);
    WriteBlock(kClosing);
    DosExit(0);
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
    status = CountFileHolds(PromptCount) ? kStatusOk : WritePromptCount(PromptCount);
    if (status != kStatusOk) {
        WriteCountBlock(PromptCount);
        ReportCountNotSaved(PromptCount, status);
        WriteBlock(kClosing);
        DosExit(0);
    }
    // While the record is there, a cut here is finished again by the next run.
    DosRemoveLeftovers();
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
    FinishInterruptedCountSave();
    if (!FinishCutRun(PromptCount)) {
        DosStatus readStatus = kStatusOk;
        if (ReadPromptCount(PromptCount, readStatus) != kStatusOk) {
            WriteBlock(kPlacementNotice);
            DosExit(0);
        }
        // Going on from a count we could not read would renumber over installed prompts.
        if (readStatus != kStatusOk)
            StopWith(kUnreadableCountLead, readStatus);
    }

    // Pairs installed under a count that cannot be saved would be counted
    // by no one: stop before anything changes. With nothing to install, the
    // count a read-only file holds is right as it is.
    bool countWritable = CheckPromptCountWritable() != kStatusAccessDenied;
    if (!countWritable && AnyPairDelivered())
        StopWith(kReadOnlyCountLead, kStatusAccessDenied);

    WriteCountBlock(PromptCount);

    int16_t countAtStart = PromptCount;
    DosStatus RenameStatus = kStatusOk;
    bool recorded = false;
    bool completed = InstallPromptPairs(PromptCount, AddedCount, RenameStatus, recorded);
    // The count must match the pairs installed, also when a pair failed; a
    // failed pass that installed nothing leaves the count file as it was.
    DosStatus saveStatus = kStatusOk;
    bool countChanged = PromptCount != countAtStart;
    if (countChanged || (completed && countWritable))
        saveStatus = WritePromptCount(PromptCount);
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
    DosExit(0);
}
