/*
 * Computes SHA-256 with a libcrypto digest context held for the life of the object. One flag, ok,
 * carries any failure from Reset or Update forward to Sum, which is where the caller learns of it.
 */
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>

#include "support/sha256.h"

namespace support {

struct Sha256::state {
  EVP_MD_CTX* md = nullptr;
  bool ok = false;
};

Sha256::Sha256() : s_(new state) {
  s_->md = EVP_MD_CTX_new();
  Reset();
}

Sha256::~Sha256() { EVP_MD_CTX_free(s_->md); }

void Sha256::Reset() {
  s_->ok = s_->md && EVP_DigestInit_ex(s_->md, EVP_sha256(), nullptr) == 1;
  // Entries left in the thread's error queue could be taken for the failure of a later libcrypto
  // call.
  if (!s_->ok) ERR_clear_error();
}

void Sha256::Update(std::string_view data) {
  if (s_->ok && !data.empty()) s_->ok = EVP_DigestUpdate(s_->md, data.data(), data.size()) == 1;
}

Error Sha256::Sum(unsigned char (&digest)[kSha256Size]) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  bool ok = s_->ok && EVP_DigestFinal_ex(s_->md, out, &len) == 1 && len == kSha256Size;
  // A finished context takes no more data; this makes a second Sum fail until Reset.
  s_->ok = false;
  if (!ok) {
    ERR_clear_error();
    return Error::New("libcrypto cannot compute SHA-256");
  }
  std::copy(out, out + kSha256Size, digest);
  return Error();
}

}  // namespace support
