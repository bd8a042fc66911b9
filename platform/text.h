// Fixed-size text for names and screen lines: no heap, so the same code
// builds for DOS. Chars is always NUL-terminated for the services that need it.
#pragma once
#include <stdint.h>

struct Text255 {
    uint8_t Length;
    char Chars[256];
};

void TextClear(Text255& text);
// Appending stops silently at 255 characters; no name or line we form comes near it.
void TextAppend(Text255& text, const char* chars);
void TextAppendBytes(Text255& text, const char* bytes, uint16_t count);
// Signed decimal, no leading zeros or blanks, "-" only when negative.
void TextAppendNumber(Text255& text, int32_t value);
Text255 TextOf(const char* chars);

uint16_t CStringLength(const char* chars);

bool TextEqual(const Text255& a, const Text255& b);
// Equal but for the case of ASCII letters, as DOS compares names.
bool TextEqualIgnoringCase(const Text255& a, const Text255& b);
