/*
 * Moves file bytes through a block in memory, with errors kept in the reader or writer until the
 * caller asks. After StartReading, NextByte shows a byte and TakeByte steps past it; a new block
 * is read only when the old one is used up. The strict steps build on that pair and hand back the
 * first result that is not kTextRead. A writer's last bytes reach the file only through
 * FlushWriting or FinishWriting. The whole-file checks at the end open and close their files
 * themselves.
 */
#include "file_bytes.h"

void StartReading(ByteReader& reader, DosHandle handle)
{
    reader.Handle = handle;
    reader.Filled = 0;
    reader.Next = 0;
    reader.AtEnd = false;
    reader.FailStatus = kStatusOk;
    reader.Fingerprint = 2166136261u;
}

bool NextByte(ByteReader& reader, uint8_t& byte)
{
    if (reader.Next == reader.Filled && !reader.AtEnd) {
        uint16_t bytesRead = 0;
        DosStatus status = DosRead(reader.Handle, reader.Block, kFileBlockSize, bytesRead);
        if (status != kStatusOk)
            reader.FailStatus = status;
        reader.Filled = status == kStatusOk ? bytesRead : 0;
        // The fingerprint takes in a block as it is loaded, so it may already cover bytes that the
        // caller has not taken. It depends on the order of the bytes, not on where the blocks
        // divide.
        for (uint16_t i = 0; i < reader.Filled; ++i)
            reader.Fingerprint = (reader.Fingerprint ^ reader.Block[i]) * 16777619u;
        reader.Next = 0;
        // An empty read and a failed one both set AtEnd, after which the file is not read again.
        reader.AtEnd = reader.Filled == 0;
    }
    if (reader.Next == reader.Filled)
        return false;
    byte = reader.Block[reader.Next];
    return true;
}

// Call it only after NextByte gave true: past Filled, the test for equality there would no longer
// see the end of the block.
void TakeByte(ByteReader& reader) { ++reader.Next; }

TextPart NotAsWritten(DosStatus& why)
{
    why = kStatusInvalidNumber;
    return kTextUnreadable;
}

TextPart PeekStrict(ByteReader& reader, uint8_t& byte, DosStatus& why)
{
    if (NextByte(reader, byte))
        return kTextRead;
    // NextByte gives false for the end and for a failed read alike; FailStatus tells them apart.
    if (reader.FailStatus != kStatusOk) {
        why = reader.FailStatus;
        return kTextUnreadable;
    }
    why = kStatusInvalidNumber;
    return kTextCut;
}

TextPart ExpectText(ByteReader& reader, const char* text, DosStatus& why)
{
    for (; *text != '\0'; ++text) {
        uint8_t byte = 0;
        TextPart part = PeekStrict(reader, byte, why);
        if (part != kTextRead)
            return part;
        // The bytes that matched are already taken and are not given back; the one that differs is
        // still next.
        if (byte != static_cast<uint8_t>(*text))
            return NotAsWritten(why);
        TakeByte(reader);
    }
    return kTextRead;
}

TextPart ExpectLineEnd(ByteReader& reader, DosStatus& why)
{
    uint8_t byte = 0;
    TextPart part = PeekStrict(reader, byte, why);
    // A CR with nothing after it counts as cut, since the LF may have been lost; a CR before
    // another byte is not as written.
    if (part == kTextRead && byte == '\r') {
        TakeByte(reader);
        part = PeekStrict(reader, byte, why);
    }
    if (part != kTextRead)
        return part;
    if (byte != '\n')
        return NotAsWritten(why);
    TakeByte(reader);
    return kTextRead;
}

