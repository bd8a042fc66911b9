// The DOS program's backend: DOS's file services through INT 21h, and a
// text screen driver that writes straight into video memory, as the
// original program's screen unit did. Built with g++ -m16 (a 386 or later),
// tiny model: CS = DS = ES = SS throughout.
#include <stddef.h>
#include <stdint.h>

#include "dos.h"
#include "dos16_logic.h"
#include "plain_name.h"

// What g++ may call even in freestanding code.
extern "C" {
void* memset(void* destination, int value, size_t size)
{
    uint8_t* bytes = static_cast<uint8_t*>(destination);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(value);
    return destination;
}
void* memcpy(void* destination, const void* source, size_t size)
{
    uint8_t* to = static_cast<uint8_t*>(destination);
    const uint8_t* from = static_cast<const uint8_t*>(source);
    for (size_t i = 0; i < size; ++i)
        to[i] = from[i];
    return destination;
}
void* memmove(void* destination, const void* source, size_t size)
{
    uint8_t* to = static_cast<uint8_t*>(destination);
    const uint8_t* from = static_cast<const uint8_t*>(source);
    if (to < from)
        return memcpy(destination, source, size);
    while (size-- > 0)
        to[size] = from[size];
    return destination;
}
int memcmp(const void* a, const void* b, size_t size)
{
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
    for (size_t i = 0; i < size; ++i) {
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}

// Set by our interrupt handlers, which find them through CS.
volatile uint8_t gBreakSeen = 0;
volatile uint8_t gCriticalSeen = 0;
volatile uint16_t gCriticalCode = 0;

// Ctrl-Break (INT 1Bh, from the BIOS) and ^C (INT 23h, from DOS) only
// raise the flag; the console acts on it at its next line.
__attribute__((naked)) void BreakInterrupt()
{
    asm("movb $1, %cs:gBreakSeen\n\t"
        "iretw");
}

// A hardware error is never put to the user: the call fails (AL = 3) and
// its status becomes 150 plus the critical-error code DOS left in DI.
__attribute__((naked)) void CriticalErrorInterrupt()
{
    asm("movw %di, %cs:gCriticalCode\n\t"
        "movb $1, %cs:gCriticalSeen\n\t"
        "movb $3, %al\n\t"
        "iretw");
}

extern char __bss_start[];
extern char __bss_end[];
int main();
void DosStartUp();
}

// The program's entry, straight from DOS. The compiled code needs a 386,
// so an older processor is told so first, in 8086 instructions only: an
// 8086 sets FLAGS bits 12 to 15 for good, a 286 in real mode clears them.
// Then clear the direction flag, make ESP's upper half zero (the compiled
// code addresses the stack through it), and on to C++.
asm(".section .text.start, \"ax\", @progbits\n"
    ".globl _start\n"
    "_start:\n\t"
    "pushfw\n\t"
    "popw %cx\n\t"
    "movw %cx, %ax\n\t"
    "andw $0x0fff, %ax\n\t"
    "pushw %ax\n\t"
    "popfw\n\t"
    "pushfw\n\t"
    "popw %ax\n\t"
    "andw $0xf000, %ax\n\t"
    "cmpw $0xf000, %ax\n\t"
    "je 1f\n\t"
    "movw %cx, %ax\n\t"
    "orw $0xf000, %ax\n\t"
    "pushw %ax\n\t"
    "popfw\n\t"
    "pushfw\n\t"
    "popw %ax\n\t"
    "testw $0xf000, %ax\n\t"
    "jz 1f\n\t"
    "pushw %cx\n\t"
    "popfw\n\t"
    "cld\n\t"
    "movzwl %sp, %esp\n\t"
    "calll DosStartUp\n\t"
    "calll main\n\t"
    "movb $0x4c, %ah\n\t"
    "int $0x21\n"
    "1:\n\t"
    "movw $glent_needs_386, %dx\n\t"
    "movb $0x09, %ah\n\t"
    "int $0x21\n\t"
    "movw $0x4c01, %ax\n\t"
    "int $0x21\n"
    ".section .rodata\n"
    "glent_needs_386: .ascii \"This program needs a 386 or later.\\r\\n$\"\n"
    ".text\n");

namespace {

struct Regs {
    uint32_t Ax, Bx, Cx, Dx, Si, Di;
    bool Carry;
};

uint32_t Offset(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

// Every DOS service goes through here. Carry starts set, so that a service
// that leaves it alone reads as failed.
Regs DosCall(Regs in)
{
    uint8_t carry;
    gCriticalSeen = 0;
    asm volatile("pushl %%ebp\n\t"
                 "stc\n\t"
                 "int $0x21\n\t"
                 "popl %%ebp\n\t"
                 "setc %[carry]"
                 : "+a"(in.Ax), "+b"(in.Bx), "+c"(in.Cx), "+d"(in.Dx), "+S"(in.Si), "+D"(in.Di), [carry] "=m"(carry)
                 :
                 : "cc", "memory");
    in.Carry = carry != 0;
    return in;
}

DosStatus StatusOf(const Regs& out)
{
    return StatusOfDosCall(out.Carry, static_cast<uint16_t>(out.Ax), gCriticalSeen != 0, gCriticalCode);
}

// The BIOS's video service takes and gives AX, BX, CX and DX; some BIOSes
// do not keep BP, SI or DI.
Regs VideoCall(uint32_t ax, uint32_t bx = 0, uint32_t cx = 0, uint32_t dx = 0)
{
    Regs in{ax, bx, cx, dx, 0, 0, false};
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                 : "+a"(in.Ax), "+b"(in.Bx), "+c"(in.Cx), "+d"(in.Dx), "+S"(in.Si), "+D"(in.Di)
                 :
                 : "cc", "memory");
    return in;
}

// INT 16h says "no key" through the zero flag, given back as Carry.
Regs KeyboardCall(uint32_t ax)
{
    Regs in{ax, 0, 0, 0, 0, 0, false};
    uint8_t zero;
    asm volatile("pushl %%ebp\n\tint $0x16\n\tpopl %%ebp\n\tsetz %[zero]"
                 : "+a"(in.Ax), "+b"(in.Bx), "+c"(in.Cx), "+d"(in.Dx), "+S"(in.Si), "+D"(in.Di), [zero] "=m"(zero)
                 :
                 : "cc", "memory");
    in.Carry = zero != 0;
    return in;
}

Regs Call(uint16_t ax, uint32_t bx = 0, uint32_t cx = 0, uint32_t dx = 0, uint32_t di = 0)
{
    return DosCall(Regs{ax, bx, cx, dx, 0, di, true});
}

// Far memory (video memory, BIOS data) through FS, which compiled code never uses.
uint8_t PeekByte(uint16_t segment, uint32_t offset)
{
    uint32_t value;
    asm volatile("movw %w1, %%fs\n\tmovzbl %%fs:(%2), %0" : "=r"(value) : "r"(uint32_t{segment}), "r"(offset));
    return static_cast<uint8_t>(value);
}

uint16_t PeekWord(uint16_t segment, uint32_t offset)
{
    return static_cast<uint16_t>(PeekByte(segment, offset) | PeekByte(segment, offset + 1) << 8);
}

void PokeWord(uint16_t segment, uint32_t offset, uint16_t value)
{
    asm volatile("movw %w0, %%fs\n\tmovw %w1, %%fs:(%2)"
                 :
                 : "r"(uint32_t{segment}), "r"(uint32_t{value}), "r"(offset)
                 : "memory");
}

constexpr uint16_t kBiosData = 0x40;

// --- The vectors we take over, put back before any exit. ---

struct SavedVector {
    uint8_t Number;
    uint16_t Segment;
    uint16_t Offset;
};
SavedVector gSavedVectors[3] = {{0x1B, 0, 0}, {0x23, 0, 0}, {0x24, 0, 0}};
bool gVectorsTaken = false;
uint8_t gBreakCheckingAtStart = 0;

void TakeVector(SavedVector& saved, void (*handler)())
{
    uint32_t ax = 0x3500u | saved.Number;
    uint32_t bx = 0;
    uint32_t es = 0;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w2\n\tpopw %%es"
                 : "+a"(ax), "=b"(bx), "=r"(es)
                 :
                 : "cc", "memory");
    saved.Segment = static_cast<uint16_t>(es);
    saved.Offset = static_cast<uint16_t>(bx);
    Call(static_cast<uint16_t>(0x2500u | saved.Number), 0, 0, Offset(reinterpret_cast<void*>(handler)));
}

void PutVectorsBack()
{
    if (!gVectorsTaken)
        return;
    for (const SavedVector& saved : gSavedVectors) {
        uint32_t ax = 0x2500u | saved.Number;
        uint32_t dx = saved.Offset;
        uint32_t ds = saved.Segment;
        asm volatile("pushw %%ds\n\tmovw %w2, %%ds\n\tint $0x21\n\tpopw %%ds"
                     : "+a"(ax), "+d"(dx)
                     : "r"(ds)
                     : "cc", "memory");
    }
    // DOS's own check for ^C during every call, as the user had it.
    Call(0x3301, 0, 0, gBreakCheckingAtStart);
    gVectorsTaken = false;
}

// --- The text screen. ---

struct Screen {
    uint16_t Segment;
    uint16_t PageOffset;
    uint8_t Page;
    uint8_t Rows;
    uint8_t Columns;
    uint8_t Row;
    uint8_t Column;
    uint8_t Attribute;
};
Screen gScreen;

void StartScreen()
{
    Regs mode = VideoCall(0x0F00);
    uint8_t current = mode.Ax & 0x7F;
    if (!IsTextMode(current)) {
        VideoCall(0x0003);
        mode = VideoCall(0x0F00);
        current = mode.Ax & 0x7F;
    }
    gScreen.Segment = current == 7 ? 0xB000 : 0xB800;
    gScreen.Columns = static_cast<uint8_t>(mode.Ax >> 8);
    gScreen.Page = static_cast<uint8_t>(mode.Bx >> 8);
    uint8_t lastRow = PeekByte(kBiosData, 0x84);
    gScreen.Rows = static_cast<uint8_t>(lastRow == 0 ? 25 : lastRow + 1);
    gScreen.PageOffset = PeekWord(kBiosData, 0x4E);
    Regs cursor = VideoCall(0x0300, uint32_t{gScreen.Page} << 8);
    gScreen.Row = static_cast<uint8_t>(cursor.Dx >> 8);
    gScreen.Column = static_cast<uint8_t>(cursor.Dx);
    Regs cell = VideoCall(0x0800, uint32_t{gScreen.Page} << 8);
    gScreen.Attribute = static_cast<uint8_t>((cell.Ax >> 8) & 0x7F);
}

void LineFeed()
{
    if (gScreen.Row + 1 < gScreen.Rows) {
        ++gScreen.Row;
        return;
    }
    // Scrolled by hand: the BIOS teletype would give the new line its own attribute.
    uint32_t corner = static_cast<uint32_t>(gScreen.Rows - 1) << 8 | static_cast<uint32_t>(gScreen.Columns - 1);
    VideoCall(0x0601, uint32_t{gScreen.Attribute} << 8, 0, corner);
}

void PutCharacter(char character)
{
    if (character == '\r') {
        gScreen.Column = 0;
        return;
    }
    if (character == '\n') {
        LineFeed();
        return;
    }
    uint32_t cell = gScreen.PageOffset + (uint32_t{gScreen.Row} * gScreen.Columns + gScreen.Column) * 2u;
    PokeWord(gScreen.Segment, cell,
             static_cast<uint16_t>(gScreen.Attribute << 8 | static_cast<uint8_t>(character)));
    if (++gScreen.Column == gScreen.Columns) {
        gScreen.Column = 0;
        LineFeed();
    }
}

void PutText(const char* text)
{
    for (; *text != '\0'; ++text)
        PutCharacter(*text);
    VideoCall(0x0200, uint32_t{gScreen.Page} << 8, 0, uint32_t{gScreen.Row} << 8 | gScreen.Column);
}

// A ^C or a Ctrl-Break waiting in the keyboard buffer counts as a break, as
// DOS's console output would take it; other keys stay for the shell.
bool BreakKeyWaiting()
{
    Regs peek = KeyboardCall(0x0100);
    if (peek.Carry)
        return false;
    if (!IsBreakKey(static_cast<uint16_t>(peek.Ax)))
        return false;
    KeyboardCall(0x0000);
    return true;
}

// Names of our own passing files: GLENT$00.TMP, GLENT$01.TMP and so on,
// and GLENT$00.OLD for the old file that steps aside for GLENT$00.TMP.
Text255 PassingName(uint8_t number, const char* extension)
{
    Text255 name = TextOf("GLENT$");
    char digits[3] = {static_cast<char>('0' + number / 10), static_cast<char>('0' + number % 10), '\0'};
    TextAppend(name, digits);
    TextAppend(name, extension);
    return name;
}

}  // namespace

