// The whole program: reads the count, installs the delivered pairs, stores
// the new count and says what happened. Every path ends in DosExit.
#pragma once

[[noreturn]] void RunInstall();