TextPart ReadDecimal(ByteReader& reader, int32_t lowest, int32_t highest, int32_t& value, DosStatus& why)
{
    uint8_t byte = 0;
    TextPart part = PeekStrict(reader, byte, why);
    // Where lowest is 0 or more, a "-" is not taken and ends below as a number without digits.
    bool negative = part == kTextRead && byte == '-' && lowest < 0;
    if (negative) {
        TakeByte(reader);
        part = PeekStrict(reader, byte, why);
    }
    int32_t magnitude = 0;
    uint16_t digits = 0;
    while (part == kTextRead && byte >= '0' && byte <= '9') {
        // A zero stands alone, and never after a "-".
        if (digits == 1 && magnitude == 0)
            return NotAsWritten(why);
        magnitude = magnitude * 10 + (byte - '0');
        // One more than highest is let through for the negative side: in -32768..32767 the
        // magnitude 32768 passes here, and the range test below takes it only with its "-".
        if (magnitude > highest + 1)
            return NotAsWritten(why);
        ++digits;
        TakeByte(reader);
        part = PeekStrict(reader, byte, why);
    }
    // More digits may have been coming where the file ends.
    if (part != kTextRead)
        return part;
    value = negative ? -magnitude : magnitude;
    // This also refuses "-0", which has a digit but no value to negate.
    if (digits == 0 || value < lowest || value > highest || (negative && magnitude == 0))
        return NotAsWritten(why);
    return kTextRead;
}

void StartWriting(ByteWriter& writer, DosHandle handle)
{
    writer.Handle = handle;
    writer.Filled = 0;
    writer.FailStatus = kStatusOk;
}

namespace {

void WriteBlock(ByteWriter& writer)
{
    if (writer.FailStatus == kStatusOk && writer.Filled != 0)
        writer.FailStatus = DosWrite(writer.Handle, writer.Block, writer.Filled);
    // Emptied after a failure too, so that PutBytes has room again; those bytes are dropped.
    writer.Filled = 0;
}

}  // namespace

void PutBytes(ByteWriter& writer, const char* bytes, uint16_t count)
{
    for (uint16_t i = 0; i < count; ++i) {
        // A full block is written only when another byte comes: 512 bytes stay in memory, and the
        // 513th writes them out.
        if (writer.Filled == kFileBlockSize)
            WriteBlock(writer);
        writer.Block[writer.Filled++] = static_cast<uint8_t>(bytes[i]);
    }
}

void PutText(ByteWriter& writer, const Text255& text) { PutBytes(writer, text.Chars, text.Length); }

DosStatus FlushWriting(ByteWriter& writer)
{
    WriteBlock(writer);
    return writer.FailStatus;
}

DosStatus FinishWriting(ByteWriter& writer)
{
    DosStatus status = FlushWriting(writer);
    // The file is closed even after a failed write, so the handle is not lost; the write's failure
    // is the one reported.
    DosStatus closeStatus = DosClose(writer.Handle);
    return status != kStatusOk ? status : closeStatus;
}

DosStatus CompareFiles(const Text255& a, const Text255& b, bool& same)
{
    same = false;
    DosHandle first = 0;
    DosHandle second = 0;
    DosStatus status = DosOpenRead(a, first);
    if (status == kStatusOk) {
        status = DosOpenRead(b, second);
        if (status != kStatusOk)
            DosClose(first);
    }
    if (status == kStatusAccessDenied)
        return kStatusOk;
    if (status != kStatusOk)
        return status;
    ByteReader x;
    ByteReader y;
    StartReading(x, first);
    StartReading(y, second);
    uint8_t p = 0;
    uint8_t q = 0;
    // Both readers are asked before each comparison, so a file that is the start of the other
    // leaves just one of them at its end and does not count as the same.
    bool moreX = NextByte(x, p);
    bool moreY = NextByte(y, q);
    while (moreX && moreY && p == q) {
        TakeByte(x);
        TakeByte(y);
        moreX = NextByte(x, p);
        moreY = NextByte(y, q);
    }
    DosClose(first);
    DosClose(second);
    if (x.FailStatus != kStatusOk)
        return x.FailStatus;
    if (y.FailStatus != kStatusOk)
        return y.FailStatus;
    same = !moreX && !moreY;
    return kStatusOk;
}

DosStatus CheckEmpty(const Text255& name, bool& empty)
{
    DosHandle handle = 0;
    DosStatus status = DosOpenRead(name, handle);
    if (status != kStatusOk)
        return status;
    ByteReader reader;
    StartReading(reader, handle);
    uint8_t byte = 0;
    // A failed read also sets empty to true, so the status must be looked at first.
    empty = !NextByte(reader, byte);
    DosClose(handle);
    return reader.FailStatus;
}
