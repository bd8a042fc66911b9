// The pass that takes the delivered prompt pairs (name.an- with its
// companion name.cf-) into the collection as veskN.ans and veskN.cfg, and
// the replay that finishes the pass of a run that was cut short.
#pragma once
#include <stdint.h>
#include "../platform/dos_status.h"
#include "../platform/text.h"

// kPairSplit: the pair failed, and its screen file could not get its found
// name back either.
enum PairOutcome : uint8_t { kPairInstalled, kPairSkipped, kPairFailed, kPairSplit };

// Installs one found screen file and its companion as prompt PromptNumber.
// A pair is not left split: when the companion cannot be renamed, the
// screen file gets its found name back. A prompt number the host cannot
// name as it is (DOS would cut it to 8.3) fails the pair with
// kStatusAccessDenied before anything is renamed. RenameStatus is the
// status that decided the outcome.
PairOutcome InstallPair(const Text255& FoundName, int16_t PromptNumber, DosStatus& RenameStatus);

// Whether the directory holds a screen file to install, as far as a search
// can tell; a search that fails counts as yes, for the pass to report.
bool AnyPairDelivered();

enum PassEnd : uint8_t { kPassCompleted, kPassFailed, kPassNotRecorded };

// Installs every delivered pair, advancing both counts for each pair
// installed. First the screen files the search finds are recorded, in its
// order, in the run's record (glent.jnl), so that a run cut short can be
// finished by the next; then they are taken from the record. Gives
// kPassNotRecorded, with nothing renamed, when the record could not be
// written whole; kPassFailed when a pair failed, the record could not be
// read back or the search failed. The status of the failure is in
// RenameStatus; the counts cover the pairs installed before it. Recorded
// tells whether the record is left for the caller to remove once the count
// is saved.
PassEnd InstallPromptPairs(int16_t& PromptCount, int16_t& AddedCount, DosStatus& RenameStatus, bool& Recorded);

// Finishes the pass that a cut run recorded, entry by entry, against what
// is on the disk: a pair cut between its renames is completed (or its
// screen file given back), a rename cut between its link and its unlink
// is completed, and PromptCount, from the record's count, counts the pairs
// the cut run installed. The replay ends at the first pair the cut run had
// not reached. Gives false, with the status, when the directory could not
// be looked at, the record read, or a screen file given its name back;
// what it did by then a later replay finds done.
bool ReplayRecordedPairs(int16_t& PromptCount, DosStatus& status);
