// What the DOS test tools that start a program (BREAK.EXE, REPORT.EXE)
// share: DOS's parameter block for function 4Bh, the tool's own segment,
// and its command tail.
#pragma once
#include <stdint.h>

struct ExecBlock {
    uint16_t Environment;
    uint16_t TailOffset, TailSegment;
    uint16_t Fcb1Offset, Fcb1Segment;
    uint16_t Fcb2Offset, Fcb2Segment;
} __attribute__((packed));

inline uint16_t OurSegment()
{
    uint32_t segment;
    asm("movl $0, %0\n\tmovw %%cs, %w0" : "=r"(segment));
    return static_cast<uint16_t>(segment);
}

// The PSP's command tail, at 80h of our own segment.
inline uint8_t TailByte(uint32_t at)
{
    uint32_t value;
    asm volatile("movzbl (%1), %0" : "=r"(value) : "r"(0x80 + at));
    return static_cast<uint8_t>(value);
}

// The command tail as a string ended by a NUL; tail holds at least 128 bytes.
inline void CopyCommandTail(char* tail)
{
    uint8_t length = TailByte(0);
    for (uint8_t i = 0; i < length; ++i)
        tail[i] = static_cast<char>(TailByte(1u + i));
    tail[length] = '\0';
}
