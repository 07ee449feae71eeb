// Signing keys of an update site for vorn-manifest: ECDSA P-256 with
// SHA-256, in the text forms of support/signature.h. libcrypto does the work.
#ifndef TOOLS_MANIFEST_SIGN_H_
#define TOOLS_MANIFEST_SIGN_H_

#include <string>
#include <string_view>

namespace publish {

// Signs `data` with the P-256 private key of the PEM file `keyFile` (as
// `openssl ecparam -genkey -name prime256v1` or GenerateKey writes it). Gives
// the signature file's text and the key's public half in text form.
bool SignWithKeyFile(const std::string& keyFile, std::string_view data, std::string* signatureFile,
                     std::string* publicKey, std::string* error);

// A new key pair: the private key as PEM (PKCS #8) and the public key in text form.
bool GenerateKey(std::string* privatePem, std::string* publicKey, std::string* error);

}  // namespace publish

#endif  // TOOLS_MANIFEST_SIGN_H_
