/*
 * Creates P-256 keys and signs data with them through libcrypto, handing everything back as text:
 * PEM for the private key, Base64 for the public key and the signature. Both public functions
 * derive the public key through one helper, so a key prints the same when generated and when used.
 * Failures return false with a message, and smart pointers free the libcrypto objects on each
 * path.
 */
#include "sign.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>

#include "support/strings.h"

namespace publish {
namespace {

struct freePkey {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct freeBio {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct freeMdCtx {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using pkeyPtr = std::unique_ptr<EVP_PKEY, freePkey>;

// libcrypto's reason for the last failure, after `what`.
bool fail(const std::string& what, std::string* error) {
  // ERR_get_error takes the oldest queued error. The rest are cleared so that a later failure does
  // not report a leftover reason.
  unsigned long code = ERR_get_error();
  char reason[256] = "";
  if (code) ERR_error_string_n(code, reason, sizeof reason);
  ERR_clear_error();
  *error = code ? what + " (" + reason + ")" : what;
  return false;
}

bool isP256(EVP_PKEY* key) {
  char group[64] = "";
  size_t len = 0;
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) != 1) return false;
  // "prime256v1" is OpenSSL's name for the curve that GenerateKey requests as "P-256".
  return std::string(group) == "prime256v1";
}

// The uncompressed point of a key, Base64.
bool publicText(EVP_PKEY* key, std::string* out, std::string* error) {
  // An uncompressed P-256 point is 65 bytes: the 0x04 marker, then 32 bytes each for X and Y. In
  // Base64 that makes 88 characters.
  unsigned char point[65];
  size_t len = 0;
  // A key file may ask for the compressed form. The result is not tested here because the length
  // and marker checks below reject anything but the uncompressed form.
  EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed");
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point, &len) != 1 ||
      len != sizeof point || point[0] != 0x04) {
    return fail("cannot read the public key", error);
  }
  *out = support::Base64Encode(std::string_view(reinterpret_cast<char*>(point), len));
  return true;
}

}  // namespace

bool SignWithKeyFile(const std::string& keyFile, std::string_view data, std::string* signatureFile,
                     std::string* publicKey, std::string* error) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(keyFile.c_str(), "rb"), std::fclose);
  if (!f) {
    *error = keyFile + ": cannot be opened";
    return false;
  }
  // Skips the "EC PARAMETERS" block that openssl ecparam writes first.
  pkeyPtr key(PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr));
  if (!key) return fail(keyFile + ": no PEM private key", error);
  if (!isP256(key.get())) {
    *error = keyFile + ": not a P-256 (prime256v1) key";
    return false;
  }
  if (!publicText(key.get(), publicKey, error)) return false;
  std::unique_ptr<EVP_MD_CTX, freeMdCtx> md(EVP_MD_CTX_new());
  size_t len = 0;
  // The first EVP_DigestSign has no output buffer and only reports the largest size a signature
  // can take.
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return fail("signing failed", error);
  }
  std::string der(len, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(der.data()), &len,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return fail("signing failed", error);
  }
  // A DER signature varies in length with its two integers: of 72 bytes reserved, 70 may be used.
  // The unused tail must go before encoding.
  der.resize(len);
  *signatureFile = support::Base64Encode(der) + "\n";
  return true;
}

bool GenerateKey(std::string* privatePem, std::string* publicKey, std::string* error) {
  pkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return fail("key generation failed", error);
  if (!publicText(key.get(), publicKey, error)) return false;
  std::unique_ptr<BIO, freeBio> bio(BIO_new(BIO_s_mem()));
  // No cipher is passed, so the PEM is unencrypted and its protection is up to the caller.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return fail("cannot write the private key", error);
  }
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  // The data still belongs to the BIO, so it is copied before the BIO is freed on return.
  privatePem->assign(data, static_cast<size_t>(n));
  return true;
}

}  // namespace publish
