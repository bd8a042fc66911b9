// The built program killed at chosen calls of a long pass, in the system's
// temporary directory, then run again.
#include "killed_run.h"

namespace {

TEST_F(KilledRun, ARunKilledAnywhereIsFinishedByTheNext)
{
    constexpr int kPairs = 1000;
    // The lock's directory entry and its content are flushed first, then
    // the record's; then come the pass's renames, the count file and the
    // record's removal. (A lock cut before it is written is waited for two
    // minutes; the sweeps over the simulated DOS show that.)
    const Cut cuts[] = {
        {"fsync", 2, "with the lock written, not yet flushed"},
        {"fsync", 3, "with the record just created"},
        {"fsync", 4, "with the record written, not yet flushed"},
        {"renameat2", 1, "before the first rename"},
        {"renameat2", 2, "between the renames of the first pair"},
        {"renameat2", kPairs + 1, "after half of the pairs"},
        {"renameat2", kPairs + 2, "between the renames of a pair half way"},
        {"renameat2", 2 * kPairs, "between the renames of the last pair"},
        {"fsync", 5, "while the new count is written"},
        {"rename", 1, "before the new count takes the count file's name"},
        {"unlink", 1, "before the record is removed"},
    };
    for (const Cut& cut : cuts) {
        PutCollection(kPairs);
        KillAndRunAgain(cut);
    }
}

}  // namespace
