#include "plain_name.h"

namespace {

bool IsDotOrDotDot(const Text255& name)
{
    return (name.Length == 1 && name.Chars[0] == '.') ||
           (name.Length == 2 && name.Chars[0] == '.' && name.Chars[1] == '.');
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The part before the first dot names the device, whatever follows; blanks
// at its end do not count, as DOS pads a name with them.
bool IsDeviceName(const Text255& name)
{
    uint16_t length = 0;
    while (length < name.Length && name.Chars[length] != '.')
        ++length;
    while (length > 0 && name.Chars[length - 1] == ' ')
        --length;
    char base[5] = {0, 0, 0, 0, 0};
    if (length < 3 || length > 4)
        return false;
    for (uint16_t i = 0; i < length; ++i)
        base[i] = Upper(name.Chars[i]);
    auto is = [&](const char* word) {
        for (uint16_t i = 0; i < 3; ++i) {
            if (base[i] != word[i])
                return false;
        }
        return true;
    };
    if (length == 3)
        return is("CON") || is("PRN") || is("AUX") || is("NUL");
    return (is("COM") || is("LPT")) && base[3] >= '1' && base[3] <= '9';
}

// At most eight characters, then at most one dot and three more; no blank
// and no dot at the end, which DOS drops and so reaches another name.
bool FitsShortName(const Text255& name)
{
    if (name.Chars[name.Length - 1] == '.')
        return false;
    for (uint16_t i = 0; i < name.Length; ++i) {
        if (name.Chars[i] == ' ')
            return false;
    }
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
    if (IsDeviceName(name))
        return false;
    return rule != kDosShortName || FitsShortName(name);
}
