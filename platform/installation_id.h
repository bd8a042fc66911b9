// The installation a run belongs to (Linux's machine id, Windows'
// MachineGuid), as the lock of a collection names it: never the id itself,
// which other machines on a share would read, but a digest that is GLENT's
// own and cannot be turned back into the id: the HMAC-SHA256 keyed by the
// id over GLENT's application key, cut to its first 16 bytes. Each backend
// computes the HMAC with its system's library (InstallationHmac); the rest
// is here, once for both.
#pragma once
#include <stddef.h>
#include <stdint.h>

constexpr size_t kInstallationIdBytes = 16;
constexpr size_t kInstallationHmacBytes = 32;
// The digest as the lock holds it: 32 lower-case hexadecimal digits.
constexpr size_t kInstallationDigestDigits = 2 * kInstallationIdBytes;

using InstallationId = uint8_t[kInstallationIdBytes];

// The id as its system writes it: 32 hexadecimal digits in either case
// (Linux), or the same with dashes as in a GUID, 8-4-4-4-12 (Windows),
// then at most one line end. An id of zeros is none.
bool ParseInstallationId(const char* text, size_t length, InstallationId& id);

// The digest's text, or false where the HMAC could not be computed.
bool InstallationDigest(const InstallationId& id, char (&digits)[kInstallationDigestDigits + 1]);

// Defined by each backend: HMAC-SHA256 keyed by the id over the message.
bool InstallationHmac(const InstallationId& id, const uint8_t* message, size_t length,
                      uint8_t (&hmac)[kInstallationHmacBytes]);
