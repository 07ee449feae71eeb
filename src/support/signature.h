// ECDSA signatures over P-256 with SHA-256, checked by the platform's own
// cryptography: CNG (bcrypt.dll) on Windows, OpenSSL's libcrypto elsewhere.
//
// Text forms, shared by the build setting, the signing tool and the site:
// - a public key is the standard padded Base64 of the 65-byte uncompressed
//   point 04 || X || Y (88 characters);
// - a signature file holds the standard padded Base64 of the DER-encoded
//   signature (a SEQUENCE of the INTEGERs r and s) on one line; white space
//   around it is ignored.
#ifndef SUPPORT_SIGNATURE_H_
#define SUPPORT_SIGNATURE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "support/error.h"

namespace support {

// 04 || X || Y.
inline constexpr size_t kEcPointSize = 65;
// r || s, 32 bytes each, big-endian: the form CNG takes.
inline constexpr size_t kRawSignatureSize = 64;
// A signature file is about 100 bytes; anything far larger is not one.
inline constexpr size_t kMaxSignatureFile = 1024;

// A well-formed signature that does not belong to the bytes and the key.
extern const Error ErrSignatureMismatch;

// The point of a public key in text form; `text` may carry white space around it.
Error ParsePublicKey(std::string_view text, std::string* point);

// A short name of a public key in text form, for telling keyed builds
// apart: the first 16 hexadecimal digits of the SHA-256 of its point
// (`base64 -d KEY.pub | sha256sum | cut -c1-16`); "" when `text` is not a key.
std::string PublicKeyFingerprint(std::string_view text);

// The r || s of a signature file.
Error ParseSignatureFile(std::string_view file, std::string* rs);

// Strict DER (minimal lengths and integers, nothing after the SEQUENCE) to
// r || s; r and s must be positive and fit in 32 bytes.
Error DecodeDERSignature(std::string_view der, std::string* rs);
// r || s (kRawSignatureSize bytes) to DER.
std::string EncodeDERSignature(std::string_view rs);

// No error when `rs` signs the SHA-256 of `message` under the key `point`;
// ErrSignatureMismatch when it does not; another error when the key is not a
// point of the curve or the platform cannot check signatures.
Error VerifySignature(std::string_view point, std::string_view message, std::string_view rs);

}  // namespace support

#endif  // SUPPORT_SIGNATURE_H_