extern "C" void DosStartUp()
{
    for (char* byte = __bss_start; byte != __bss_end; ++byte)
        *byte = 0;
    StartScreen();
    gBreakCheckingAtStart = static_cast<uint8_t>(Call(0x3300).Dx);
    // DOS itself would check for ^C during every file call and end the
    // program there, perhaps between the two renames of a pair; the console
    // checks for it instead, at its next line.
    Call(0x3301, 0, 0, 0);
    TakeVector(gSavedVectors[0], BreakInterrupt);
    TakeVector(gSavedVectors[1], BreakInterrupt);
    TakeVector(gSavedVectors[2], CriticalErrorInterrupt);
    gVectorsTaken = true;
}

bool DosIsPlainName(const Text255& name) { return IsPlainDosName(name, kDosShortName, kNoWildCards); }

namespace {

// The one way a name reaches DOS (in DS:DX; a rename's new name in ES:DI):
// any other than a plain name of the current directory is refused here.
DosStatus NameCall(uint16_t function, const Text255& name, Regs& out, const Text255* newName = nullptr)
{
    out.Ax = 0;
    out.Cx = 0;
    if (!DosIsPlainName(name) || (newName != nullptr && !DosIsPlainName(*newName)))
        return kStatusPathNotFound;
    out = Call(function, 0, 0, Offset(name.Chars), newName == nullptr ? 0 : Offset(newName->Chars));
    return StatusOf(out);
}

DosStatus NameCall(uint16_t function, const Text255& name)
{
    Regs out;
    return NameCall(function, name, out);
}

DosStatus HandleCall(uint16_t function, const Text255& name, DosHandle& handle)
{
    Regs out;
    DosStatus status = NameCall(function, name, out);
    handle = static_cast<DosHandle>(out.Ax);
    return status;
}

bool Exists(const Text255& name) { return NameCall(0x4300, name) == kStatusOk; }

}  // namespace

