// CNG (bcrypt.dll) for the Win32 sides of signature and SHA-256, loaded once
// by its full system path. Included only by *-win32.cc files.
#ifndef SUPPORT_CNG_WIN32_H_
#define SUPPORT_CNG_WIN32_H_

#include "support/win32.h"
// After windows.h, which it needs.
#include <bcrypt.h>

namespace support {

// ntstatus.h clashes with windows.h. Every status but success, and
// STATUS_INVALID_SIGNATURE above all, means no valid signature.
inline constexpr NTSTATUS kStatusSuccess = 0;

using OpenAlgorithmFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using CloseAlgorithmFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, ULONG);
using CreateHashFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
using HashDataFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using FinishHashFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using DestroyHashFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE);
using ImportKeyPairFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_KEY_HANDLE, LPCWSTR, BCRYPT_KEY_HANDLE*, PUCHAR,
                                          ULONG, ULONG);
using VerifyFn = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE, VOID*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
using DestroyKeyFn = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE);

struct cngApi {
  OpenAlgorithmFn open = nullptr;
  CloseAlgorithmFn close = nullptr;
  CreateHashFn createHash = nullptr;
  HashDataFn hashData = nullptr;
  FinishHashFn finishHash = nullptr;
  DestroyHashFn destroyHash = nullptr;
  ImportKeyPairFn importKey = nullptr;
  VerifyFn verify = nullptr;
  DestroyKeyFn destroyKey = nullptr;
  bool ok = false;
};

// The functions of the system's bcrypt.dll; `ok` is false when any is missing.
const cngApi& CNG();

// The SHA-256 provider, opened once for the whole process (creating a hash
// from it is cheap, opening it is not); null when CNG has none.
BCRYPT_ALG_HANDLE Sha256Provider();

}  // namespace support

#endif  // SUPPORT_CNG_WIN32_H_
