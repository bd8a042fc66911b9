#include "file_bytes.h"

void StartReading(ByteReader& reader, DosHandle handle)
{
    reader.Handle = handle;
    reader.Filled = 0;
    reader.Next = 0;
    reader.AtEnd = false;
    reader.FailStatus = kStatusOk;
}

bool NextByte(ByteReader& reader, uint8_t& byte)
{
    if (reader.Next == reader.Filled && !reader.AtEnd) {
        uint16_t bytesRead = 0;
        DosStatus status = DosRead(reader.Handle, reader.Block, kFileBlockSize, bytesRead);
        if (status != kStatusOk)
            reader.FailStatus = status;
        reader.Filled = status == kStatusOk ? bytesRead : 0;
        reader.Next = 0;
        reader.AtEnd = reader.Filled == 0;
    }
    if (reader.Next == reader.Filled)
        return false;
    byte = reader.Block[reader.Next];
    return true;
}

void TakeByte(ByteReader& reader) { ++reader.Next; }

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
    writer.Filled = 0;
}

}  // namespace

void PutBytes(ByteWriter& writer, const char* bytes, uint16_t count)
{
    for (uint16_t i = 0; i < count; ++i) {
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
