// A machine id and its digest as the lock of a collection names it: the
// first 16 bytes of HMAC-SHA256 keyed by the id over GLENT's application
// key, worked out apart from GLENT (openssl dgst -sha256 -mac HMAC).
#pragma once

inline constexpr char kKnownMachineId[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
// The same id as Windows writes a GUID.
inline constexpr char kKnownMachineGuid[] = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
inline constexpr char kKnownInstallationDigest[] = "f9ed0c3dce0477ecaa72938a4282dada";
