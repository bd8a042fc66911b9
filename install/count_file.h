// The count file vesk.cfg: the number of installed prompts as decimal text.
#pragma once
#include <stdint.h>
#include "../platform/dos_status.h"

// Where saving the count takes more than one step (DOS), a save that was
// cut short is finished or undone first, so that the count file is there.
void FinishInterruptedCountSave();

// Gives the status of opening the count file; only when it is 0 are
// PromptCount and ReadStatus set. ReadStatus is 0 when a count was read
// (a file with no number in it is the count 0), kStatusInvalidNumber for a
// malformed number, or the status of a failed read or close.
DosStatus ReadPromptCount(int16_t& PromptCount, DosStatus& ReadStatus);

// Whether WritePromptCount could replace the count file: 0 when it could
// (also where there is none), kStatusAccessDenied when it is read-only.
DosStatus CheckPromptCountWritable();

// Replaces the count file with the decimal text of PromptCount. On any
// failure the old count file is left as it was; the status says why.
// Where the run's record stands for the count until it is saved
// (recordStands), a count file that a share refuses to replace because
// someone holds it open steps aside for a moment, and a cut then leaves no
// count file: the record's replay saves the count anew.
DosStatus WritePromptCount(int16_t PromptCount, bool recordStands = false);
