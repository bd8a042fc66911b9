// BREAK.EXE, a test tool: BREAK mode function count program
// runs the program and, just before the count-th INT 21h call of the given
// function (two hex digits) reaches DOS, does what a keyboard break does:
// mode B raises INT 1Bh as the BIOS does on Ctrl-Break, mode C puts a
// Ctrl-C key in the keyboard buffer. Mode K cuts the program off there
// instead, as a reset would: the call never happens, the program ends at
// once (exit code 254) and its open files are never closed. Mode S swaps
// the run's record for another file, as another program could: GLENT.JNL
// becomes WROTE.JNL and PLANT.JNL becomes GLENT.JNL, then the call goes on.
// Modes P and F answer the call in DOS's place, as a disk would that DOSBox
// cannot make: P fails it as on a write-protected disk (INT 24h with code 0,
// which the program's handler fails, then 83), F writes nothing, as DOS's
// write does on a full disk. Mode Q cuts the power there, as a real power
// cut would, on a machine with qemu's isa-debug-exit device at port F4h:
// qemu ends at once, and nothing that DOS holds in its buffers reaches the
// disk. With a count of the form N/W the N-th call goes on, and the power
// goes just after the W-th disk write (INT 13h) from that call on has
// reached the disk: inside that call, or in one after it. Mode M says
// "MARK" on COM1 (through its ports at 3F8h) and lets the call go on, for a
// host that times something from that moment. Ends with the program's exit
// code.
#include <stdint.h>

#include "../../platform/dos.h"
#include "dos_tool.h"

extern "C" {
volatile uint8_t gHookFunction = 0;
volatile uint16_t gHookCountdown = 0;
volatile uint8_t gHookMode = 0;
volatile uint16_t gOldDosVector[2] = {0, 0};  // offset, segment
volatile uint16_t gOldDiskVector[2] = {0, 0};
volatile uint16_t gWritesBeforeCut = 0;
volatile uint8_t gCountingWrites = 0;
__attribute__((used)) char gRecordName[] = "GLENT.JNL";
__attribute__((used)) char gWrittenName[] = "WROTE.JNL";
__attribute__((used)) char gPlantedName[] = "PLANT.JNL";
__attribute__((used)) char gMark[] = "MARK\r\n";

__attribute__((naked)) void DosCallHook()
{
    asm("cmpb %cs:gHookFunction, %ah\n\t"
        "jne 2f\n\t"
        "decw %cs:gHookCountdown\n\t"
        "jnz 2f\n\t"
        "cmpb $'K', %cs:gHookMode\n\t"
        "jne 3f\n\t"
        // A reset closes nothing: the program's open files are dropped from
        // its handle table (all but the five standard ones), so that DOS
        // does not close them when it ends the program. What reaches the
        // disk is what the program itself put there.
        "movb $0x62, %ah\n\t"
        "int $0x21\n\t"
        "movw %bx, %es\n\t"
        "movzwl %es:0x32, %ecx\n\t"
        "les %es:0x34, %di\n\t"
        "movzwl %di, %edi\n\t"
        "addl $5, %edi\n\t"
        "subl $5, %ecx\n\t"
        "movb $0xff, %al\n\t"
        "rep stosb\n\t"
        "movw $0x4cfe, %ax\n\t"
        "int $0x21\n"
        "3:\n\t"
        "cmpb $'S', %cs:gHookMode\n\t"
        "jne 4f\n\t"
        // The names are ours, the current directory the program's.
        "pushal\n\t"
        "pushw %ds\n\t"
        "pushw %es\n\t"
        "pushw %cs\n\t"
        "popw %ds\n\t"
        "pushw %cs\n\t"
        "popw %es\n\t"
        "movw $0x5600, %ax\n\t"
        "movl $gRecordName, %edx\n\t"
        "movl $gWrittenName, %edi\n\t"
        "int $0x21\n\t"
        "movw $0x5600, %ax\n\t"
        "movl $gPlantedName, %edx\n\t"
        "movl $gRecordName, %edi\n\t"
        "int $0x21\n\t"
        "popw %es\n\t"
        "popw %ds\n\t"
        "popal\n\t"
        "jmp 2f\n"
        "4:\n\t"
        "cmpb $'P', %cs:gHookMode\n\t"
        "jne 5f\n\t"
        "movw $0, %di\n\t"
        "int $0x24\n\t"
        "movw $83, %ax\n\t"
        "stc\n\t"
        "jmp 6f\n"
        "5:\n\t"
        "cmpb $'F', %cs:gHookMode\n\t"
        "jne 7f\n\t"
        "xorw %ax, %ax\n\t"
        "clc\n"
        // Back to the program with these flags, not the ones its INT saved.
        "6:\n\t"
        "sti\n\t"
        "lretw $2\n"
        "7:\n\t"
        "cmpb $'Q', %cs:gHookMode\n\t"
        "jne 8f\n\t"
        "cmpw $0, %cs:gWritesBeforeCut\n\t"
        "je PowerOff\n\t"
        "movb $1, %cs:gCountingWrites\n\t"
        "jmp 2f\n"
        "8:\n\t"
        "cmpb $'M', %cs:gHookMode\n\t"
        "jne 9f\n\t"
        "pushw %ax\n\t"
        "pushw %dx\n\t"
        "pushw %si\n\t"
        "movw $gMark, %si\n"
        "10:\n\t"
        "movb %cs:(%si), %ah\n\t"
        "testb %ah, %ah\n\t"
        "jz 11f\n\t"
        "movw $0x3fd, %dx\n"
        "12:\n\t"
        "inb %dx, %al\n\t"
        "testb $0x20, %al\n\t"
        "jz 12b\n\t"
        "movb %ah, %al\n\t"
        "movw $0x3f8, %dx\n\t"
        "outb %al, %dx\n\t"
        "incw %si\n\t"
        "jmp 10b\n"
        "11:\n\t"
        "popw %si\n\t"
        "popw %dx\n\t"
        "popw %ax\n\t"
        "jmp 2f\n"
        "9:\n\t"
        "cmpb $'B', %cs:gHookMode\n\t"
        "jne 1f\n\t"
        "int $0x1b\n\t"
        "jmp 2f\n"
        "1:\n\t"
        "pushw %ax\n\t"
        "pushw %cx\n\t"
        "movw $0x0500, %ax\n\t"
        "movw $0x2E03, %cx\n\t"
        "int $0x16\n\t"
        "popw %cx\n\t"
        "popw %ax\n"
        "2:\n\t"
        "ljmpw *%cs:gOldDosVector");
}

// The BIOS's disk service, once mode Q counts writes: each write (03h, or
// 43h by sector number) is let through, and the power goes once the chosen
// one has reached the disk.
__attribute__((naked)) void DiskCallHook()
{
    asm("cmpb $0, %cs:gCountingWrites\n\t"
        "je 1f\n\t"
        "cmpb $0x03, %ah\n\t"
        "je 2f\n\t"
        "cmpb $0x43, %ah\n\t"
        "jne 1f\n"
        "2:\n\t"
        "decw %cs:gWritesBeforeCut\n\t"
        "jnz 1f\n\t"
        "pushfw\n\t"
        "lcallw *%cs:gOldDiskVector\n\t"
        "jmp PowerOff\n"
        "1:\n\t"
        "ljmpw *%cs:gOldDiskVector");
}

// One write to qemu's debug-exit port ends the machine (qemu exits with
// code 99). Without that device the machine just stops here.
__attribute__((naked)) void PowerOff()
{
    asm("movw $0xf4, %dx\n\t"
        "movb $0x31, %al\n\t"
        "outb %al, %dx\n"
        "1:\n\t"
        "cli\n\t"
        "hlt\n\t"
        "jmp 1b");
}
}

