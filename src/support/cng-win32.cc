/*
 * Looks up the bcrypt.dll functions at run time and opens one shared SHA-256 provider through
 * them. Both results sit in function-local statics, which C++ initialises once even when several
 * threads arrive together, and nothing here closes the provider.
 */
#include "support/cng-win32.h"

namespace support {

const cngApi& CNG() {
  static const cngApi api = [] {
    cngApi a;
    HMODULE lib = LoadSystemLibrary(L"bcrypt.dll");
    a.open = SystemProc<OpenAlgorithmFn>(lib, "BCryptOpenAlgorithmProvider");
    a.close = SystemProc<CloseAlgorithmFn>(lib, "BCryptCloseAlgorithmProvider");
    a.createHash = SystemProc<CreateHashFn>(lib, "BCryptCreateHash");
    a.hashData = SystemProc<HashDataFn>(lib, "BCryptHashData");
    a.finishHash = SystemProc<FinishHashFn>(lib, "BCryptFinishHash");
    a.destroyHash = SystemProc<DestroyHashFn>(lib, "BCryptDestroyHash");
    a.importKey = SystemProc<ImportKeyPairFn>(lib, "BCryptImportKeyPair");
    a.verify = SystemProc<VerifyFn>(lib, "BCryptVerifySignature");
    a.destroyKey = SystemProc<DestroyKeyFn>(lib, "BCryptDestroyKey");
    // One missing function makes ok false for the whole table, so a caller tests ok rather than
    // each pointer.
    a.ok = a.open && a.close && a.createHash && a.hashData && a.finishHash && a.destroyHash && a.importKey &&
           a.verify && a.destroyKey;
    return a;
  }();
  return api;
}

BCRYPT_ALG_HANDLE Sha256Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    const cngApi& api = CNG();
    BCRYPT_ALG_HANDLE h = nullptr;
    // ok comes first because open may be null. A failure is kept as well: later calls return the
    // same null without another try.
    if (!api.ok || api.open(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != kStatusSuccess) return BCRYPT_ALG_HANDLE();
    return h;
  }();
  return provider;
}

}  // namespace support