// A directory does not open this way: DOS refuses it with 5.
DosStatus DosOpenRead(const Text255& name, DosHandle& handle) { return HandleCall(0x3D00, name, handle); }

// DOS opens the new file for reading and writing.
DosStatus DosCreateNew(const Text255& name, DosHandle& handle) { return HandleCall(0x5B00, name, handle); }

// A number is taken only while its .OLD name is free as well, so that after
// a cut an old file and a new one of the same number belong together.
DosStatus DosCreateUnique(Text255& name, DosHandle& handle)
{
    DosStatus status = kStatusFileExists;
    for (uint8_t number = 0; number < kPassingNames && status == kStatusFileExists; ++number) {
        name = PassingName(number, ".TMP");
        if (!Exists(PassingName(number, ".OLD")))
            status = DosCreateNew(name, handle);
    }
    return status;
}

// Under the same rule as DosCreateUnique: a .TMP name whose .OLD is free.
DosStatus DosRenameAside(const Text255& name, Text255& aside)
{
    for (uint8_t number = 0; number < kPassingNames; ++number) {
        aside = PassingName(number, ".TMP");
        if (Exists(aside) || Exists(PassingName(number, ".OLD")))
            continue;
        DosStatus status = DosRename(name, aside);
        if (status != kStatusAccessDenied || !Exists(aside))
            return status;
    }
    return kStatusAccessDenied;
}

