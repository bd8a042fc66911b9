// Reading and writing a file's bytes in blocks, for the installer's own
// files: one DOS call per block, not per byte.
#pragma once
#include <stdint.h>

#include "../platform/dos.h"

constexpr uint16_t kFileBlockSize = 512;

struct ByteReader {
    DosHandle Handle;
    uint8_t Block[kFileBlockSize];
    uint16_t Filled;
    uint16_t Next;
    bool AtEnd;
    DosStatus FailStatus;
    // Of every byte read from the file so far, to tell one content from another.
    uint32_t Fingerprint;
};

void StartReading(ByteReader& reader, DosHandle handle);
// Gives the next byte without taking it, or false at the end of the file;
// a failed read ends the file the same way and stays in FailStatus.
bool NextByte(ByteReader& reader, uint8_t& byte);
void TakeByte(ByteReader& reader);

// Reading text of our own files as strictly as we write it. Each step
// gives kTextRead; kTextCut where the file ends first; kTextUnreadable
// where a read failed or the bytes are not as we write them, with the
// read's status or kStatusInvalidNumber in why.
enum TextPart : uint8_t { kTextRead, kTextCut, kTextUnreadable };

// Bytes that are not as we write them: kTextUnreadable, with why set.
TextPart NotAsWritten(DosStatus& why);
TextPart PeekStrict(ByteReader& reader, uint8_t& byte, DosStatus& why);
TextPart ExpectText(ByteReader& reader, const char* text, DosStatus& why);
// CR LF, or LF alone.
TextPart ExpectLineEnd(ByteReader& reader, DosStatus& why);
// Decimal digits as TextAppendNumber writes them, with a value in
// lowest..highest; the byte after them is left for the caller.
TextPart ReadDecimal(ByteReader& reader, int32_t lowest, int32_t highest, int32_t& value, DosStatus& why);

struct ByteWriter {
    DosHandle Handle;
    uint8_t Block[kFileBlockSize];
    uint16_t Filled;
    DosStatus FailStatus;
};

void StartWriting(ByteWriter& writer, DosHandle handle);
// After a failed write nothing more is written; FailStatus keeps the first failure.
void PutBytes(ByteWriter& writer, const char* bytes, uint16_t count);
void PutText(ByteWriter& writer, const Text255& text);
// Writes what is left, keeping the file open; gives the first failure, or 0.
DosStatus FlushWriting(ByteWriter& writer);
// Writes what is left and closes the file; gives the first failure, or 0.
DosStatus FinishWriting(ByteWriter& writer);

// Whether two files hold the same bytes: same is false also where either
// is no file to open (a directory). Gives the status of an open or a read
// that failed, or 0.
DosStatus CompareFiles(const Text255& a, const Text255& b, bool& same);
// Whether a file holds no byte; gives the status of an open or a read that
// failed, or 0.
DosStatus CheckEmpty(const Text255& name, bool& empty);
