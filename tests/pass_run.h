// One installation pass from a given count, with all that it gives back.
#pragma once
#include <stdint.h>

#include "../install/prompt_pairs.h"
#include "../install/run_record.h"

struct PassResult {
    bool Completed;
    int16_t PromptCount;
    int16_t AddedCount;
    DosStatus RenameStatus;
};

inline PassResult RunPass(int16_t startCount)
{
    PassResult result{false, startCount, 0, 0};
    bool recorded = false;
    result.Completed =
        InstallPromptPairs(result.PromptCount, result.AddedCount, result.RenameStatus, recorded) == kPassCompleted;
    // The run removes the record once the count is saved.
    if (recorded)
        RemoveRunRecord();
    return result;
}
