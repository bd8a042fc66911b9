// The record of a run in progress, glent.jnl: the count read at the start
// and the delivered screen files in the order the pass takes them, so that
// the next run can finish a run that was cut short. Plain text:
//
//   GLENT record of a run in progress
//   count 7
//   9 ALPHA.AN-
//   end
//
// Each name stands after its length in bytes, so that any byte may be in
// it; lines end in CR LF (LF alone is read as well). Only a record that
// ends in its closing line is complete. A record is read as strictly as it
// is written: numbers without leading zeros, at least one name, and only
// names the host's search for screen files could have given.
#pragma once
#include <stdint.h>

#include "file_bytes.h"

// Creates the record new, never over another file, and starts it with the
// count; the names follow. Gives the create's status.
DosStatus BeginRunRecord(ByteWriter& writer, int16_t PromptCount);
void RecordScreenFile(ByteWriter& writer, const Text255& name);
// Removes a record that cannot be finished, with its file still open.
void AbandonRunRecord(ByteWriter& writer);
DosStatus RemoveRunRecord();

enum RecordPart : uint8_t { kRecordPartRead, kRecordEnded, kRecordCut, kRecordUnreadable };

struct RunRecord {
    ByteReader Reader;
    // Why a part could not be read: the read's status, or
    // kStatusInvalidNumber where the bytes are not as we write them.
    DosStatus Status;
    uint16_t NamesRead;
};

// Closes the record with its closing line and puts it on the disk, then
// hands it over for reading back from its start: through the handle that
// wrote it, so that what is read is what was written, whatever another
// program does to the name meanwhile. When it could not be written whole,
// or read back, it is removed again, and the status says why; written
// tells the two apart.
DosStatus EndRunRecord(ByteWriter& writer, RunRecord& record, bool& written);

// Reading the record back: the open, then the count, then the names one by
// one, kRecordEnded at the closing line. kRecordCut means the file ends
// before its closing line.
DosStatus OpenRunRecord(RunRecord& record);
RecordPart ReadRecordedCount(RunRecord& record, int16_t& PromptCount);
RecordPart ReadRecordedName(RunRecord& record, Text255& name);
void CloseRunRecord(RunRecord& record);

enum RecordState : uint8_t { kNoRecord, kRecordComplete, kRecordWasCut, kRecordNotReadable };

// What a record left by an earlier run is, read to its end. For a record
// that is not readable, status says why.
RecordState CheckRunRecord(DosStatus& status);
