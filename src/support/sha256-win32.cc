/*
 * Computes SHA-256 with a CNG hash object, which is made anew by each Reset because a finished one
 * cannot be fed again. A failure at any step clears ok, later Updates then do nothing, and Sum
 * reports it.
 */
#include "support/cng-win32.h"
#include "support/sha256.h"

namespace support {

struct Sha256::state {
  BCRYPT_HASH_HANDLE h = nullptr;
  bool ok = false;
};

Sha256::Sha256() : s_(new state) { Reset(); }

Sha256::~Sha256() {
  if (s_->h) CNG().destroyHash(s_->h);
}

void Sha256::Reset() {
  const cngApi& api = CNG();
  if (s_->h) api.destroyHash(s_->h);
  s_->h = nullptr;
  BCRYPT_ALG_HANDLE alg = Sha256Provider();
  // A null object buffer lets CNG keep the hash state itself (Windows 7 and later).
  s_->ok = alg && api.createHash(alg, &s_->h, nullptr, 0, nullptr, 0, 0) == kStatusSuccess;
  // The destructor and the next Reset destroy any non-null handle, so a failed creation must leave
  // null.
  if (!s_->ok) s_->h = nullptr;
}

void Sha256::Update(std::string_view data) {
  // In pieces: the length CNG takes is 32 bits.
  constexpr size_t kPiece = 1 << 30;
  // 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB; empty data makes no call.
  for (size_t off = 0; s_->ok && off < data.size(); off += kPiece) {
    std::string_view piece = data.substr(off, kPiece);
    s_->ok = CNG().hashData(s_->h, reinterpret_cast<PUCHAR>(const_cast<char*>(piece.data())),
                            static_cast<ULONG>(piece.size()), 0) == kStatusSuccess;
  }
}

Error Sha256::Sum(unsigned char (&digest)[kSha256Size]) {
  bool ok = s_->ok && CNG().finishHash(s_->h, digest, kSha256Size, 0) == kStatusSuccess;
  s_->ok = false;
  if (!ok) return Error::New(Sha256Provider() ? "SHA-256 through CNG failed" : "CNG has no SHA-256");
  return Error();
}

}  // namespace support