DosStatus DosRead(DosHandle handle, void* buffer, uint16_t size, uint16_t& bytesRead)
{
    Regs out = Call(0x3F00, static_cast<uint16_t>(handle), size, Offset(buffer));
    bytesRead = out.Carry ? 0 : static_cast<uint16_t>(out.Ax);
    return StatusOf(out);
}

DosStatus DosWrite(DosHandle handle, const void* buffer, uint16_t size)
{
    Regs out = Call(0x4000, static_cast<uint16_t>(handle), size, Offset(buffer));
    if (out.Carry)
        return StatusOf(out);
    // DOS reports a full disk only by writing less.
    return static_cast<uint16_t>(out.Ax) == size ? kStatusOk : kStatusDiskWrite;
}

DosStatus DosClose(DosHandle handle) { return StatusOf(Call(0x3E00, static_cast<uint16_t>(handle))); }

// DOS before 3.3 has no call that commits a file: closing a duplicate of
// its handle writes out what DOS holds of it and leaves the file open. That
// close writes the file's directory entry, with its new size, before its
// data: cut between the two, the file would hold what its clusters held
// before. So the data goes first, with every buffer DOS holds (function
// 0Dh, which leaves the entries of open files as they are); a cut then
// leaves the file as it was at its last commit.
DosStatus DosCommit(DosHandle handle)
{
    Call(0x0D00);
    Regs duplicate = Call(0x4500, static_cast<uint16_t>(handle));
    DosStatus status = StatusOf(duplicate);
    if (status != kStatusOk)
        return status;
    return DosClose(static_cast<DosHandle>(duplicate.Ax));
}

