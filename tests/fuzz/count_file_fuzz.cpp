// Fuzz target: any bytes as the count file, in a collection of three
// installed prompts and three delivered pairs, with the fifth prompt's
// screen name taken. Every count comes up: one that numbers the pairs on,
// one that runs into installed prompts and skips, one whose numbers DOS
// cannot name, one that is not a number.
#include "fuzz_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Collection kCollection = {
        {"VESK1.ANS", "screen of OLD1"},    {"VESK1.CFG", "config of OLD1"}, {"VESK2.ANS", "screen of OLD2"},
        {"VESK2.CFG", "config of OLD2"},    {"VESK3.ANS", "screen of OLD3"}, {"VESK3.CFG", "config of OLD3"},
        {"VESK5.ANS", "screen of STRAY"},   {"ALPHA.AN-", "screen of ALPHA"}, {"ALPHA.CF-", "config of ALPHA"},
        {"BRAVO.AN-", "screen of BRAVO"},   {"BRAVO.CF-", "config of BRAVO"}, {"CHARLIE.AN-", "screen of CHARLIE"},
        {"CHARLIE.CF-", "config of CHARLIE"},
    };
    RunAndCheck(kCollection, kCountFileName, data, size);
    return 0;
}
