#include "plain_name.h"

namespace {

bool IsDotOrDotDot(const Text255& name)
{
    return (name.Length == 1 && name.Chars[0] == '.') ||
           (name.Length == 2 && name.Chars[0] == '.' && name.Chars[1] == '.');
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether the part before the first dot, blanks at its end dropped (DOS
// pads a name with them), names a device: DOS and Windows take a device's
// name with any extension.
bool IsDeviceName(const Text255& name, DosNameRule rule)
{
    uint16_t length = 0;
    while (length < name.Length && name.Chars[length] != '.')
        ++length;
    while (length > 0 && name.Chars[length - 1] == ' ')
        --length;
    if (length < 3 || length > 7)
        return false;
    char base[8] = {};
    for (uint16_t i = 0; i < length; ++i)
        base[i] = Upper(name.Chars[i]);
    auto is = [&base](const char* word) {
        for (uint16_t i = 0; i < 8; ++i) {
            if (base[i] != word[i])
                return false;
            if (word[i] == '\0')
                return true;
        }
        return true;
    };
    auto isPort = [&base]() {
        return (base[0] == 'C' && base[1] == 'O' && base[2] == 'M') || (base[0] == 'L' && base[1] == 'P' && base[2] == 'T');
    };
    if (is("CON") || is("PRN") || is("AUX") || is("NUL"))
        return true;
    if (length == 4 && isPort() && base[3] >= '1' && base[3] <= '9')
        return true;
    if (rule != kWindowsName)
        return false;
    // Windows' own: the console's two, and COM and LPT with a superscript
    // 1, 2 or 3 (in UTF-8).
    uint8_t superscript = static_cast<uint8_t>(base[4]);
    if (length == 5 && isPort() && static_cast<uint8_t>(base[3]) == 0xC2 &&
        (superscript == 0xB9 || superscript == 0xB2 || superscript == 0xB3))
        return true;
    return is("CONIN$") || is("CONOUT$");
}

// At most eight characters, then at most one dot and three more.
bool FitsShortName(const Text255& name)
{
    uint16_t dot = 0;
    while (dot < name.Length && name.Chars[dot] != '.')
        ++dot;
    if (dot == 0 || dot > 8)
        return false;
    if (dot == name.Length)
        return true;
    uint16_t extension = static_cast<uint16_t>(name.Length - dot - 1);
    if (extension > 3)
        return false;
    for (uint16_t i = static_cast<uint16_t>(dot + 1); i < name.Length; ++i) {
        if (name.Chars[i] == '.')
            return false;
    }
    return true;
}

// Both drop a dot or a blank at the end of a name, and DOS any blank: the
// name would then reach another entry.
bool HasDroppedCharacters(const Text255& name, DosNameRule rule)
{
    char last = name.Chars[name.Length - 1];
    if (last == '.' || last == ' ')
        return true;
    for (uint16_t i = 0; rule == kDosShortName && i < name.Length; ++i) {
        if (name.Chars[i] == ' ')
            return true;
    }
    return false;
}

}  // namespace

bool IsPlainPosixName(const Text255& name)
{
    if (name.Length == 0 || IsDotOrDotDot(name))
        return false;
    for (uint16_t i = 0; i < name.Length; ++i) {
        if (name.Chars[i] == '/' || name.Chars[i] == '\0')
            return false;
    }
    return true;
}

bool IsPlainDosName(const Text255& name, DosNameRule rule, WildCards wildCards)
{
    if (name.Length == 0 || IsDotOrDotDot(name))
        return false;
    for (uint16_t i = 0; i < name.Length; ++i) {
        char c = name.Chars[i];
        if (static_cast<uint8_t>(c) < 0x20 || c == '\\' || c == '/' || c == ':')
            return false;
        if ((c == '*' || c == '?') && wildCards == kNoWildCards)
            return false;
    }
    if (HasDroppedCharacters(name, rule) || IsDeviceName(name, rule))
        return false;
    return rule != kDosShortName || FitsShortName(name);
}