DosStatus DosRewind(DosHandle handle) { return StatusOf(Call(0x4200, static_cast<uint16_t>(handle), 0, 0)); }

DosStatus DosDelete(const Text255& name) { return NameCall(0x4100, name); }

DosStatus DosRename(const Text255& from, const Text255& to)
{
    Regs out;
    return NameCall(0x5600, from, out, &to);
}

// DOS's get-attributes call finds a name exactly: a name with wild cards is
// refused before it, as it is not plain.
DosStatus DosLookUp(const Text255& name) { return NameCall(0x4300, name); }

// DOS has no links, and renames an entry in place: two names are never
// one file's.
DosNamesData DosCompareNames(const Text255& /*a*/, const Text255& /*b*/) { return kNamesApart; }

namespace {

// Only a file without the read-only bit is replaced; a directory or a
// volume label is not a file.
DosStatus CheckTarget(const Text255& to, bool& exists)
{
    Regs attributes;
    DosStatus status = NameCall(0x4300, to, attributes);
    exists = status == kStatusOk;
    if (status == kStatusFileNotFound)
        return kStatusOk;
    if (status != kStatusOk)
        return status;
    return (attributes.Cx & (kAttrReadOnly | kAttrDirectory | kAttrVolume)) != 0 ? kStatusAccessDenied : kStatusOk;
}

}  // namespace

DosStatus DosCheckReplace(const Text255& to)
{
    bool exists = false;
    return CheckTarget(to, exists);
}

// DOS's rename never replaces, so the old file steps aside under a passing
// name first and goes only once the new one bears its name.
DosStatus DosReplace(const Text255& from, const Text255& to)
{
    if (!DosIsPlainName(from))
        return kStatusPathNotFound;
    bool exists = false;
    DosStatus status = CheckTarget(to, exists);
    if (status != kStatusOk)
        return status;
    if (!exists)
        return DosRename(from, to);

    // The new file is GLENT$nn.TMP; the old one steps aside as GLENT$nn.OLD.
    Text255 aside = from;
    aside.Length = static_cast<uint8_t>(aside.Length - 3);
    TextAppend(aside, "OLD");
    status = DosRename(to, aside);
    if (status != kStatusOk)
        return status;
    status = DosRename(from, to);
    if (status != kStatusOk) {
        DosRename(aside, to);
        return status;
    }
    DosDelete(aside);
    return kStatusOk;
}

