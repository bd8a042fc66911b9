// REPORT.EXE, a test tool for DOS under qemu: REPORT output program [tail]
// runs the program with the tail as its command line and its standard
// output in the file output. It says "RUN" on COM1 as the program starts,
// and when it has ended "EXIT code row column": its exit code and where it
// left the cursor ("NOT STARTED status row column" when DOS could not start
// it). Then it waits for a key, which the host presses once it
// has read the screen, and ends with the program's exit code. It writes
// nothing on the screen itself.
#include <stdint.h>

#include "../../platform/dos.h"
#include "../dos/dos_tool.h"

namespace {

uint8_t PeekByte(uint16_t segment, uint32_t offset)
{
    uint32_t value;
    asm volatile("movw %w1, %%fs\n\tmovzbl %%fs:(%2), %0" : "=r"(value) : "r"(uint32_t{segment}), "r"(offset));
    return static_cast<uint8_t>(value);
}

struct Regs {
    uint32_t Ax, Bx, Cx, Dx;
    bool Carry;
};

Regs Int21(uint32_t ax, uint32_t bx = 0, uint32_t cx = 0, uint32_t dx = 0)
{
    Regs r{ax, bx, cx, dx, false};
    uint8_t carry;
    asm volatile("pushl %%ebp\n\tstc\n\tint $0x21\n\tpopl %%ebp\n\tsetc %[carry]"
                 : "+a"(r.Ax), "+b"(r.Bx), "+c"(r.Cx), "+d"(r.Dx), [carry] "=m"(carry)
                 :
                 : "cc", "memory", "esi", "edi");
    r.Carry = carry != 0;
    return r;
}

// COM1 straight through its ports: DOS's own device would go through the
// handles we redirect.
constexpr uint16_t kSerialData = 0x3F8;
constexpr uint16_t kSerialLineStatus = 0x3FD;

void SerialByte(char byte)
{
    uint8_t status;
    do {
        asm volatile("inb %w1, %b0" : "=a"(status) : "d"(kSerialLineStatus));
    } while ((status & 0x20) == 0);
    asm volatile("outb %b0, %w1" : : "a"(byte), "d"(kSerialData));
}

void SerialText(const char* text)
{
    for (; *text != '\0'; ++text)
        SerialByte(*text);
}

void SerialNumber(uint32_t number)
{
    Text255 digits;
    TextClear(digits);
    TextAppendNumber(digits, static_cast<int32_t>(number));
    SerialText(digits.Chars);
}

void WaitForKey()
{
    uint32_t ax = 0;
    asm volatile("pushl %%ebp\n\tint $0x16\n\tpopl %%ebp"
                 : "+a"(ax)
                 :
                 : "ebx", "ecx", "edx", "esi", "edi", "cc", "memory");
}

}  // namespace

int main()
{
    static char tail[130];
    CopyCommandTail(tail);

    // The output file's name, then the program's, each ended in place.
    uint8_t at = 0;
    while (tail[at] == ' ')
        ++at;
    const char* output = &tail[at];
    while (tail[at] != ' ' && tail[at] != '\0')
        ++at;
    tail[at++] = '\0';
    while (tail[at] == ' ')
        ++at;
    const char* program = &tail[at];
    while (tail[at] != ' ' && tail[at] != '\0')
        ++at;
    // The rest, blank first, is the program's command tail: a count, the text, CR.
    static char childTail[130];
    uint8_t childLength = 0;
    if (tail[at] == ' ') {
        tail[at] = '\0';
        childTail[1 + childLength++] = ' ';
        for (const char* c = &tail[at + 1]; *c != '\0'; ++c)
            childTail[1 + childLength++] = *c;
    }
    childTail[0] = static_cast<char>(childLength);
    childTail[1 + childLength] = '\r';

    uint16_t segment = OurSegment();
    // Give back all but our own 64 KiB, so that the program has room to load.
    uint32_t es = segment;
    asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tmovw $0x4a00, %%ax\n\tmovw $0x1000, %%bx\n\tint $0x21\n\tpopw %%es"
                 : "=a"(es)
                 : "r"(es)
                 : "ebx", "cc", "memory");

    // Standard output goes to the file while the program runs, as the
    // shell's "> output" would send it.
    Regs created = Int21(0x3C00, 0, 0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(output)));
    Regs saved = Int21(0x4500, 1);
    if (!created.Carry && !saved.Carry) {
        Int21(0x4600, created.Ax & 0xFFFF, 1);
        Int21(0x3E00, created.Ax & 0xFFFF);
    }

    static ExecBlock block;
    block = ExecBlock{0, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(childTail)), segment, 0x5C, segment,
                      0x6C, segment};
    SerialText("RUN\r\n");
    Regs exec = Int21(0x4B00, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&block)), 0,
                      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(program)));
    uint8_t exitCode = 0;
    // The output file is closed, whole, before the host hears of the end.
    if (!saved.Carry) {
        Int21(0x4600, saved.Ax & 0xFFFF, 1);
        Int21(0x3E00, saved.Ax & 0xFFFF);
    }
    if (exec.Carry) {
        SerialText("NOT STARTED ");
        SerialNumber(exec.Ax & 0xFFFF);
    } else {
        exitCode = static_cast<uint8_t>(Int21(0x4D00).Ax);
        SerialText("EXIT ");
        SerialNumber(exitCode);
    }
    SerialText(" ");
    SerialNumber(PeekByte(0x40, 0x51));
    SerialText(" ");
    SerialNumber(PeekByte(0x40, 0x50));
    SerialText("\r\n");
    WaitForKey();
    DosExit(exitCode);
}
