/*
 * Holds the part of the digest code that is the same on each platform: the text form, its check,
 * and the one-call Sha256Hex, which runs Update and then Finish on a fresh object.
 */
#include "support/sha256.h"

namespace support {

bool IsSha256Hex(std::string_view text) {
  if (text.size() != kSha256HexSize) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string Sha256Text(const unsigned char* digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string out(kSha256HexSize, '0');
  for (size_t i = 0; i < kSha256Size; ++i) {
    // The high half comes first: 0xba gives kHex[11] and kHex[10], "ba".
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

Error Sha256::Finish(std::string* hex) {
  hex->clear();
  unsigned char digest[kSha256Size];
  if (Error e = Sum(digest)) return e;
  *hex = Sha256Text(digest);
  return Error();
}

std::string Sha256Hex(std::string_view data) {
  Sha256 h;
  h.Update(data);
  std::string hex;
  // An Error converts to true when it holds a failure.
  if (h.Finish(&hex)) return "";
  return hex;
}

}  // namespace support
