/*
 * Tests the path from signature file and key text to a verdict, using signatures made by openssl
 * as fixed data. The helpers point and check run the parsers and VerifySignature in the order a
 * caller would. The later tests build malformed DER and key texts by cutting and joining bytes of
 * the valid ones, so each case breaks a single rule and must fail with the expected message.
 */
#include "support/signature.h"

#include <gtest/gtest.h>

#include "support/signature_test_util.h"
#include "support/strings.h"

namespace support {
namespace {

namespace k = testkeys;

// A key that does not parse fails the test here but does not stop it; the empty point then goes on
// to VerifySignature.
std::string point(const char* text) {
  std::string p;
  EXPECT_FALSE(ParsePublicKey(text, &p));
  return p;
}

// The outcome of checking a signature file against a text and a key: "ok",
// "mismatch", or the error's text.
std::string check(const char* key, std::string_view message, std::string_view file) {
  std::string rs;
  // Parse errors return before the key is looked at, so their text is told apart from a verdict on
  // the signature.
  if (Error e = ParseSignatureFile(file, &rs)) return e.message();
  Error e = VerifySignature(point(key), message, rs);
  if (!e) return "ok";
  return e.Is(ErrSignatureMismatch) ? "mismatch" : e.message();
}

// The same signatures made by openssl verify here with CNG (Windows) or
// libcrypto, and nothing else does.
TEST(Signature, VerifiesWhatOpenSSLSigned) {
  std::string changed = k::kManifest;
  // Byte 20 is the "n" of Vorn.bin, which turns into "o": the line stays well formed and the
  // signature alone can reveal the change.
  changed[20] ^= 1;
  struct Case {
    const char* name;
    const char* key;
    std::string message;
    std::string file;
    const char* want;
  } cases[] = {
      {"signed", k::kPublic, k::kManifest, k::kManifestSig, "ok"},
      {"CR LF after it", k::kPublic, k::kManifest, std::string(k::kManifestSig) + "\r\n", "ok"},
      {"other s of the pair", k::kPublic, k::kManifest, k::kManifestSigLowS, "ok"},
      {"empty text", k::kPublic, "", k::kEmptySig, "ok"},
      {"by the other key", k::kOtherPublic, k::kManifest, k::kManifestSigOther, "ok"},
      {"one bit of the text", k::kPublic, changed, k::kManifestSig, "mismatch"},
      {"text cut short", k::kPublic, std::string(k::kManifest).substr(1), k::kManifestSig, "mismatch"},
      {"signature of other bytes", k::kPublic, k::kManifest, k::kEmptySig, "mismatch"},
      {"signed by another key", k::kPublic, k::kManifest, k::kManifestSigOther, "mismatch"},
      {"checked with another key", k::kOtherPublic, k::kManifest, k::kManifestSig, "mismatch"},
      {"r is the group order", k::kPublic, k::kManifest, k::kManifestSigROrder, "mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(c.key, c.message, c.file), c.want);
  }
  // Every single bit of r || s matters.
  std::string rs;
  ASSERT_FALSE(ParseSignatureFile(k::kManifestSig, &rs));
  // A sample of 9 bits out of 512, from 0 to 488. As 61 is odd, the position within the byte
  // changes from step to step: bit 61 is bit 5 of byte 7, bit 122 is bit 2 of byte 15.
  for (size_t bit = 0; bit < rs.size() * 8; bit += 61) {
    SCOPED_TRACE(bit);
    std::string flipped = rs;
    flipped[bit / 8] ^= static_cast<char>(1 << (bit % 8));
    EXPECT_EQ(VerifySignature(point(k::kPublic), k::kManifest, flipped), ErrSignatureMismatch);
  }
}

TEST(Signature, SignatureFileForms) {
  std::string der = *Base64Decode(k::kManifestSig);
  auto b64 = [](std::string bytes) { return Base64Encode(bytes); };
  // r of the first has its top bit set and needs a leading 00; r of the other does not.
  std::string other = *Base64Decode(k::kManifestSigOther);
  // The offsets below rest on the layout of der, 72 bytes: 30 46, then 02 21 00 and r at 5, then
  // 02 21 00 and s at 40. In other, r starts at 4. The cases that alter r also adjust the SEQUENCE
  // length, such as 0x45 once a byte is dropped, so that the INTEGER check is what rejects them.
  // The truncated case keeps 92 characters, still whole Base64 groups, and so fails in the DER
  // step.
  struct Case {
    const char* name;
    std::string file;
    const char* want;  // "" parses
  } cases[] = {
      {"one line", k::kManifestSig, ""},
      {"spaces around", std::string("  ") + k::kManifestSig + " \n", ""},
      {"empty", "", "empty"},
      {"blank", " \r\n", "empty"},
      {"HTML", "<html><body>404 Not Found</body></html>\n", "not Base64"},
      {"line break inside", std::string(k::kManifestSig).insert(40, "\n"), "not Base64"},
      {"truncated", std::string(k::kManifestSig).substr(0, 92), "not a DER ECDSA signature"},
      {"oversized", std::string(kMaxSignatureFile + 1, 'A'), "over 1024 bytes"},
      {"raw r||s instead of DER", b64(der.substr(5, 32) + der.substr(40, 32)), "not a DER ECDSA signature"},
      {"byte after the sequence", b64(der + '\0'), "not a DER ECDSA signature"},
      {"sequence length off", b64(std::string(1, 0x30) + char(der.size() - 1) + der.substr(2)),
       "not a DER ECDSA signature"},
      {"long length form", b64(std::string("\x30\x81", 2) + der.substr(1)), "not a DER ECDSA signature"},
      {"leading zero dropped (negative r)", b64(std::string("\x30\x45\x02\x20", 4) + der.substr(5)),
       "not a DER ECDSA signature"},
      {"leading zero not needed", b64(std::string("\x30\x46\x02\x21\x00", 5) + other.substr(4)),
       "not a DER ECDSA signature"},
      {"r is zero", b64(std::string("\x30\x26\x02\x01\x00", 5) + der.substr(37)), "not a DER ECDSA signature"},
      {"r of 33 bytes", b64(std::string("\x30\x46\x02\x21\x01", 5) + der.substr(5)), "not a DER ECDSA signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old value must be gone after a failure, which the size check below proves.
    std::string rs = "old";
    Error e = ParseSignatureFile(c.file, &rs);
    EXPECT_EQ(e.message(), c.want);
    EXPECT_EQ(rs.size(), e ? 0u : kRawSignatureSize);
  }
}

TEST(Signature, DERRoundTrip) {
  // Scalars with and without a leading 00 byte, and a short one.
  for (const char* file : {k::kManifestSig, k::kManifestSigOther, k::kManifestSigLowS, k::kEmptySig}) {
    SCOPED_TRACE(file);
    std::string rs;
    ASSERT_FALSE(ParseSignatureFile(file, &rs));
    // Strict DER has one encoding for each pair, so decoding and encoding again must give back the
    // same text.
    EXPECT_EQ(Base64Encode(EncodeDERSignature(rs)), file);
  }
  // Here r is 1 and s is 80 followed by 31 zero bytes. r shrinks to 02 01 01 and s grows to 33
  // bytes with its 00, so the body is 3 + 35 = 38 bytes, the 0x26 expected below.
  std::string small(kRawSignatureSize, '\0');
  small[31] = 1;
  small[32] = static_cast<char>(0x80);
  std::string der = EncodeDERSignature(small);
  EXPECT_EQ(der.substr(0, 5), std::string("\x30\x26\x02\x01\x01", 5));
  std::string back;
  ASSERT_FALSE(DecodeDERSignature(der, &back));
  // Decoding must restore the 31 zero bytes the encoder dropped from r.
  EXPECT_EQ(back, small);
}

TEST(Signature, PublicKeyForms) {
  std::string p;
  ASSERT_FALSE(ParsePublicKey(std::string(k::kPublic) + "\n", &p));
  EXPECT_EQ(p.size(), kEcPointSize);
  std::string raw = *Base64Decode(k::kPublic);
  struct Case {
    const char* name;
    std::string text;
    const char* want;
  } cases[] = {
      {"not Base64", "BFqI q5QF", "the public key is not Base64"},
      {"compressed", Base64Encode("\x02" + raw.substr(1, 32)),
       "the public key is not an uncompressed P-256 point (33 bytes)"},
      {"X and Y without 04", Base64Encode(raw.substr(1)),
       "the public key is not an uncompressed P-256 point (64 bytes)"},
      {"empty", "", "the public key is not an uncompressed P-256 point (0 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // p still holds the good point from above in the first round, so the empty result shows that a
    // failed parse clears it.
    EXPECT_EQ(ParsePublicKey(c.text, &p).message(), c.want);
    EXPECT_EQ(p, "");
  }
  // Well formed, but not a point of the curve: no signature verifies under it.
  std::string off = raw;
  // Changes the lowest bit of Y and keeps the length and the 04 prefix, so ParsePublicKey would
  // accept these bytes.
  off[64] ^= 1;
  std::string rs;
  ASSERT_FALSE(ParseSignatureFile(k::kManifestSig, &rs));
  Error e = VerifySignature(off, k::kManifest, rs);
  // Any error will do, as a platform may refuse the key on import or fail the signature later.
  EXPECT_TRUE(e);
}

// The fingerprint -version prints: what `base64 -d KEY.pub | sha256sum | cut -c1-16` gives.
TEST(Signature, ShortNameOfTheKeysPoint) {
  // The trailing line break is trimmed before decoding and so does not change the fingerprint.
  EXPECT_EQ(PublicKeyFingerprint(
                "BFqIq5QF91Go8L2v2VErsdTisfxgL61e6eb22ToGh7Pw0JlmTt2QAnd7of8qqvo44ceI3I4IbueMNHfKxXKUrLw=\n"),
            "dc01d708ffdd46d5");
  EXPECT_EQ(PublicKeyFingerprint("not a key"), "");
  // Empty text decodes to 0 bytes, which is no point, so it has no fingerprint either.
  EXPECT_EQ(PublicKeyFingerprint(""), "");
}

}  // namespace
}  // namespace support
