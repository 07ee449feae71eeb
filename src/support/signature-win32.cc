#include "support/win32.h"
// After windows.h, which it needs.
#include <bcrypt.h>

#include <cstring>

#include "support/signature.h"

namespace support {
namespace {

// ntstatus.h clashes with windows.h. Every status but success, and
// STATUS_INVALID_SIGNATURE above all, means no valid signature.
constexpr NTSTATUS kStatusSuccess = 0;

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

struct cng {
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

const cng& CNG() {
  static const cng api = [] {
    cng a;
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
    a.ok = a.open && a.close && a.createHash && a.hashData && a.finishHash && a.destroyHash && a.importKey &&
           a.verify && a.destroyKey;
    return a;
  }();
  return api;
}

// An algorithm provider, closed when it goes.
class algorithm {
 public:
  algorithm(const cng& api, LPCWSTR name) : api_(api) {
    if (api_.open(&h_, name, nullptr, 0) != kStatusSuccess) h_ = nullptr;
  }
  ~algorithm() {
    if (h_) api_.close(h_, 0);
  }
  algorithm(const algorithm&) = delete;
  algorithm& operator=(const algorithm&) = delete;
  BCRYPT_ALG_HANDLE get() const { return h_; }

 private:
  const cng& api_;
  BCRYPT_ALG_HANDLE h_ = nullptr;
};

Error sha256(const cng& api, std::string_view message, unsigned char (&digest)[32]) {
  algorithm alg(api, BCRYPT_SHA256_ALGORITHM);
  BCRYPT_HASH_HANDLE h = nullptr;
  // A null object buffer lets CNG keep the hash state itself (Windows 7 and later).
  if (!alg.get() || api.createHash(alg.get(), &h, nullptr, 0, nullptr, 0, 0) != kStatusSuccess) {
    return Error::New("CNG has no SHA-256");
  }
  NTSTATUS st = kStatusSuccess;
  // In pieces: the length CNG takes is 32 bits.
  constexpr size_t kPiece = 1 << 30;
  for (size_t off = 0; st == kStatusSuccess && off < message.size(); off += kPiece) {
    std::string_view piece = message.substr(off, kPiece);
    st =
        api.hashData(h, reinterpret_cast<PUCHAR>(const_cast<char*>(piece.data())), static_cast<ULONG>(piece.size()), 0);
  }
  if (st == kStatusSuccess) st = api.finishHash(h, digest, sizeof digest, 0);
  api.destroyHash(h);
  return st == kStatusSuccess ? Error() : Error::New("SHA-256 through CNG failed");
}

}  // namespace

Error VerifySignature(std::string_view point, std::string_view message, std::string_view rs) {
  if (rs.size() != kRawSignatureSize) return ErrSignatureMismatch;
  const cng& api = CNG();
  if (!api.ok) return Error::New("bcrypt.dll is not available");
  if (point.size() != kEcPointSize) return Error::New("the public key is not a point of P-256");

  unsigned char digest[32];
  if (Error e = sha256(api, message, digest)) return e;

  // BCRYPT_ECCPUBLIC_BLOB: the header, then X and Y without the 04 prefix.
  std::string blob(sizeof(BCRYPT_ECCKEY_BLOB), '\0');
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  memcpy(blob.data(), &header, sizeof header);
  blob.append(point.substr(1));

  algorithm alg(api, BCRYPT_ECDSA_P256_ALGORITHM);
  if (!alg.get()) return Error::New("CNG has no ECDSA P-256");
  BCRYPT_KEY_HANDLE key = nullptr;
  if (api.importKey(alg.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, reinterpret_cast<PUCHAR>(blob.data()),
                    static_cast<ULONG>(blob.size()), 0) != kStatusSuccess) {
    return Error::New("the public key is not a point of P-256");
  }
  std::string sig(rs);
  NTSTATUS st = api.verify(key, nullptr, digest, sizeof digest, reinterpret_cast<PUCHAR>(sig.data()),
                           static_cast<ULONG>(sig.size()), 0);
  api.destroyKey(key);
  return st == kStatusSuccess ? Error() : ErrSignatureMismatch;
}

}  // namespace support
