#include "count_file.h"

#include "../platform/dos.h"
#include "file_bytes.h"
#include "run_lock.h"

namespace {

const char kCountFileName[] = "vesk.cfg";
constexpr uint16_t kTokenLimit = 32;
constexpr uint8_t kCtrlZ = 0x1A;
constexpr uint8_t kBlank = 0x20;

int HexDigitValue(uint8_t byte)
{
    if (byte >= '0' && byte <= '9')
        return byte - '0';
    if (byte >= 'A' && byte <= 'F')
        return byte - 'A' + 10;
    if (byte >= 'a' && byte <= 'f')
        return byte - 'a' + 10;
    return -1;
}

// A signed 32-bit number, decimal or "$" hexadecimal, filling the whole token.
bool ConvertToken(const uint8_t* token, uint16_t length, uint32_t& value)
{
    uint16_t at = 0;
    bool negative = false;
    if (at < length && (token[at] == '+' || token[at] == '-'))
        negative = token[at++] == '-';
    bool hexadecimal = at < length && token[at] == '$';
    if (hexadecimal)
        ++at;
    if (at == length)
        return false;

    uint32_t magnitude = 0;
    for (; at < length; ++at) {
        if (hexadecimal) {
            int digit = HexDigitValue(token[at]);
            if (digit < 0 || magnitude > 0x0FFFFFFFu)
                return false;
            magnitude = (magnitude << 4) | static_cast<uint32_t>(digit);
        } else {
            if (token[at] < '0' || token[at] > '9')
                return false;
            uint32_t digit = token[at] - '0';
            if (magnitude > (0xFFFFFFFFu - digit) / 10)
                return false;
            magnitude = magnitude * 10 + digit;
        }
    }
    // A decimal number must fit a signed 32-bit value; hexadecimal digits are the bit pattern.
    if (!hexadecimal && magnitude > (negative ? 0x80000000u : 0x7FFFFFFFu))
        return false;
    value = negative ? 0u - magnitude : magnitude;
    return true;
}

// Reads the first number of the file into PromptCount and passes over the
// rest of its line; gives the read status.
DosStatus ReadCount(ByteReader& reader, int16_t& PromptCount)
{
    PromptCount = 0;
    uint8_t byte = 0;
    while (NextByte(reader, byte) && byte <= kBlank && byte != kCtrlZ)
        TakeByte(reader);
    if (reader.AtEnd || byte == kCtrlZ)
        return reader.FailStatus;

    uint8_t token[kTokenLimit];
    uint16_t length = 0;
    while (length < kTokenLimit && NextByte(reader, byte) && byte > kBlank) {
        token[length++] = byte;
        TakeByte(reader);
    }
    uint32_t value = 0;
    bool wellFormed = ConvertToken(token, length, value);

    while (NextByte(reader, byte) && byte != '\r' && byte != kCtrlZ)
        TakeByte(reader);
    if (NextByte(reader, byte) && byte == '\r') {
        TakeByte(reader);
        if (NextByte(reader, byte) && byte == '\n')
            TakeByte(reader);
    }

    if (!wellFormed)
        return kStatusInvalidNumber;
    // The count is the low 16 bits, taken as signed: larger values wrap.
    PromptCount = static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFFu));
    return reader.FailStatus;
}

// A share refuses to replace a count file that another session holds open,
// as a machine whose power went does for hours: the old count steps aside
// for a moment instead, and goes once the new one has its name. A cut in
// between leaves no count file, which the record of the run makes good.
DosStatus ReplaceSteppingAside(const Text255& newFileName, const Text255& countFileName)
{
    Text255 old;
    DosStatus status = DosRenameAside(countFileName, old);
    if (status != kStatusOk)
        return status;
    KeepRunLock();
    status = DosRename(newFileName, countFileName);
    if (status != kStatusOk) {
        DosRename(old, countFileName);
        return status;
    }
    DosDelete(old);
    return kStatusOk;
}

}  // namespace

void FinishInterruptedCountSave() { DosFinishReplace(TextOf(kCountFileName)); }

DosStatus ReadPromptCount(int16_t& PromptCount, DosStatus& ReadStatus)
{
    DosHandle handle = 0;
    DosStatus openStatus = DosOpenRead(TextOf(kCountFileName), handle);
    if (openStatus != kStatusOk)
        return openStatus;
    ByteReader reader;
    StartReading(reader, handle);

    ReadStatus = ReadCount(reader, PromptCount);
    DosStatus closeStatus = DosClose(reader.Handle);
    if (closeStatus != kStatusOk)
        ReadStatus = closeStatus;
    return kStatusOk;
}

DosStatus CheckPromptCountWritable() { return DosCheckReplace(TextOf(kCountFileName)); }

DosStatus WritePromptCount(int16_t PromptCount, bool recordStands)
{
    Text255 countText;
    TextClear(countText);
    TextAppendNumber(countText, PromptCount);

    // The new count goes to a file of its own first, so that the count file
    // always holds either the old count or the new one, never a part of it.
    Text255 newFileName;
    DosHandle handle = 0;
    DosStatus status = DosCreateUnique(newFileName, handle);
    if (status != kStatusOk)
        return status;
    KeepRunLock();
    status = DosWrite(handle, countText.Chars, countText.Length);
    DosStatus closeStatus = DosClose(handle);
    if (status == kStatusOk)
        status = closeStatus;
    KeepRunLock();
    const Text255 countFileName = TextOf(kCountFileName);
    if (status == kStatusOk) {
        status = DosReplace(newFileName, countFileName);
        // Refused although the count file may be replaced: someone holds it.
        if (status == kStatusAccessDenied && recordStands && DosCheckReplace(countFileName) == kStatusOk)
            status = ReplaceSteppingAside(newFileName, countFileName);
    }
    if (status != kStatusOk)
        DosDelete(newFileName);
    return status;
}
