/*
 * Encrypts and decrypts a secret with the Windows data protection API, looked up in crypt32.dll at
 * run time. Both directions take the same path: empty the output, find the function, wrap the
 * input in a DATA_BLOB, call, then copy the result out of the buffer Windows allocated. No key is
 * passed or kept here, as Windows ties the blob to the user's logon.
 */
#include "support/win32.h"
// After windows.h, which it needs.
#include <wincrypt.h>

#include "support/secret.h"

namespace support {

const Error ErrNoDataProtection = Error::New("crypt32.dll is not available");

namespace {

using ProtectFn = BOOL(WINAPI*)(DATA_BLOB*, LPCWSTR, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB*);
using UnprotectFn = BOOL(WINAPI*)(DATA_BLOB*, LPWSTR*, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD,
                                  DATA_BLOB*);

// The static is set on the first call, and a failed load is remembered too, so it is not tried
// again.
HMODULE Crypt32() {
  static HMODULE lib = LoadSystemLibrary(L"crypt32.dll");
  return lib;
}

}  // namespace

Error ProtectForUser(std::string_view plain, std::string* blob) {
  blob->clear();
  auto fn = SystemProc<ProtectFn>(Crypt32(), "CryptProtectData");
  if (!fn) return ErrNoDataProtection;
  // A DATA_BLOB borrows the caller's bytes; the const_cast is there because the API takes a
  // non-const pointer.
  DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB out{};
  // With UI forbidden the call fails instead of showing a prompt.
  if (!fn(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return Win32Error("CryptProtectData", "", GetLastError());
  blob->assign(reinterpret_cast<char*>(out.pbData), out.cbData);
  SecureZeroMemory(&in, sizeof in);
  LocalFree(out.pbData);
  return Error();
}

Error UnprotectForUser(std::string_view blob, std::string* plain) {
  plain->clear();
  auto fn = SystemProc<UnprotectFn>(Crypt32(), "CryptUnprotectData");
  if (!fn) return ErrNoDataProtection;
  DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
  DATA_BLOB out{};
  if (!fn(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return Win32Error("CryptUnprotectData", "", GetLastError());
  plain->assign(reinterpret_cast<char*>(out.pbData), out.cbData);
  // This buffer holds the plain secret, so it is wiped after the copy and before LocalFree gives
  // the memory back to the heap.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return Error();
}

}  // namespace support
