#include "run_lock.h"

#include <stddef.h>

#include "file_bytes.h"
#include "passing_file.h"

namespace {

// In capitals on every system, since DOS can write no other: a server that
// tells case apart then holds one lock, whoever made it.
const char kLockName[] = "GLENT.LCK";
const char kFirstLine[] = "GLENT lock of a collection in use";
const char kSystemWord[] = "system ";
const char kMachineWord[] = "machine ";
const char kInstanceWord[] = "instance ";
const char kProcessWord[] = "process ";
const char kProgressWord[] = "progress ";
const char kClosingLine[] = "end";
const char kLineEnd[] = "\r\n";
constexpr uint16_t kProgressDigits = 10;
constexpr uint16_t kEscapedValue = 3 * 255;

template <size_t Size>
constexpr uint16_t TextLength(const char (&)[Size])
{
    return static_cast<uint16_t>(Size - 1);
}

// The longest lock we write; a longer file is none of ours.
constexpr uint16_t kLongestLock =
    static_cast<uint16_t>(TextLength(kFirstLine) + TextLength(kSystemWord) + TextLength(kMachineWord) +
                          TextLength(kInstanceWord) + TextLength(kProcessWord) + 4 * kEscapedValue +
                          TextLength(kProgressWord) + kProgressDigits + TextLength(kClosingLine) + 7 * 2);

// The lock as this run writes it, formed anew for each rewrite.
struct LockText {
    char Bytes[kLongestLock];
    uint16_t Length;
};

// The lock this run holds, if it holds one. It is open only while it is
// written: a share may keep a file that is removed while open under
// another name until it is closed.
struct HeldLock {
    bool Held;
    uint32_t Progress;
    uint32_t WrittenAt;
    DosRunner Self;
};
HeldLock gHeld;
LockText gText;

void Put(LockText& text, const char* bytes, uint16_t count)
{
    for (uint16_t i = 0; i < count && text.Length < kLongestLock; ++i)
        text.Bytes[text.Length++] = bytes[i];
}

void Put(LockText& text, const char* chars) { Put(text, chars, CStringLength(chars)); }

bool IsLiteral(uint8_t byte) { return byte >= 0x20 && byte <= 0x7E && byte != '%'; }

const char kHexDigits[] = "0123456789ABCDEF";

// One byte of a value as the lock holds it; gives how many characters.
uint16_t Escaped(char character, char (&escaped)[3])
{
    uint8_t byte = static_cast<uint8_t>(character);
    escaped[0] = character;
    if (IsLiteral(byte))
        return 1;
    escaped[0] = '%';
    escaped[1] = kHexDigits[byte >> 4];
    escaped[2] = kHexDigits[byte & 0xF];
    return 3;
}

void PutValueLine(LockText& text, const char* word, const Text255& value)
{
    Put(text, word);
    for (uint16_t i = 0; i < value.Length; ++i) {
        char escaped[3];
        Put(text, escaped, Escaped(value.Chars[i], escaped));
    }
    Put(text, kLineEnd);
}

void ClearRunner(DosRunner& runner)
{
    TextClear(runner.System);
    TextClear(runner.Machine);
    TextClear(runner.Instance);
    TextClear(runner.Process);
}

void FormLock(LockText& text, const DosRunner& self, uint32_t progress)
{
    text.Length = 0;
    Put(text, kFirstLine);
    Put(text, kLineEnd);
    PutValueLine(text, kSystemWord, self.System);
    PutValueLine(text, kMachineWord, self.Machine);
    PutValueLine(text, kInstanceWord, self.Instance);
    PutValueLine(text, kProcessWord, self.Process);
    // Always as wide, so that a rewrite keeps the length: a share may give
    // the new bytes cut to the length it saw before.
    Put(text, kProgressWord);
    char digits[kProgressDigits];
    for (uint16_t i = kProgressDigits; i > 0; --i, progress /= 10)
        digits[i - 1] = static_cast<char>('0' + progress % 10);
    Put(text, digits, kProgressDigits);
    Put(text, kLineEnd);
    Put(text, kClosingLine);
    Put(text, kLineEnd);
}

int HexValue(uint8_t byte)
{
    if (byte >= '0' && byte <= '9')
        return byte - '0';
    if (byte >= 'A' && byte <= 'F')
        return byte - 'A' + 10;
    return -1;
}

// A value up to its line's end, as PutValueLine writes it: every escape
// stands for a byte that would not stand as it is.
TextPart ReadValue(ByteReader& reader, Text255& value, DosStatus& why)
{
    TextClear(value);
    for (;;) {
        uint8_t byte = 0;
        TextPart part = PeekStrict(reader, byte, why);
        if (part != kTextRead || byte == '\r' || byte == '\n')
            return part;
        TakeByte(reader);
        if (byte != '%' && !IsLiteral(byte))
            return NotAsWritten(why);
        if (byte == '%') {
            int value16 = 0;
            for (int digit = 0; digit < 2; ++digit) {
                uint8_t hex = 0;
                part = PeekStrict(reader, hex, why);
                if (part != kTextRead)
                    return part;
                if (HexValue(hex) < 0)
                    return NotAsWritten(why);
                value16 = value16 * 16 + HexValue(hex);
                TakeByte(reader);
            }
            byte = static_cast<uint8_t>(value16);
            if (IsLiteral(byte))
                return NotAsWritten(why);
        }
        if (value.Length == 255)
            return NotAsWritten(why);
        char character = static_cast<char>(byte);
        TextAppendBytes(value, &character, 1);
    }
}

TextPart ReadValueLine(ByteReader& reader, const char* word, Text255& value, DosStatus& why)
{
    TextPart part = ExpectText(reader, word, why);
    if (part == kTextRead)
        part = ReadValue(reader, value, why);
    if (part == kTextRead)
        part = ExpectLineEnd(reader, why);
    return part;
}

TextPart ReadProgressLine(ByteReader& reader, DosStatus& why)
{
    TextPart part = ExpectText(reader, kProgressWord, why);
    for (uint16_t i = 0; i < kProgressDigits && part == kTextRead; ++i) {
        uint8_t byte = 0;
        part = PeekStrict(reader, byte, why);
        if (part != kTextRead)
            return part;
        if (byte < '0' || byte > '9')
            return NotAsWritten(why);
        TakeByte(reader);
    }
    if (part == kTextRead)
        part = ExpectLineEnd(reader, why);
    return part;
}

TextPart ReadLock(ByteReader& reader, DosRunner& holder, DosStatus& why)
{
    TextPart part = ExpectText(reader, kFirstLine, why);
    if (part == kTextRead)
        part = ExpectLineEnd(reader, why);
    if (part == kTextRead)
        part = ReadValueLine(reader, kSystemWord, holder.System, why);
    if (part == kTextRead && holder.System.Length == 0)
        return NotAsWritten(why);
    if (part == kTextRead)
        part = ReadValueLine(reader, kMachineWord, holder.Machine, why);
    if (part == kTextRead)
        part = ReadValueLine(reader, kInstanceWord, holder.Instance, why);
    if (part == kTextRead)
        part = ReadValueLine(reader, kProcessWord, holder.Process, why);
    if (part == kTextRead)
        part = ReadProgressLine(reader, why);
    if (part == kTextRead)
        part = ExpectText(reader, kClosingLine, why);
    if (part == kTextRead)
        part = ExpectLineEnd(reader, why);
    if (part != kTextRead)
        return part;
    // Nothing follows the closing line.
    uint8_t byte = 0;
    part = PeekStrict(reader, byte, why);
    return part == kTextCut ? kTextRead : NotAsWritten(why);
}

bool SameMachine(const DosRunner& a, const DosRunner& b)
{
    return TextEqual(a.System, b.System) && TextEqual(a.Machine, b.Machine) && TextEqual(a.Instance, b.Instance);
}

// Only a run of this system on this machine can tell whether the holder
// still runs; its own process is this run, which left the lock itself.
bool IsStale(const DosRunner& self, const DosRunner& holder)
{
    if (!SameMachine(self, holder))
        return false;
    return TextEqual(self.Process, holder.Process) || !DosProcessLives(holder.Process);
}

bool SameRunner(const DosRunner& a, const DosRunner& b) { return SameMachine(a, b) && TextEqual(a.Process, b.Process); }

// Reads a lock file; holder is set where the look is kLockRead, and the
// fingerprint tells one content from another.
LockLook ReadRunLock(const Text255& name, DosRunner& holder, uint32_t& fingerprint)
{
    ClearRunner(holder);
    DosHandle handle = 0;
    DosStatus status = DosOpenRead(name, handle);
    if (status == kStatusFileNotFound)
        return kLockGone;
    if (status != kStatusOk) {
        // A directory, a link, a file we may not read: the status is all there is to tell.
        fingerprint = static_cast<uint16_t>(status);
        return kLockUnreadable;
    }
    ByteReader reader;
    StartReading(reader, handle);
    DosStatus why = kStatusOk;
    TextPart part = ReadLock(reader, holder, why);
    // The rest of the file counts for the fingerprint, up to what no lock of ours exceeds.
    uint32_t skipped = 0;
    uint8_t byte = 0;
    while (skipped <= kLongestLock && NextByte(reader, byte)) {
        skipped += reader.Filled - reader.Next;
        reader.Next = reader.Filled;
    }
    DosClose(handle);
    fingerprint = reader.Fingerprint;
    return part == kTextRead ? kLockRead : kLockUnreadable;
}

// Removes the very lock that was judged stale, not one that has taken its
// place since: it is moved aside first, and only then read and compared.
bool RemoveStaleLock(const DosRunner& judged, uint32_t judgedFingerprint)
{
    Text255 aside;
    if (DosRenameAside(TextOf(kLockName), aside) != kStatusOk)
        return false;
    DosRunner moved;
    uint32_t fingerprint = 0;
    if (ReadRunLock(aside, moved, fingerprint) == kLockRead && fingerprint == judgedFingerprint &&
        SameRunner(moved, judged))
        return DosDelete(aside) == kStatusOk;
    // Another run's lock took the stale one's place meanwhile: it gets its name back.
    DosRename(aside, TextOf(kLockName));
    return false;
}

// Our own lock, written whole and on the disk before the run goes on. A
// lock that cannot be written is removed again: the run goes on without.
void HoldLock(DosHandle handle, const DosRunner& self)
{
    FormLock(gText, self, 0);
    DosStatus status = DosWrite(handle, gText.Bytes, gText.Length);
    DosStatus closeStatus = DosClose(handle);
    if (status != kStatusOk || closeStatus != kStatusOk) {
        RemoveRunFile(TextOf(kLockName));
        return;
    }
    gHeld.Held = true;
    gHeld.Progress = 0;
    gHeld.WrittenAt = DosClockMilliseconds();
    gHeld.Self = self;
    DosRemoveAtExit(TextOf(kLockName));
}

// The wait goes on: tells whether the holder is one the user should hear of.
LockTry WaitFor(LockWait& wait, LockLook look, const DosRunner& holder, uint32_t fingerprint)
{
    uint32_t now = DosClockMilliseconds();
    if (!wait.Found || look != wait.Look || fingerprint != wait.Fingerprint) {
        wait.Found = true;
        wait.Look = look;
        wait.Fingerprint = fingerprint;
        wait.ChangedAt = now;
        if (look == kLockRead)
            wait.Holder = holder;
    } else if (now - wait.ChangedAt >= kLockGiveUpMilliseconds) {
        return kLockGivenUp;
    }
    if (look == kLockUnreadable && !wait.Unreadable)
        wait.UnreadableSince = now;
    wait.Unreadable = look == kLockUnreadable;
    if (wait.Unreadable && now - wait.UnreadableSince < kLockBeingWrittenMilliseconds)
        return kLockWaitGoesOn;
    bool toldAlready = wait.Told && wait.ToldLook == look &&
                       (look == kLockUnreadable || SameMachine(wait.ToldHolder, holder));
    if (toldAlready)
        return kLockWaitGoesOn;
    wait.Told = true;
    wait.ToldLook = look;
    wait.ToldHolder = holder;
    return kLockNewHolder;
}

}  // namespace

