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

// Our passing files: GLENT$00.TMP to GLENT$99.TMP, and GLENT$nn.OLD for the
// old file that steps aside for GLENT$nn.TMP.
constexpr uint8_t kPassingNames = 100;
constexpr char kPassingPattern[] = "GLENT$??.*";

// The rest of name after upper, which it begins with in any case of its
// letters; null where it does not.
inline const char* AfterIgnoringCase(const char* name, const char* upper)
{
    for (; *upper != '\0'; ++name, ++upper) {
        char c = *name >= 'a' && *name <= 'z' ? static_cast<char>(*name - 'a' + 'A') : *name;
        if (c != *upper)
            return nullptr;
    }
    return name;
}

// Which of our passing files a name is, in any case, as a search gives it:
// its number, and whether it is the .OLD one; -1 for a name of another's.
inline int PassingNumberOf(const char* name, bool& old)
{
    const char* digits = AfterIgnoringCase(name, "GLENT$");
    if (digits == nullptr || digits[0] < '0' || digits[0] > '9' || digits[1] < '0' || digits[1] > '9')
        return -1;
    const char* extension = digits + 2;
    const char* end = AfterIgnoringCase(extension, ".OLD");
    old = end != nullptr;
    if (end == nullptr)
        end = AfterIgnoringCase(extension, ".TMP");
    if (end == nullptr || *end != '\0')
        return -1;
    return (digits[0] - '0') * 10 + (digits[1] - '0');
}

// The BIOS counts timer ticks since midnight, 18.2 a second, and starts
// again from 0 at midnight: a count that goes back has passed a midnight.
// A tick is taken as 55 ms; the milliseconds wrap, as the caller expects.
constexpr uint32_t kTicksPerDay = 0x1800B0;

struct TickClock {
    uint32_t LastTicks;
    uint32_t DaysOfTicks;
};

inline uint32_t MillisecondsAt(TickClock& clock, uint32_t ticks)
{
    if (ticks < clock.LastTicks)
        clock.DaysOfTicks += kTicksPerDay;
    clock.LastTicks = ticks;
    return (clock.DaysOfTicks + ticks) * 55u;
}
