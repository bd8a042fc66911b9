// SCREEN.EXE, a test tool: writes what the text screen shows to SCREEN.TXT
// in the current directory: "CURSOR row column", the 25 rows of text
// (trailing blanks dropped), then each row's attributes in hex.
#include <stdint.h>

#include "../../platform/dos.h"

namespace {

// Reads through fs, so ds and the program's own data stay reachable; fs keeps the segment
// afterwards.
uint8_t PeekByte(uint16_t segment, uint32_t offset)
{
    uint32_t value;
    asm volatile("movw %w1, %%fs\n\tmovzbl %%fs:(%2), %0" : "=r"(value) : "r"(uint32_t{segment}), "r"(offset));
    return static_cast<uint8_t>(value);
}

constexpr uint16_t kColumns = 80;
constexpr uint16_t kRows = 25;
char gDump[12 + kRows * (kColumns + 2) + kRows * (kColumns * 2 + 2)];
uint16_t gLength = 0;

void Add(char c) { gDump[gLength++] = c; }

// Takes 0 to 99, without a leading zero: 7 gives "7", 24 gives "24". From 100 on the tens would no
// longer be a digit.
void AddNumber(uint8_t number)
{
    if (number >= 10)
        Add(static_cast<char>('0' + number / 10));
    Add(static_cast<char>('0' + number % 10));
}

void AddHex(uint8_t value)
{
    const char digits[] = "0123456789ABCDEF";
    Add(digits[value >> 4]);
    Add(digits[value & 15]);
}

}  // namespace

int main()
{
    const char cursor[] = "CURSOR ";
    for (const char* c = cursor; *c != '\0'; ++c)
        Add(*c);
    // The BIOS data area keeps the cursor of page 0 as column at 50h and row at 51h, both counted
    // from 0.
    AddNumber(PeekByte(0x40, 0x51));
    Add(' ');
    AddNumber(PeekByte(0x40, 0x50));
    Add('\r');
    Add('\n');
    for (uint16_t row = 0; row < kRows; ++row) {
        uint16_t end = kColumns;
        // A cell is two bytes, character first, attribute second. A row of blanks ends at 0 and
        // leaves just CR LF.
        while (end > 0 && PeekByte(0xB800, (row * kColumns + end - 1) * 2u) == ' ')
            --end;
        for (uint16_t column = 0; column < end; ++column)
            Add(static_cast<char>(PeekByte(0xB800, (row * kColumns + column) * 2u)));
        Add('\r');
        Add('\n');
    }
    // Attributes aren't trimmed, since a blank cell has a colour too: each row gives 160 digits.
    for (uint16_t row = 0; row < kRows; ++row) {
        for (uint16_t column = 0; column < kColumns; ++column)
            AddHex(PeekByte(0xB800, (row * kColumns + column) * 2u + 1));
        Add('\r');
        Add('\n');
    }
    Text255 name;
    DosHandle handle = 0;
    // SCREEN.TXT appears only by the rename, after the content is written and closed.
    if (DosCreateUnique(name, handle) == kStatusOk) {
        DosWrite(handle, gDump, gLength);
        DosClose(handle);
        DosRename(name, TextOf("SCREEN.TXT"));
    }
    DosExit(0);
}
