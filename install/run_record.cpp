/*
 * Writes the text file that lets a later run finish an interrupted one, and reads it back. Writing
 * goes through one ByteWriter: begin, a line per name, then end, which turns the same handle into
 * a reader. Reading has to keep its order, the count and then names until a part other than
 * kRecordPartRead comes, because each call goes on where the last one left the reader. The
 * RecordPart gives the verdict and the record's Status the reason. CheckRunRecord makes that whole
 * pass once and keeps only the verdict.
 */
#include "run_record.h"

#include "passing_file.h"
#include "prompt_names.h"

namespace {

const char kRecordFileName[] = "glent.jnl";
const char kFirstLine[] = "GLENT record of a run in progress";
const char kCountWord[] = "count ";
const char kClosingLine[] = "end";
const char kLineEnd[] = "\r\n";
constexpr int32_t kLongestName = 255;

void PutLine(ByteWriter& writer, const Text255& line)
{
    PutText(writer, line);
    PutText(writer, TextOf(kLineEnd));
}

RecordPart Unreadable(RunRecord& record, DosStatus status)
{
    record.Status = status;
    return kRecordUnreadable;
}

// Anything neither read nor cut counts as unreadable; the text helper was handed record.Status to
// put the reason in.
RecordPart PartOf(TextPart part)
{
    return part == kTextRead ? kRecordPartRead : part == kTextCut ? kRecordCut : kRecordUnreadable;
}

// The next byte, or why there is none: the file ends there (a cut record,
// or one not as we write it, for the caller to say), or a read failed.
RecordPart Peek(RunRecord& record, uint8_t& byte) { return PartOf(PeekStrict(record.Reader, byte, record.Status)); }

RecordPart Expect(RunRecord& record, const char* text)
{
    return PartOf(ExpectText(record.Reader, text, record.Status));
}

RecordPart ExpectLineEnd(RunRecord& record) { return PartOf(ExpectLineEnd(record.Reader, record.Status)); }

RecordPart ReadNumber(RunRecord& record, int32_t lowest, int32_t highest, int32_t& value)
{
    return PartOf(ReadDecimal(record.Reader, lowest, highest, value, record.Status));
}

}  // namespace

DosStatus BeginRunRecord(ByteWriter& writer, int16_t PromptCount)
{
    DosHandle handle = 0;
    DosStatus status = DosCreateNew(TextOf(kRecordFileName), handle);
    if (status != kStatusOk)
        return status;
    StartWriting(writer, handle);
    PutLine(writer, TextOf(kFirstLine));
    Text255 countLine = TextOf(kCountWord);
    TextAppendNumber(countLine, PromptCount);
    PutLine(writer, countLine);
    // PutLine reports nothing, so this status speaks for the create alone; EndRunRecord's flush
    // gives the status of the writing.
    return kStatusOk;
}

void RecordScreenFile(ByteWriter& writer, const Text255& name)
{
    // The length goes out on its own, as a 255-byte name with "255 " before it would not fit one
    // Text255. An empty name must not come here: its length 0 would be refused on reading.
    Text255 length;
    TextClear(length);
    TextAppendNumber(length, name.Length);
    TextAppend(length, " ");
    PutText(writer, length);
    PutLine(writer, name);
}

DosStatus EndRunRecord(ByteWriter& writer, RunRecord& record, bool& written)
{
    PutLine(writer, TextOf(kClosingLine));
    DosStatus status = FlushWriting(writer);
    if (status == kStatusOk)
        status = DosCommit(writer.Handle);
    // Set before the rewind, so a failed rewind returns an error with written still true.
    written = status == kStatusOk;
    if (status == kStatusOk)
        status = DosRewind(writer.Handle);
    if (status != kStatusOk) {
        AbandonRunRecord(writer);
        return status;
    }
    // The reader takes over the writer's handle: from here CloseRunRecord closes it, and the
    // writer must not be used again.
    StartReading(record.Reader, writer.Handle);
    record.Status = kStatusOk;
    record.NamesRead = 0;
    return kStatusOk;
}

void AbandonRunRecord(ByteWriter& writer)
{
    // Closed before it is removed, as DOS should not delete an open file. Both results are
    // dropped, so EndRunRecord still returns the first failure.
    DosClose(writer.Handle);
    RemoveRunRecord();
}

