// WAITFOR.EXE, a test tool: WAITFOR name waits until a file of that name in
// the current directory opens, as one the host makes while DOSBox runs
// does, for at most 30 seconds. Exit code 0 when it opened, 1 when not.
#include <stdint.h>

#include "../../platform/dos.h"

namespace {

// The PSP's command tail, at 80h of our own segment.
uint8_t TailByte(uint32_t at)
{
    uint32_t value;
    asm volatile("movzbl (%1), %0" : "=r"(value) : "r"(0x80 + at));
    return static_cast<uint8_t>(value);
}

}  // namespace

int main()
{
    Text255 name;
    TextClear(name);
    uint8_t length = TailByte(0);
    for (uint8_t i = 0; i < length; ++i) {
        char c = static_cast<char>(TailByte(1u + i));
        if (c != ' ')
            TextAppendBytes(name, &c, 1);
    }
    uint32_t start = DosClockMilliseconds();
    for (;;) {
        DosHandle handle = 0;
        if (DosOpenRead(name, handle) == kStatusOk) {
            DosClose(handle);
            DosExit(0);
        }
        if (DosClockMilliseconds() - start > 30000)
            DosExit(1);
        DosPause(50);
    }
}
