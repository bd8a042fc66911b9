// The lock of a collection, GLENT.LCK: a run holds it from before it reads
// the count until its end, so that runs on other machines that share the
// folder, and runs of other systems, take turns with it. Plain text,
// written whole and put on the disk before the run goes on:
//
//   GLENT lock of a collection in use
//   system Linux
//   machine node-a
//   instance 0b6a4c2e-7d9c-4a77-9d42-2b4e3d2b1f10 4026531836
//   process 1234 5678
//   progress 0000000003
//   end
//
// The values are the runner's (DosIdentifyRunner): printable ASCII as it
// is, "%" and every other byte as "%" and two upper-case hexadecimal
// digits. While it works the holder rewrites the progress line, at the
// same length, every few seconds; only a lock that ends in its closing
// line has been written whole. A lock is read as strictly as it is written.
#pragma once
#include <stdint.h>

#include "../platform/dos.h"

// The holder's progress is rewritten once this much of its clock has
// passed since the last time; the waiting runs look again after the
// pause, and give up once the lock has not changed for as long as the
// last (by their own clock: a share stamps times with either machine's).
constexpr uint32_t kLockRefreshMilliseconds = 1000;
constexpr uint16_t kLockRetryMilliseconds = 500;
constexpr uint32_t kLockGiveUpMilliseconds = 120000;
// A lock of this installation from a boot that has ended is stale once it
// has stayed as it is for this long: a holder that lives rewrites it every
// second, and so tells apart another machine made from the same disk image.
constexpr uint32_t kLockEndedBootMilliseconds = 10000;
// A new lock is being written within moments, though a share may show it
// empty for a second or more: one that cannot be read is told of only
// once it has stayed so for this long.
constexpr uint32_t kLockBeingWrittenMilliseconds = 3000;

enum LockLook : uint8_t { kLockGone, kLockRead, kLockUnreadable };

// A run waiting for the collection: what it last found, and what it last
// told the user.
struct LockWait {
    DosRunner Self;
    LockLook Look;
    DosRunner Holder;  // where Look is kLockRead
    uint32_t Fingerprint;
    uint32_t ChangedAt;
    bool Found;
    bool Unreadable;
    uint32_t UnreadableSince;
    bool Told;
    LockLook ToldLook;
    DosRunner ToldHolder;
};

enum LockTry : uint8_t {
    kLockOurs,        // the run has the collection, or goes on without a lock it cannot make
    kLockWaitGoesOn,  // another run has it: pause, then try again
    kLockNewHolder,   // the same, with a holder the user has not been told of yet
    kLockGivenUp,     // the lock has not changed for kLockGiveUpMilliseconds
};

void StartLockWait(LockWait& wait);
// One try for the collection. A lock of this system on this machine whose
// process no longer lives is stale, and so is one of a boot of this machine
// that has ended once it has stayed unchanged for
// kLockEndedBootMilliseconds: that very file is removed and the try goes
// on. A lock of another machine or system is never removed.
LockTry TryRunLock(LockWait& wait);
// Between the steps of the run's work: the holder's progress line,
// rewritten once kLockRefreshMilliseconds have passed.
void KeepRunLock();
// At the run's end, once everything else is done: the lock goes, under a
// passing name first (passing_file.h). A break's end leaves that to the
// backend's exit, which removes it by its name.
void ReleaseRunLock();

// A value as the lock holds it, safe to show: printable ASCII alone, and
// no more than longest characters of it, "..." in place of the rest.
void AppendLockValue(Text255& line, const Text255& value, uint16_t longest);
