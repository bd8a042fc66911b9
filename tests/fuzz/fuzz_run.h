// A whole run of the program over the simulated DOS, on a small collection
// with one file made of the fuzzer's bytes, and the checks of everything a
// user would notice after it. A check that fails describes the run on
// standard error and aborts: that is what a fuzzer counts as a finding.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

struct CollectionFile {
    std::string Name;  // DOS's form, as SimDirectory gives it
    std::string Content;
};

// Every content in a collection is different, so that each file can be
// followed wherever the run moves it.
using Collection = std::vector<CollectionFile>;

extern const char kCountFileName[];   // VESK.CFG
extern const char kRecordFileName[];  // GLENT.JNL
extern const char kLockFileName[];    // GLENT.LCK

// Sets up collection, with the input bytes as the file inputName, in an
// empty simulated DOS; runs the program to its exit and checks that
//  - it exits with 0;
//  - no entry has a name that leads outside the directory or to a device,
//    and no name is new but the numbered prompt names, the passing files of
//    a count save and the delivered screen names the input holds;
//  - every file of the collection is there afterwards, once, and nothing
//    else is there;
//  - the count file holds what it held or a count as the program writes it,
//    and is made only from a record's count;
//  - a glent.jnl left afterwards is the one the run was given;
//  - a GLENT.LCK left afterwards is the one the run was given;
//  - the screen is one of the program's endings, in printable ASCII alone,
//    a summary's numbers agree with the count file, and a run refused for
//    bytes that are not as the program writes them, or one that waited for
//    another's lock and gave up, has changed nothing.
// setUp, where given, sets up the simulated DOS further before the run.
void RunAndCheck(const Collection& collection, const char* inputName, const uint8_t* data, size_t size,
                 const std::function<void()>& setUp = nullptr);
