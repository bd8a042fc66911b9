// PAINT.EXE, a test tool: PAINT attribute (two hex digits) blanks the text
// screen in that attribute and puts the cursor at the start of its last
// row, where a program's lines scroll the screen as they come.
#include <stdint.h>

#include "../../platform/dos.h"

namespace {

uint8_t TailByte(uint32_t at)
{
    uint32_t value;
    asm volatile("movzbl (%1), %0" : "=r"(value) : "r"(0x80 + at));
    return static_cast<uint8_t>(value);
}

uint8_t HexValue(uint8_t c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); }

}  // namespace

int main()
{
    uint32_t at = 1;
    while (TailByte(at) == ' ')
        ++at;
    uint8_t attribute = static_cast<uint8_t>(HexValue(TailByte(at)) << 4 | HexValue(TailByte(at + 1)));
    uint32_t cell = static_cast<uint32_t>(attribute) << 8 | ' ';
    for (uint32_t offset = 0; offset < 80 * 25 * 2; offset += 2)
        asm volatile("movw $0xb800, %%ax\n\tmovw %%ax, %%fs\n\tmovw %w0, %%fs:(%1)"
                     :
                     : "r"(cell), "r"(offset)
                     : "eax", "memory");
    uint32_t ax = 0x0200;
    uint32_t bx = 0;
    uint32_t dx = 24 << 8;
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                 : "+a"(ax), "+b"(bx), "+d"(dx)
                 :
                 : "ecx", "esi", "edi", "cc", "memory");
    DosExit(0);
}