void AppendLockValue(Text255& line, const Text255& value, uint16_t longest)
{
    Text255 shown;
    TextClear(shown);
    for (uint16_t i = 0; i < value.Length; ++i) {
        char escaped[3];
        uint16_t length = Escaped(value.Chars[i], escaped);
        if (shown.Length + length > longest) {
            shown.Length = static_cast<uint8_t>(shown.Length < 3 ? 0 : shown.Length - 3);
            shown.Chars[shown.Length] = '\0';
            TextAppend(shown, "...");
            break;
        }
        TextAppendBytes(shown, escaped, length);
    }
    TextAppendBytes(line, shown.Chars, shown.Length);
}

void StartLockWait(LockWait& wait)
{
    wait.Found = false;
    wait.Told = false;
    wait.Unreadable = false;
    DosIdentifyRunner(wait.Self);
    gHeld.Held = false;
}

LockTry TryRunLock(LockWait& wait)
{
    const Text255 name = TextOf(kLockName);
    bool refusedAndGone = false;
    // A lock that goes, or a stale one removed, is followed by another try at once.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DosHandle handle = 0;
        DosStatus status = DosCreateNew(name, handle);
        if (status == kStatusOk) {
            HoldLock(handle, wait.Self);
            // Other programs may have changed the directory while this run waited.
            DosRescanDirectory();
            return kLockOurs;
        }
        // A folder that refuses the lock for another reason (read-only, a
        // share without it): the calls that follow report what is wrong.
        // A share may refuse a create it lost to another machine as access
        // denied: whether a lock is there tells.
        if (status == kStatusAccessDenied) {
            DosRescanDirectory();
            DosStatus there = DosLookUp(name);
            if (there == kStatusFileNotFound && !refusedAndGone) {
                refusedAndGone = true;
                continue;
            }
            if (there != kStatusOk)
                return kLockOurs;
        } else if (status != kStatusFileExists) {
            return kLockOurs;
        }
        DosRunner holder;
        uint32_t fingerprint = 0;
        LockLook look = ReadRunLock(name, holder, fingerprint);
        if (look == kLockGone) {
            // What the backend knew of the directory may still hold the name.
            DosRescanDirectory();
            continue;
        }
        bool stale = look == kLockRead && IsStale(wait.Self, holder);
        LockTry tried = kLockWaitGoesOn;
        if (!stale) {
            tried = WaitFor(wait, look, holder, fingerprint);
            // A boot of this machine that has ended left it: nobody holds
            // it once it has stayed as it is for long enough.
            stale = look == kLockRead && tried == kLockWaitGoesOn && DosBootEnded(holder) &&
                    DosClockMilliseconds() - wait.ChangedAt >= kLockEndedBootMilliseconds;
            if (!stale)
                return tried;
        }
        if (RemoveStaleLock(holder, fingerprint))
            continue;
        // Not removed: what is there now is waited for.
        look = ReadRunLock(name, holder, fingerprint);
        if (look == kLockGone) {
            DosRescanDirectory();
            continue;
        }
        return WaitFor(wait, look, holder, fingerprint);
    }
    // Taken, yet gone at every look: a share keeps the name of a removed
    // lock while a machine that lost its power still holds it. It is waited
    // for as a lock that cannot be read, so that the wait is told and ends.
    DosRunner none;
    ClearRunner(none);
    return WaitFor(wait, kLockUnreadable, none, static_cast<uint16_t>(kStatusFileExists));
}

void ReleaseRunLock()
{
    if (!gHeld.Held)
        return;
    gHeld.Held = false;
    DosRemoveAtExit(Text255{});
    RemoveRunFile(TextOf(kLockName));
}

void KeepRunLock()
{
    if (!gHeld.Held)
        return;
    uint32_t now = DosClockMilliseconds();
    if (now - gHeld.WrittenAt < kLockRefreshMilliseconds)
        return;
    gHeld.WrittenAt = now;
    ++gHeld.Progress;
    FormLock(gText, gHeld.Self, gHeld.Progress);
    // A rewrite that fails is no reason to stop: the waiting runs see no
    // progress, and in the end say so.
    DosRewrite(TextOf(kLockName), gText.Bytes, gText.Length);
}
