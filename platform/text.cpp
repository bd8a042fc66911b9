/*
 * Builds and compares bounded strings held in the caller's Text255. Both other appends end in
 * TextAppendBytes, which enforces the limit and restores the closing NUL. It adds at Length, so a
 * text must be cleared before its first append.
 */
#include "text.h"

uint16_t CStringLength(const char* chars)
{
    uint16_t length = 0;
    while (chars[length] != '\0')
        ++length;
    return length;
}

void TextClear(Text255& text)
{
    text.Length = 0;
    text.Chars[0] = '\0';
}

void TextAppendBytes(Text255& text, const char* bytes, uint16_t count)
{
    // Length is one byte: stopping at 255 keeps it from wrapping to 0 and leaves Chars[255] for
    // the NUL.
    for (uint16_t i = 0; i < count && text.Length < 255; ++i)
        text.Chars[text.Length++] = bytes[i];
    text.Chars[text.Length] = '\0';
}

void TextAppend(Text255& text, const char* chars)
{
    TextAppendBytes(text, chars, CStringLength(chars));
}

void TextAppendNumber(Text255& text, int32_t value)
{
    // Work on the unsigned magnitude so that the most negative value needs no special case.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    // Filled from its end: the sign and the digits, most significant first.
    char number[11];
    // Eleven characters just hold -2147483648, without a NUL. For -120 the digits land at indexes
    // 10, 9 and 8 and the sign at 7, so four bytes are appended.
    uint16_t first = sizeof number;
    // The body runs once even for 0, which gives "0".
    do {
        number[--first] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        number[--first] = '-';
    TextAppendBytes(text, number + first, static_cast<uint16_t>(sizeof number - first));
}

Text255 TextOf(const char* chars)
{
    Text255 text;
    TextClear(text);
    TextAppend(text, chars);
    return text;
}

bool TextEqual(const Text255& a, const Text255& b)
{
    if (a.Length != b.Length)
        return false;
    for (uint16_t i = 0; i < a.Length; ++i) {
        if (a.Chars[i] != b.Chars[i])
            return false;
    }
    return true;
}

bool TextEqualIgnoringCase(const Text255& a, const Text255& b)
{
    if (a.Length != b.Length)
        return false;
    for (uint16_t i = 0; i < a.Length; ++i) {
        // Bytes outside a to z are not folded and must match exactly.
        char x = a.Chars[i] >= 'a' && a.Chars[i] <= 'z' ? static_cast<char>(a.Chars[i] - 'a' + 'A') : a.Chars[i];
        char y = b.Chars[i] >= 'a' && b.Chars[i] <= 'z' ? static_cast<char>(b.Chars[i] - 'a' + 'A') : b.Chars[i];
        if (x != y)
            return false;
    }
    return true;
}