// A replace cut short can leave no file under the target's name: the old
// file stepped aside and the new one not yet renamed. Then the new file of
// the same number takes the name (it is complete: it was closed before the
// old one stepped aside), or, failing that, the old one goes back.
DosStatus DosFinishReplace(const Text255& to)
{
    if (!DosIsPlainName(to))
        return kStatusPathNotFound;
    if (Exists(to))
        return kStatusOk;
    for (uint8_t round = 0; round < 2; ++round) {
        bool withNewFile = round == 0;
        for (uint8_t number = 0; number < kPassingNames; ++number) {
            Text255 aside = PassingName(number, ".OLD");
            Text255 fresh = PassingName(number, ".TMP");
            if (!Exists(aside) || (withNewFile && !Exists(fresh)))
                continue;
            if (withNewFile && DosRename(fresh, to) == kStatusOk)
                return kStatusOk;
            return DosRename(aside, to);
        }
    }
    return kStatusOk;
}

// One search finds what there is, so that a run with nothing left over
// makes no deletes; only once it has ended is anything deleted, as DOS
// keeps a search's place in a directory that a delete changes. Hidden,
// system and read-only files are found too: DOS's delete decides on them.
DosStatus DosRemoveLeftovers()
{
    uint8_t found[2 * kPassingNames / 8];
    memset(found, 0, sizeof found);
    DosSearch search;
    DosStatus status = DosFindFirst(TextOf(kPassingPattern), kAttrHidden | kAttrSystem, search);
    for (; status == kStatusOk; status = DosFindNext(search)) {
        bool old = false;
        int number = PassingNumberOf(search.FoundName.Chars, old);
        if (number >= 0) {
            int bit = number * 2 + (old ? 1 : 0);
            found[bit / 8] = static_cast<uint8_t>(found[bit / 8] | 1 << bit % 8);
        }
    }
    // A directory that cannot be searched still gets every name deleted.
    if (status != kStatusNoMoreFiles && status != kStatusFileNotFound)
        memset(found, 0xFF, sizeof found);
    for (int bit = 0; bit < 2 * kPassingNames; ++bit) {
        if ((found[bit / 8] >> bit % 8 & 1) != 0)
            DosDelete(PassingName(static_cast<uint8_t>(bit / 2), bit % 2 != 0 ? ".OLD" : ".TMP"));
    }
    // DOS renames an entry in place: no cut leaves two over one file's data.
    return kStatusOk;
}

namespace {

// One step of a search: find-first (with the pattern) or find-next. The
// search record doubles as DOS's disk transfer area, where DOS keeps its
// place and puts the name it found.
DosStatus SearchStep(DosSearch& search, uint16_t function, uint8_t attributeMask = 0, const Text255* pattern = nullptr)
{
    Call(0x1A00, 0, 0, Offset(search.Private));
    DosStatus status = StatusOf(Call(function, 0, attributeMask, pattern == nullptr ? 0 : Offset(pattern->Chars)));
    if (status == kStatusOk)
        search.FoundName = TextOf(reinterpret_cast<const char*>(search.Private + 0x1E));
    return status;
}

}  // namespace

DosStatus DosFindFirst(const Text255& pattern, uint8_t attributeMask, DosSearch& search)
{
    if (!IsPlainDosName(pattern, kDosShortName, kWildCardsAllowed))
        return kStatusPathNotFound;
    return SearchStep(search, 0x4E00, attributeMask, &pattern);
}

DosStatus DosFindNext(DosSearch& search) { return SearchStep(search, 0x4F00); }

