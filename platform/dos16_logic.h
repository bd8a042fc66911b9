// The decisions of the DOS backend that need no interrupt, kept apart so
// that they can be tested on any host.
#pragma once
#include <stdint.h>

#include "dos_status.h"

// The status of one DOS call from the carry flag and AX it left, and from
// what our critical-error handler saw during it: a hardware error is 150
// plus its critical-error code, whatever DOS made of the failed call.
inline DosStatus StatusOfDosCall(bool carry, uint16_t ax, bool criticalError, uint16_t criticalCode)
{
    if (!carry)
        return kStatusOk;
    if (criticalError)
        return static_cast<DosStatus>(kStatusCriticalBase + (criticalCode & 0xFF));
    return static_cast<DosStatus>(ax);
}

// A key from INT 16h that means a break: Ctrl-C (03h in the low byte) or
// the 0000h the BIOS puts in the buffer on Ctrl-Break.
inline bool IsBreakKey(uint16_t key) { return (key & 0xFF) == 0x03 || key == 0; }

// The BIOS text modes the screen driver writes in: 0 to 3 (colour) and 7 (mono).
inline bool IsTextMode(uint8_t mode) { return mode <= 3 || mode == 7; }
