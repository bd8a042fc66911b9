// The screen blocks the program writes, line by line, as the tests expect them.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>

using ScreenLines = std::vector<std::string>;

// Tests compare screens string by string, so the 21 leading spaces count: with the 18 characters
// of text the line is 39 wide.
inline const std::string kSignatureLine = std::string(21, ' ') + "Tovrand - Durnovex";

// Keeps the order of the blocks and puts nothing between them: a gap on the screen has to be an
// empty line of a block itself. Joined({CountBlock(0), SummaryBlock(3)}) gives 2 + 7 = 9 lines,
// and an empty block adds none.
inline ScreenLines Joined(std::initializer_list<ScreenLines> blocks)
{
    ScreenLines all;
    for (const ScreenLines& block : blocks)
        all.insert(all.end(), block.begin(), block.end());
    return all;
}

inline ScreenLines CountBlock(int count)
{
    return {"", "You currently have " + std::to_string(count) + " prompts installed."};
}

// Takes what this one run added, not the total. A run that finds nothing left to install still
// shows the block, with 0.
inline ScreenLines SummaryBlock(int added)
{
    // The gaps inside are lines of one space while the first line is empty; an exact comparison
    // tells the two apart.
    return {"",
            std::to_string(added) + " prompts have been added to your collection.",
            " ",
            "Remember that you can get new prompts FIRST on any of Durnovex's",
            "support boards or areas.  Thanks for using VESKORAMA.",
            " ",
            kSignatureLine};
}

// A block that ends the run: its lead, the error code and the closing.
inline ScreenLines EndingWith(ScreenLines lead, int status)
{
    // Adds four lines and no gap before the code, so a lead that wants one ends in an empty line
    // of its own.
    return Joined({lead, {"Error code #" + std::to_string(status), "", "Thank you,", kSignatureLine}});
}

inline ScreenLines FailureBlock(int status)
{
    // Unlike the other leads given to EndingWith, this one has no empty line at its start.
    return EndingWith({"We are sorry to report that there was a problem with installing your",
                       "prompts.  Please re-unpack the original file which contained the new",
                       "problems and try again.  If problems persist, please leave e-mail to",
                       "Tovrand of Durnovex stating the problem.",
                       ""},
                      status);
}

inline ScreenLines PlacementNotice()
{
    return {"",
            "Please place all of the prompts you wish to add and this",
            "GLENT.EXE program in the directory which contains VESKORAMA.",
            " ",
            "Thank you,",
            kSignatureLine};
}

inline ScreenLines UnreadableCount(int status)
{
    return EndingWith({"",
                       "The prompt count in vesk.cfg could not be read.  Please correct it so",
                       "that it holds only the number of prompts installed, and try again.",
                       ""},
                      status);
}

// Takes no status, as the code shown in this case is fixed.
inline ScreenLines ReadOnlyCount()
{
    return EndingWith({"",
                       "The prompt count in vesk.cfg cannot be changed: it is read-only.  Please make",
                       "it writable, and try again.",
                       ""},
                      5);
}

inline ScreenLines RecordNotWritten(int status)
{
    return EndingWith({"",
                       "The record of this run could not be written in glent.jnl, so no prompt has",
                       "been added.  Please make sure that the disk has room and that this directory",
                       "may be written to, and try again.",
                       ""},
                      status);
}

// Two entries over one file's data, left by a cut on FAT and not repaired.
inline ScreenLines DiskNeedsRepair()
{
    return {"",
            "Two files in this directory hold the same data on the disk: it was not",
            "repaired after its power was cut.  Please have the system check and repair",
            "the disk (fsck), and run GLENT again; nothing has been changed.",
            "",
            "Thank you,",
            kSignatureLine};
}

// The record's name is taken although no record is there: a share keeps a
// removed file's name for a machine that lost its power.
inline ScreenLines RecordNameTaken()
{
    // The first two lines are the same as in RecordNotWritten; the blocks part only at the third,
    // so a test must compare beyond those to tell the cases apart.
    return EndingWith({"",
                       "The record of this run could not be written in glent.jnl, so no prompt has",
                       "been added: the name glent.jnl is still taken.  A network share keeps the",
                       "name of a removed file while a machine that lost its power still holds it",
                       "open.  Please try again once the share has let it go.",
                       ""},
                      80);
}

inline ScreenLines UnreadableRecord(int status)
{
    return EndingWith({"",
                       "The record of an interrupted run in glent.jnl could not be read.  Please",
                       "check your prompts, remove glent.jnl, and try again.",
                       ""},
                      status);
}

// The count is the full number that vesk.cfg should hold, not the number just added. The block
// stops at the error code, without thanks or signature, and so is not built with EndingWith.
inline ScreenLines CountNotSaved(int count, int status)
{
    return {"",
            "The new prompt count could not be saved in vesk.cfg.  Please put the",
            "number " + std::to_string(count) + " in vesk.cfg by hand, so that your prompts are shown.",
            "",
            "Error code #" + std::to_string(status)};
}

// While another run holds the collection, and when its lock has not changed for two minutes.
inline ScreenLines WaitingFor(const std::string& holder)
{
    // The holder comes with its system, as in "machine-b (Linux)". Waited() knows a run that had
    // to wait by "Waiting for " at the start of its first line, so no empty line may come before
    // it.
    return {"Waiting for GLENT on " + holder + ", which is adding prompts here."};
}

// Follows WaitingFor with the same holder on the screen of a run that gives up, eight lines in
// all.
inline ScreenLines GaveUpOn(const std::string& holder)
{
    return {"",
            "This collection is held by GLENT on " + holder + ",",
            "which has shown no progress for two minutes.  If no GLENT is running",
            "there, please remove GLENT.LCK from this directory and try again.",
            "",
            "Thank you,",
            kSignatureLine};
}

// Stands in for WaitingFor when the lock yields no holder, for example when it is empty, cut
// short, a directory or a link. It keeps the same opening words, so Waited() counts it too.
inline ScreenLines WaitingForUnreadableLock() { return {"Waiting for this collection: GLENT.LCK here cannot be read."}; }

inline ScreenLines GaveUpOnUnreadableLock()
{
    return {"",
            "GLENT.LCK in this directory could not be read for two minutes.  If no",
            "GLENT is running on a machine that uses this directory, please remove",
            "GLENT.LCK and try again.",
            "",
            "Thank you,",
            kSignatureLine};
}

