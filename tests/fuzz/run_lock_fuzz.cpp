// Fuzz target: any bytes as GLENT.LCK, in a collection of two installed
// prompts and two delivered pairs, for a run of DOS on a machine without a
// network name. A lock it reads as one of its own machine is stale and
// goes; a lock of another machine or system is waited for until it has
// not changed for two minutes, as is one it cannot read. Each input runs
// twice: once as that machine, once as a Linux machine whose lock the
// bytes may name with a process that lives, or from a boot that has ended.
// The seed corpus holds locks as each system writes them; from them the
// fuzzer reaches other names, escapes, lengths and broken forms.
#include "../../platform/sim_dos.h"
#include "fuzz_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Collection kCollection = {
        {"VESK.CFG", "2"},
        {"VESK1.ANS", "screen of OLD1"}, {"VESK1.CFG", "config of OLD1"},
        {"VESK2.ANS", "screen of OLD2"}, {"VESK2.CFG", "config of OLD2"},
        {"ALPHA.AN-", "screen of ALPHA"}, {"ALPHA.CF-", "config of ALPHA"},
        {"BRAVO.AN-", "screen of BRAVO"}, {"BRAVO.CF-", "config of BRAVO"},
    };
    RunAndCheck(kCollection, kLockFileName, data, size);
    RunAndCheck(kCollection, kLockFileName, data, size, [] {
        SimSetRunner("Linux", "node-a", "b 1", "7 8");
        SimSetLiveProcesses({"5 6"});
        SimSetEndedBoots({"b 2"});
    });
    return 0;
}
