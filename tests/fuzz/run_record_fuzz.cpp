// Fuzz target: any bytes as glent.jnl, in a collection left by a run that
// was cut between the two renames of its second pair. The run had the
// count 2 and four pairs: ALPHA is installed as prompt 3, BRAVO's screen
// file is prompt 4 while its companion still has its delivered name, and
// CHARLIE and DELTA were not reached; prompt 6's companion name is taken.
// Each input is run twice: with the count file, and with it gone.
// The record the cut run wrote is in the seed corpus; from it the fuzzer
// reaches records of other counts, other names and broken forms.
#include "fuzz_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Collection kCollection = {
        {"VESK.CFG", "2"},
        {"VESK1.ANS", "screen of OLD1"},       {"VESK1.CFG", "config of OLD1"},
        {"VESK2.ANS", "screen of OLD2"},       {"VESK2.CFG", "config of OLD2"},
        {"VESK3.ANS", "screen of ALPHA"},      {"VESK3.CFG", "config of ALPHA"},
        {"VESK4.ANS", "screen of BRAVO"},      {"BRAVO.CF-", "config of BRAVO"},
        {"CHARLIE.AN-", "screen of CHARLIE"},  {"CHARLIE.CF-", "config of CHARLIE"},
        {"DELTA.AN-", "screen of DELTA"},      {"DELTA.CF-", "config of DELTA"},
        {"VESK6.CFG", "config of STRAY"},
    };
    static const Collection kWithoutCountFile(kCollection.begin() + 1, kCollection.end());
    RunAndCheck(kCollection, kRecordFileName, data, size);
    // The record's count stands also where the count file is missing.
    RunAndCheck(kWithoutCountFile, kRecordFileName, data, size);
    return 0;
}
