// Files of the run's own go under a passing name of their own before they
// are removed or replaced. A network share keeps the name of a removed
// file taken for as long as another session still holds the file open,
// and refuses to replace a file that one holds: a machine whose power went
// holds what it had open until the server gives up on it, hours later
// (SMB's "delete pending"). The next run must still be able to make its
// record and its lock anew under their names, and to save the count. A
// passing name is one of DosCreateUnique's (DosRenameAside), so that what a
// cut leaves under it goes with the next run's leftovers.
#pragma once
#include "../platform/dos.h"

// Removes a file of the run's own: moved aside first, then removed there,
// so that its name is free again at once. Where it cannot be moved aside,
// it is removed under its name. Gives 0 once the name is free.
DosStatus RemoveRunFile(const Text255& name);
