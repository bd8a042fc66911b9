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
// screen file gets its found name back. RenameStatus is the status that
// decided the outcome.
PairOutcome InstallPair(const Text255& FoundName, int16_t PromptNumber, DosStatus& RenameStatus);

// Installs every delivered pair in the order the directory search gives
// them, advancing both counts for each pair installed. Gives true when the
// pass completed; false when a pair failed, with its RenameStatus, and the
// counts then cover the pairs installed before it.
bool InstallPromptPairs(int16_t& PromptCount, int16_t& AddedCount, DosStatus& RenameStatus);

enum RecordOutcome : uint8_t { kNothingToRecord, kRecordWritten, kRecordNotWritten };

// Writes the run's record (glent.jnl) before the first rename: PromptCount
// and the delivered screen files in the order the search gives them. With
// no screen file there is no record; one that cannot be written whole is
// not left behind.
RecordOutcome RecordPromptPairs(int16_t PromptCount);

// The pass of InstallPromptPairs over the screen files of the run's record,
// in its order. A record that cannot be read back ends the pass as a pair
// that fails would, with the read's status.
bool InstallRecordedPairs(int16_t& PromptCount, int16_t& AddedCount, DosStatus& RenameStatus);

// Finishes the pass that a cut run recorded, entry by entry, against what
// is on the disk: a pair cut between its renames is completed (or its
// screen file given back), and PromptCount, from the record's count, counts
// the pairs the cut run installed. The replay ends at the first pair the
// cut run had not reached. Gives false, with the status, when the directory
// could not be looked at, the record read, or a screen file given its name
// back; what it did by then a later replay finds done.
bool ReplayRecordedPairs(int16_t& PromptCount, DosStatus& status);