namespace {

void EndIfBreak()
{
    if (gBreakSeen || BreakKeyWaiting()) {
        PutText("^C\r\n");
        DosExit(255);
    }
}

TickClock gClock;

// The BIOS's tick count at 0040:006C, read in one instruction: the timer's
// interrupt cannot come between its halves, and the interrupt flag stays
// as it was.
uint32_t BiosTicks()
{
    uint32_t ticks;
    asm volatile("movw %w1, %%fs\n\tmovl %%fs:0x6c, %0" : "=r"(ticks) : "r"(uint32_t{kBiosData}) : "memory");
    return ticks;
}

// Gives the rest of the time slice under a multitasker (INT 2Fh 1680h),
// where DOS has the multiplex interrupt at all: before DOS 3 its vector
// (at 0000:00BC) may be empty.
void GiveUpTimeSlice()
{
    if ((PeekWord(0, 0xBC) | PeekWord(0, 0xBE)) == 0)
        return;
    uint32_t ax = 0x1680;
    asm volatile("pushl %%ebp\n\tint $0x2f\n\tpopl %%ebp" : "+a"(ax) : : "ebx", "ecx", "edx", "esi", "edi", "cc", "memory");
}

bool gRemovedAtExit = false;
Text255 gRemovedAtExitName;

}  // namespace

// DOS names a machine on a network (INT 21h 5E00h): fifteen characters,
// blank-padded. Without a network the call fails, and a DOS that does not
// know it leaves CX alone: only CH not zero says the name is there.
void DosIdentifyRunner(DosRunner& runner)
{
    runner.System = TextOf("DOS");
    TextClear(runner.Machine);
    TextClear(runner.Instance);
    TextClear(runner.Process);
    char name[16];
    memset(name, 0, sizeof name);
    Regs out = Call(0x5E00, 0, 0, Offset(name));
    if (out.Carry || ((out.Cx >> 8) & 0xFF) == 0)
        return;
    uint16_t length = 15;
    while (length > 0 && (name[length - 1] == ' ' || name[length - 1] == '\0'))
        --length;
    TextAppendBytes(runner.Machine, name, length);
}

// DOS runs one program at a time: no other run of this machine to wait for.
void DosTakeMachineTurn() {}

// Nor does any other process of this machine live.
bool DosProcessLives(const Text255& /*process*/) { return false; }

// Every DOS lock of this machine is stale already.
bool DosBootEnded(const DosRunner& /*holder*/) { return false; }

uint32_t DosClockMilliseconds() { return MillisecondsAt(gClock, BiosTicks()); }

// A break while the run waits ends it as at a line: "^C", code 255.
void DosPause(uint16_t milliseconds)
{
    uint32_t start = DosClockMilliseconds();
    do {
        EndIfBreak();
        GiveUpTimeSlice();
    } while (DosClockMilliseconds() - start < milliseconds);
}

// DOS reads the directory anew at every call: there is nothing to forget.
void DosRescanDirectory() {}

// DOS opens a file for writing at its first byte; a directory does not
// open. A write of no bytes then sets the end of the file after the bytes.
DosStatus DosRewrite(const Text255& name, const void* buffer, uint16_t size)
{
    DosHandle handle = 0;
    DosStatus status = HandleCall(0x3D01, name, handle);
    if (status != kStatusOk)
        return status;
    status = DosWrite(handle, buffer, size);
    if (status == kStatusOk)
        status = DosWrite(handle, buffer, 0);
    DosStatus closeStatus = DosClose(handle);
    return status != kStatusOk ? status : closeStatus;
}

void DosRemoveAtExit(const Text255& name)
{
    gRemovedAtExit = name.Length != 0;
    gRemovedAtExitName = name;
}

void ConsoleWriteLine(const Text255& line)
{
    EndIfBreak();
    PutText(line.Chars);
    PutText("\r\n");
}

void DosExit(uint8_t exitCode)
{
    if (gRemovedAtExit) {
        gRemovedAtExit = false;
        DosDelete(gRemovedAtExitName);
    }
    PutVectorsBack();
    Call(static_cast<uint16_t>(0x4C00u | exitCode));
    for (;;) {
    }
}
