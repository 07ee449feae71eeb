// SHA-256 fed as a stream, computed by the platform's own cryptography: CNG
// (bcrypt.dll, loaded from the system folder) on Windows, OpenSSL's libcrypto
// elsewhere. No hand-written hash: the digest guards every installed byte.
#ifndef SUPPORT_SHA256_H_
#define SUPPORT_SHA256_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.h"

namespace support {

// A digest as text: 64 lower-case hexadecimal digits.
inline constexpr size_t kSha256HexSize = 64;

// A digest's 32 bytes.
inline constexpr size_t kSha256Size = 32;

// True when `text` is a digest in its text form.
bool IsSha256Hex(std::string_view text);
// The text form of a digest's kSha256Size bytes.
std::string Sha256Text(const unsigned char* digest);

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Starts a new digest; the bytes fed before are forgotten.
  void Reset();
  void Update(std::string_view data);
  // The digest of everything fed since the last Reset. An error when the
  // platform could not compute it. Either way a Reset must come before the
  // next Update.
  Error Sum(unsigned char (&digest)[kSha256Size]);
  // The same as text.
  Error Finish(std::string* hex);

 private:
  struct state;
  std::unique_ptr<state> s_;
};

// The SHA-256 of `data` as text; "" when the platform cannot compute it.
std::string Sha256Hex(std::string_view data);

}  // namespace support

#endif  // SUPPORT_SHA256_H_
