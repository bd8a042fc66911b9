#include "installation_id.h"

namespace {

// GLENT's application key. It is no secret: the id, as the HMAC's key, is.
// It only makes the digest GLENT's own, unlike any other program's digest
// of the same id. Changing it makes every lock of an older GLENT another
// installation's.
const uint8_t kApplicationKey[] = {0xc8, 0xa6, 0x4d, 0x48, 0x2e, 0xbc, 0xea, 0x91,
                                   0x9b, 0xa0, 0xbe, 0x9c, 0x1e, 0x77, 0x77, 0xfe};

int HexValue(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

bool IsGuidDash(size_t position) { return position == 8 || position == 13 || position == 18 || position == 23; }

}  // namespace

bool ParseInstallationId(const char* text, size_t length, InstallationId& id)
{
    if (length > 0 && text[length - 1] == '\n')
        --length;
    bool dashed = length == 36;
    if (length != 32 && !dashed)
        return false;
    size_t digit = 0;
    uint8_t any = 0;
    for (size_t i = 0; i < length; ++i) {
        if (dashed && IsGuidDash(i)) {
            if (text[i] != '-')
                return false;
            continue;
        }
        int value = HexValue(text[i]);
        if (value < 0)
            return false;
        if (digit % 2 == 0)
            id[digit / 2] = static_cast<uint8_t>(value << 4);
        else
            id[digit / 2] = static_cast<uint8_t>(id[digit / 2] | value);
        any = static_cast<uint8_t>(any | value);
        ++digit;
    }
    return any != 0;
}

bool InstallationDigest(const InstallationId& id, char (&digits)[kInstallationDigestDigits + 1])
{
    uint8_t hmac[kInstallationHmacBytes];
    if (!InstallationHmac(id, kApplicationKey, sizeof kApplicationKey, hmac))
        return false;
    const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < kInstallationIdBytes; ++i) {
        digits[2 * i] = hex[hmac[i] >> 4];
        digits[2 * i + 1] = hex[hmac[i] & 0xF];
    }
    digits[kInstallationDigestDigits] = '\0';
    return true;
}
