// DOS's view of a directory on a host that keeps long names and tells case
// apart (Linux, Windows): names compared without regard to case, one name
// order on every machine, DOS's wild cards, and an index of the current
// directory's names that the backend fills once and keeps up to date after
// each of its own changes. Names are bytes (UTF-8 where the host has
// wide names); only ASCII letters are folded.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "dos.h"

// Upper case, as DOS keeps its names; that also gives DOS's name order.
char FoldCase(char c);
bool SameFolded(const char* a, const char* b);
// ASCII letters folded, every other byte by its unsigned value; names
// equal but for case by their bytes.
bool FoldedBefore(const char* a, const char* b);
// "*" stands for any run of characters, "?" for one; letters match in either case.
bool MatchesPattern(const char* pattern, const char* name);

// Forgets every name: the next lookup finds the index not loaded.
void IndexClear();
bool IndexLoaded();
// The backend adds each name it reads from the directory, then marks the
// index loaded. A second name equal to one there but for case is not kept:
// DOS would see only one of them.
void IndexAdd(const char* name);
void IndexMarkLoaded();
// The stored spelling of the name equal to this one but for case, or null.
const char* IndexLookup(const char* name);
// The same, or the name itself where the index has none.
const char* IndexStoredName(const char* name);
// After our own renames, creates and deletes; nothing happens while the
// index is not loaded.
void IndexRecordRename(const char* storedFrom, const char* to);
void IndexRecordCreate(const char* name);
void IndexRecordDelete(const char* storedName);

// A search: the names matching the pattern now, in name order. Later
// changes to the index do not change the snapshot.
size_t IndexSearchStart(const char* pattern);
const char* IndexSearchName(size_t position);
// DosFindFirst and DosFindNext over such a search, once the backend has
// loaded the index.
DosStatus IndexFindFirst(const char* pattern, DosSearch& search);
DosStatus IndexFindNext(DosSearch& search);
