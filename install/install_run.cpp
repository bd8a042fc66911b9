#include "install_run.h"

#include "../platform/dos.h"
#include "count_file.h"
#include "prompt_pairs.h"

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

// The pairs are installed already when the count cannot be stored, so the
// user must learn the count that belongs in the file.
void ReportCountNotSaved(int16_t PromptCount, DosStatus saveStatus)
{
    WriteBlock(kCountNotSavedLead);
    WriteNumberLine(kSaveByHandBefore, PromptCount, kSaveByHandAfter);
    WriteLine(kEmptyLine);
    WriteErrorCode(saveStatus);
}

}  // namespace

void RunInstall()
{
    int16_t PromptCount = 0;
    int16_t AddedCount = 0;
    DosStatus readStatus = kStatusOk;
    if (ReadPromptCount(PromptCount, readStatus) != kStatusOk) {
        WriteBlock(kPlacementNotice);
        DosExit(0);
    }
    // Going on from a count we could not read would renumber over installed prompts.
    if (readStatus != kStatusOk) {
        WriteBlock(kUnreadableCountLead);
        WriteErrorCode(readStatus);
        WriteBlock(kClosing);
        DosExit(0);
    }

    WriteLine(kEmptyLine);
    WriteNumberLine(kCountLineBefore, PromptCount, kCountLineAfter);

    int16_t countAtStart = PromptCount;
    DosStatus RenameStatus = kStatusOk;
    bool completed = InstallPromptPairs(PromptCount, AddedCount, RenameStatus);
    // The count must match the pairs installed, also when a pair failed; a
    // failed pass that installed nothing leaves the count file as it was.
    DosStatus saveStatus = kStatusOk;
    if (completed || PromptCount != countAtStart)
        saveStatus = WritePromptCount(PromptCount);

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