namespace {

uint8_t HexValue(uint8_t c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); }

uint32_t Int21(uint32_t ax, uint32_t bx, uint32_t dx)
{
    asm volatile("pushl %%ebp\n\tint $0x21\n\tpopl %%ebp" : "+a"(ax), "+b"(bx), "+d"(dx) : : "cc", "memory", "ecx", "esi", "edi");
    return ax;
}

// An interrupt vector as offset and segment.
void GetVector(uint8_t number, uint16_t* vector)
{
    uint32_t ax = 0x3500u | number;
    uint32_t offset = 0;
    uint32_t segment = 0;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w2\n\tpopw %%es"
                 : "+a"(ax), "=b"(offset), "=r"(segment) : : "cc", "memory");
    vector[0] = static_cast<uint16_t>(offset);
    vector[1] = static_cast<uint16_t>(segment);
}

void SetVector(uint8_t number, const uint16_t* vector)
{
    uint32_t ax = 0x2500u | number;
    uint32_t dx = vector[0];
    uint32_t ds = vector[1];
    asm volatile("pushw %%ds\n\tmovw %w2, %%ds\n\tint $0x21\n\tpopw %%ds" : "+a"(ax), "+d"(dx) : "r"(ds) : "cc", "memory");
}

}  // namespace

int main()
{
    // "B 56 2 D:\GLENT.EXE": mode, function, count, program.
    char tail[128];
    CopyCommandTail(tail);
    uint8_t at = 0;
    while (tail[at] == ' ')
        ++at;
    gHookMode = static_cast<uint8_t>(tail[at] & ~0x20);
    at += 2;
    gHookFunction = static_cast<uint8_t>(HexValue(static_cast<uint8_t>(tail[at])) << 4 |
                                         HexValue(static_cast<uint8_t>(tail[at + 1])));
    at += 3;
    uint16_t count = 0;
    while (tail[at] >= '0' && tail[at] <= '9')
        count = static_cast<uint16_t>(count * 10 + (tail[at++] - '0'));
    gHookCountdown = count;
    if (tail[at] == '/') {
        uint16_t writes = 0;
        while (tail[++at] >= '0' && tail[at] <= '9')
            writes = static_cast<uint16_t>(writes * 10 + (tail[at] - '0'));
        gWritesBeforeCut = writes;
    }
    ++at;
    const char* program = &tail[at];

    uint16_t segment = OurSegment();
    // Give back all but our own 64 KiB, so that the program has room to load.
    uint32_t es = segment;
    asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tmovw $0x4a00, %%ax\n\tmovw $0x1000, %%bx\n\tint $0x21\n\tpopw %%es"
                 : "=a"(es) : "r"(es) : "ebx", "cc", "memory");

    uint16_t breakVector[2];
    GetVector(0x1B, breakVector);
    GetVector(0x21, const_cast<uint16_t*>(gOldDosVector));
    GetVector(0x13, const_cast<uint16_t*>(gOldDiskVector));
    Int21(0x2521, 0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&DosCallHook)));
    if (gWritesBeforeCut != 0)
        Int21(0x2513, 0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&DiskCallHook)));

    static char emptyTail[2] = {0, '\r'};
    static ExecBlock block;
    block = ExecBlock{0, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(emptyTail)), segment, 0x5C, segment,
                      0x6C, segment};
    Int21(0x4B00, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&block)),
          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(program)));

    SetVector(0x21, const_cast<uint16_t*>(gOldDosVector));
    SetVector(0x13, const_cast<uint16_t*>(gOldDiskVector));
    // A program cut off never put back the break vector it took.
    SetVector(0x1B, breakVector);

    uint32_t exitCode = Int21(0x4D00, 0, 0);
    DosExit(static_cast<uint8_t>(exitCode));
}
