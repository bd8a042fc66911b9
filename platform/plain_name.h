// What counts as a bare name of an entry in the current directory, by the
// rules of each kind of host. Every backend refuses any other name before it
// reaches the system, so that nothing the installer is given, or finds on
// the disk, can lead outside the directory or to a device.
#pragma once
#include "text.h"

// Linux: not empty, not "." or "..", no "/" and no NUL. Every other byte is
// an ordinary character, the wild cards among them.
bool IsPlainPosixName(const Text255& name);

enum DosNameRule : uint8_t {
    kWindowsName,     // long names
    kDosShortName,    // DOS: also within 8.3 and without blanks or a dot at the end,
                      // which DOS would otherwise cut or drop to reach another name
};
enum WildCards : uint8_t { kNoWildCards, kWildCardsAllowed };

// Windows and DOS: not empty, not "." or "..", no "\", "/" or ":", no
// control byte below 20h, no device name (CON, PRN, AUX, NUL, COM1 to COM9,
// LPT1 to LPT9, in any case and with any extension), and "*" and "?" only
// in a search pattern.
bool IsPlainDosName(const Text255& name, DosNameRule rule, WildCards wildCards);
