/*
 * Checks an ECDSA P-256 signature with CNG. The message is hashed first through Sha256, then the
 * point is repacked as a CNG key blob and imported, and the digest is verified against r || s,
 * which CNG takes as it is, without DER.
 */
#include <cstring>

#include "support/cng-win32.h"
#include "support/sha256.h"
#include "support/signature.h"

namespace support {
namespace {

// An algorithm provider, closed when it goes.
class algorithm {
 public:
  algorithm(const cngApi& api, LPCWSTR name) : api_(api) {
    if (api_.open(&h_, name, nullptr, 0) != kStatusSuccess) h_ = nullptr;
  }
  ~algorithm() {
    if (h_) api_.close(h_, 0);
  }
  algorithm(const algorithm&) = delete;
  algorithm& operator=(const algorithm&) = delete;
  BCRYPT_ALG_HANDLE get() const { return h_; }

 private:
  const cngApi& api_;
  BCRYPT_ALG_HANDLE h_ = nullptr;
};

}  // namespace

Error VerifySignature(std::string_view point, std::string_view message, std::string_view rs) {
  if (rs.size() != kRawSignatureSize) return ErrSignatureMismatch;
  const cngApi& api = CNG();
  if (!api.ok) return Error::New("bcrypt.dll is not available");
  if (point.size() != kEcPointSize) return Error::New("the public key is not a point of P-256");

  Sha256 hash;
  hash.Update(message);
  unsigned char digest[kSha256Size];
  if (Error e = hash.Sum(digest)) return e;

  // BCRYPT_ECCPUBLIC_BLOB: the header, then X and Y without the 04 prefix.
  std::string blob(sizeof(BCRYPT_ECCKEY_BLOB), '\0');
  // 32 is the length of one coordinate in bytes, so the blob is the 8-byte header plus 64 bytes of
  // X and Y, 72 in all.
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
  // CNG takes a non-const pointer, so it gets a copy.
  std::string sig(rs);
  NTSTATUS st = api.verify(key, nullptr, digest, sizeof digest, reinterpret_cast<PUCHAR>(sig.data()),
                           static_cast<ULONG>(sig.size()), 0);
  // The key goes before its provider, which alg closes on return.
  api.destroyKey(key);
  // A signature CNG rejects as malformed or out of range also counts as a mismatch.
  return st == kStatusSuccess ? Error() : ErrSignatureMismatch;
}

}  // namespace support
