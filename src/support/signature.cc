/*
 * Turns the text forms of keys and signatures into raw bytes and back. A signature file passes
 * through trimming, Base64 and strict DER to become the 64 bytes of r || s that VerifySignature
 * takes; EncodeDERSignature goes the other way. The parsers empty their output first and fill it
 * only on success.
 */
#include "support/signature.h"

#include <optional>

#include "support/format.h"
#include "support/sha256.h"
#include "support/strings.h"

namespace support {

const Error ErrSignatureMismatch = Error::New("the signature does not match");

namespace {

constexpr size_t kScalarSize = kRawSignatureSize / 2;

// Only ASCII white space: a signature file is plain ASCII, and anything else
// around the Base64 text means it is something else.
std::string_view trimASCII(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// One DER INTEGER at the front of `in`, as a 32-byte big-endian scalar.
bool readScalar(std::string_view* in, std::string* out) {
  if (in->size() < 2 || (*in)[0] != 0x02) return false;
  auto len = static_cast<unsigned char>((*in)[1]);
  // 33 bytes are allowed for a 32-byte value whose top bit is set, as DER puts 00 before it to
  // keep it positive.
  if (len == 0 || len > kScalarSize + 1 || in->size() < 2u + len) return false;
  std::string_view v = in->substr(2, len);
  in->remove_prefix(2u + len);
  auto b0 = static_cast<unsigned char>(v[0]);
  if (b0 & 0x80) return false;                                                              // negative
  if (v.size() > 1 && b0 == 0 && !(static_cast<unsigned char>(v[1]) & 0x80)) return false;  // not minimal
  if (b0 == 0) v.remove_prefix(1);
  if (v.empty() || v.size() > kScalarSize) return false;
  if (v.find_first_not_of('\0') == std::string_view::npos) return false;  // zero
  // Left-padding restores the fixed width: an INTEGER of 31 bytes gets one 00 in front, so s
  // starts at offset 32 whatever the length of r.
  out->append(kScalarSize - v.size(), '\0');
  out->append(v);
  return true;
}

void appendScalar(std::string_view scalar, std::string* out) {
  // Stops before the last byte, so a scalar of zeros keeps one 00 and scalar[0] below exists.
  size_t skip = 0;
  while (skip + 1 < scalar.size() && scalar[skip] == '\0') ++skip;
  scalar.remove_prefix(skip);
  bool pad = static_cast<unsigned char>(scalar[0]) & 0x80;
  out->push_back(0x02);
  out->push_back(static_cast<char>(scalar.size() + (pad ? 1 : 0)));
  if (pad) out->push_back('\0');
  out->append(scalar);
}

}  // namespace

Error ParsePublicKey(std::string_view text, std::string* point) {
  point->clear();
  std::optional<std::string> raw = Base64Decode(trimASCII(text));
  if (!raw) return Error::New("the public key is not Base64");
  // Checks the form alone; whether the point lies on the curve comes out when VerifySignature
  // imports it.
  if (raw->size() != kEcPointSize || (*raw)[0] != 0x04) {
    return Errorf("the public key is not an uncompressed P-256 point (%d bytes)", raw->size());
  }
  *point = std::move(*raw);
  return Error();
}

std::string PublicKeyFingerprint(std::string_view text) {
  std::string point;
  if (ParsePublicKey(text, &point)) return "";
  return Sha256Hex(point).substr(0, 16);
}

Error ParseSignatureFile(std::string_view file, std::string* rs) {
  rs->clear();
  // Tested before decoding, so a huge file costs no work.
  if (file.size() > kMaxSignatureFile) return Errorf("over %d bytes", kMaxSignatureFile);
  std::string_view text = trimASCII(file);
  if (text.empty()) return Error::New("empty");
  std::optional<std::string> der = Base64Decode(text);
  if (!der) return Error::New("not Base64");
  return DecodeDERSignature(*der, rs);
}

Error DecodeDERSignature(std::string_view der, std::string* rs) {
  rs->clear();
  const Error bad = Error::New("not a DER ECDSA signature");
  // Two INTEGERs of at most 33 bytes keep the SEQUENCE in the short length form.
  if (der.size() < 2 || der[0] != 0x30) return bad;
  auto len = static_cast<unsigned char>(der[1]);
  // Exact equality rejects both a truncated signature and bytes after it.
  if (len & 0x80 || len != der.size() - 2) return bad;
  std::string_view body = der.substr(2);
  std::string out;
  // readScalar consumes what it reads, so the second call starts at s, and a leftover byte inside
  // the SEQUENCE is an error.
  if (!readScalar(&body, &out) || !readScalar(&body, &out) || !body.empty()) return bad;
  *rs = std::move(out);
  return Error();
}

std::string EncodeDERSignature(std::string_view rs) {
  std::string body;
  appendScalar(rs.substr(0, kScalarSize), &body);
  appendScalar(rs.substr(kScalarSize, kScalarSize), &body);
  std::string der;
  der.push_back(0x30);
  // One length byte is enough: each INTEGER takes at most 2 + 33 bytes, so the body is at most 70,
  // below the 128 where the long form starts.
  der.push_back(static_cast<char>(body.size()));
  der += body;
  return der;
}

}  // namespace support
