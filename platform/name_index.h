// DOS's view of a directory on a host that keeps long names and tells case
// apart (Linux, Windows): names compared without regard to case, one name
// order on every machine, DOS's wild cards, and an index of the current
// directory's names that is read once, through the backend, and kept up to
// date after each of the backend's own changes; the directory search
// (DosFindFirst, DosFindNext) runs over it. Names are bytes (UTF-8 where
// the host has wide names); only ASCII letters are folded.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "dos.h"

// Upper case, as DOS keeps its names; that also gives DOS's name order.
char FoldCase(char c);
bool SameFolded(const char* a, const char* b);
// ASCII letters folded, every other byte by its unsigned value; names
// equal but for case by their bytes.
bool FoldedBefore(const char* a, const char* b);
// "*" stands for any run of characters, "?" for one; letters match in either case.
bool MatchesPattern(const char* pattern, const char* name);

// Each backend's rule for a search pattern: its plain names, with the wild
// cards as well.
bool HostIsPlainPattern(const Text255& pattern);

// Each backend reads the current directory itself: IndexAdd for the name
// of every entry, and the status of the reading. The index asks for it
// whenever it is not loaded; a reading that fails leaves it not loaded.
DosStatus HostReadDirectory();
// A second name equal to one there but for case is not kept: DOS would
// see only one of them.
void IndexAdd(const char* name);
// Forgets every name: the next lookup reads the directory again.
void IndexClear();
// Reads the directory unless that is done.
DosStatus IndexLoad();
// The stored spelling of the name equal to this one but for case, or null.
const char* IndexLookup(const char* name);
// The name under which an entry is stored, for a name given in any case;
// the name itself where there is none or the directory cannot be read.
const char* StoredName(const Text255& name);
// Whether an entry has the name in any case. Where the directory cannot be
// read, no: the host's own refusal of a taken name still holds then.
bool IsTaken(const Text255& name);
// The same where the directory has been read already; no otherwise, and it
// is not read for this.
bool IsKnownTaken(const Text255& name);
// After our own renames, creates and deletes; nothing happens while the
// index is not loaded.
void IndexRecordRename(const char* storedFrom, const char* to);
void IndexRecordCreate(const char* name);
void IndexRecordDelete(const char* storedName);

// A search: the names matching the pattern now, in name order. Later
// changes to the index do not change the snapshot.
size_t IndexSearchStart(const char* pattern);
const char* IndexSearchName(size_t position);

// The passing files (a count save's new count, a record or a lock moved
// aside to be removed): "GLENT", three hexadecimal digits, ".TMP". Each
// backend picks the numbers; DosFinishReplace and DosRemoveLeftovers for
// both hosts live with the index, since their replace is one step and
// their leftovers are these names alone.
Text255 TemporaryName(uint32_t number);
// Each backend's rename of a file that is to be removed under its new
// name: as DosRename, where nothing of the file need last.
DosStatus HostRenameAside(const Text255& from, const Text255& to);
// A passing file's name in any case, also as earlier runs named them
// ("glent-", six hexadecimal digits, ".tmp") and as FAT shows one of those
// whose long name a cut lost ("GLENT-~1.TMP").
bool IsPassingName(const char* name);
// The stored names of the directory's passing files, in name order.
std::vector<std::string> IndexPassingNames();
