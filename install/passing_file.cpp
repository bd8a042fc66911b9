#include "passing_file.h"

DosStatus RemoveRunFile(const Text255& name)
{
    Text255 aside;
    DosStatus status = DosRenameAside(name, aside);
    if (status == kStatusFileNotFound)
        return status;
    if (status != kStatusOk)
        return DosDelete(name);
    // Its name is free: what stays under the passing name (listed for a
    // while on a share, or left by a delete that failed) no run takes for
    // its record or its lock, and the next run removes it.
    DosDelete(aside);
    return kStatusOk;
}
