// The pass that takes the delivered prompt pairs (name.an- with its
// companion name.cf-) into the collection as veskN.ans and veskN.cfg.
#pragma once
#include <stdint.h>
#include "../platform/dos_status.h"
#include "../platform/text.h"

enum PairOutcome : uint8_t { kPairInstalled, kPairSkipped, kPairFailed };

// Installs one found screen file and its companion as prompt PromptNumber.
// A pair is never left split: when the companion cannot be renamed, the
// screen file gets its found name back. RenameStatus is the status that
// decided the outcome.
PairOutcome InstallPair(const Text255& FoundName, int16_t PromptNumber, DosStatus& RenameStatus);

// Installs every delivered pair in the order the directory search gives
// them, advancing both counts for each pair installed. Gives true when the
// pass completed; false when a pair failed, with its RenameStatus, and the
// counts then cover the pairs installed before it.
bool InstallPromptPairs(int16_t& PromptCount, int16_t& AddedCount, DosStatus& RenameStatus);
