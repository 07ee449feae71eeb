// Signature files and public keys: whatever a site serves is refused or
// parses to a well-formed value, strict DER re-encodes to the very bytes it
// came from, and checking a parsed signature never crashes and never passes
// for bytes nobody signed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/signature.h"
#include "support/strings.h"

namespace {

// tests/keys/test-only-manifest-key.pub
constexpr const char* kKey = "BFqIq5QF91Go8L2v2VErsdTisfxgL61e6eb22ToGh7Pw0JlmTt2QAnd7of8qqvo44ceI3I4IbueMNHfKxXKUrLw=";

void checkDER(std::string_view der) {
  std::string rs;
  if (support::DecodeDERSignature(der, &rs)) return;
  if (rs.size() != support::kRawSignatureSize || support::EncodeDERSignature(rs) != der) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Raw DER reaches the decoder's corners far sooner than Base64 does.
  checkDER(text);

  std::string rs;
  if (!support::ParseSignatureFile(text, &rs)) {
    if (rs.size() != support::kRawSignatureSize || size > support::kMaxSignatureFile) abort();
    std::string point;
    if (support::ParsePublicKey(kKey, &point)) abort();
    if (!support::VerifySignature(point, text, rs)) abort();
    std::string again;
    if (support::ParseSignatureFile(support::Base64Encode(support::EncodeDERSignature(rs)), &again) || again != rs)
      abort();
  }

  std::string point;
  if (!support::ParsePublicKey(text, &point)) {
    if (point.size() != support::kEcPointSize || point[0] != 0x04) abort();
  }
  return 0;
}
