#include "passing_file.h"

DosStatus MoveAside(const Text255& name, Text255& aside)
{
    // A name DosCreateUnique made is free of every other file: it is
    // given up again only to be taken by this one.
    DosHandle handle = 0;
    DosStatus status = DosCreateUnique(aside, handle);
    if (status != kStatusOk)
        return status;
    DosClose(handle);
    status = DosDelete(aside);
    if (status == kStatusOk)
        status = DosRename(name, aside);
    return status;
}

DosStatus RemoveRunFile(const Text255& name)
{
    Text255 aside;
    DosStatus status = MoveAside(name, aside);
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