DosStatus RemoveRunRecord() { return RemoveRunFile(TextOf(kRecordFileName)); }

DosStatus OpenRunRecord(RunRecord& record)
{
    DosHandle handle = 0;
    DosStatus status = DosOpenRead(TextOf(kRecordFileName), handle);
    // After a failed open the reader is not started, so the record must be neither read nor
    // closed.
    if (status == kStatusOk)
        StartReading(record.Reader, handle);
    record.Status = kStatusOk;
    record.NamesRead = 0;
    return status;
}

RecordPart ReadRecordedCount(RunRecord& record, int16_t& PromptCount)
{
    int32_t count = 0;
    RecordPart part = Expect(record, kFirstLine);
    if (part == kRecordPartRead)
        part = ExpectLineEnd(record);
    if (part == kRecordPartRead)
        part = Expect(record, kCountWord);
    // The limits are those of int16_t, negative counts included, so the cast below loses nothing.
    if (part == kRecordPartRead)
        part = ReadNumber(record, INT16_MIN, INT16_MAX, count);
    if (part == kRecordPartRead)
        part = ExpectLineEnd(record);
    PromptCount = static_cast<int16_t>(count);
    return part;
}

RecordPart ReadRecordedName(RunRecord& record, Text255& name)
{
    uint8_t byte = 0;
    RecordPart part = Peek(record, byte);
    if (part != kRecordPartRead)
        return part;
    // A name's line starts with a digit, so "e" can only open the closing line. The byte was only
    // peeked at, so Expect still finds "end" whole.
    if (byte == static_cast<uint8_t>(kClosingLine[0])) {
        // A run records only when it finds a screen file.
        if (record.NamesRead == 0)
            return Unreadable(record, kStatusInvalidNumber);
        part = Expect(record, kClosingLine);
        if (part == kRecordPartRead)
            part = ExpectLineEnd(record);
        if (part != kRecordPartRead)
            return part;
        // Nothing follows the closing line.
        part = Peek(record, byte);
        // Only here is the end of the file the wanted answer, so a cut becomes kRecordEnded.
        if (part == kRecordCut)
            return kRecordEnded;
        return part == kRecordUnreadable ? part : Unreadable(record, kStatusInvalidNumber);
    }
    int32_t length = 0;
    part = ReadNumber(record, 1, kLongestName, length);
    if (part == kRecordPartRead)
        part = Expect(record, " ");
    TextClear(name);
    // Stops at the stated length or at the first failed peek: with "5 B.ANS" cut after "B.A",
    // three bytes are taken and the fourth peek gives kRecordCut, returned below.
    while (part == kRecordPartRead && name.Length < length && (part = Peek(record, byte)) == kRecordPartRead) {
        // No name holds a NUL.
        if (byte == 0)
            return Unreadable(record, kStatusInvalidNumber);
        TextAppendBytes(name, reinterpret_cast<const char*>(&byte), 1);
        TakeByte(record.Reader);
    }
    if (part == kRecordPartRead)
        part = ExpectLineEnd(record);
    if (part != kRecordPartRead)
        return part;
    // Nothing but what this host's search could have found: no path, no
    // device, nothing that is not a screen file.
    if (!IsScreenFileName(name))
        return Unreadable(record, kStatusInvalidNumber);
    ++record.NamesRead;
    return kRecordPartRead;
}

void CloseRunRecord(RunRecord& record) { DosClose(record.Reader.Handle); }

RecordState CheckRunRecord(DosStatus& status)
{
    RunRecord record;
    status = OpenRunRecord(record);
    if (status == kStatusFileNotFound)
        return kNoRecord;
    // We write the record as a file of the directory's own that we can read
    // back: a directory, a link or a file we may not open is none of ours.
    if (status == kStatusAccessDenied)
        status = kStatusInvalidNumber;
    if (status != kStatusOk)
        return kRecordNotReadable;
    int16_t count = 0;
    Text255 name;
    RecordPart part = ReadRecordedCount(record, count);
    // Each name overwrites the last; the loop ends because every outcome but a good name leaves
    // kRecordPartRead.
    while (part == kRecordPartRead)
        part = ReadRecordedName(record, name);
    CloseRunRecord(record);
    if (part == kRecordEnded)
        return kRecordComplete;
    if (part == kRecordCut)
        return kRecordWasCut;
    status = record.Status;
    return kRecordNotReadable;
}
