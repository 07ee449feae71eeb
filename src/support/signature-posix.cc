#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

#include "support/signature.h"

namespace support {
namespace {

struct freePkey {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct freePkeyCtx {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct freeMdCtx {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The key from its point; the import checks that the point is on the curve.
std::unique_ptr<EVP_PKEY, freePkey> importKey(std::string_view point) {
  std::unique_ptr<EVP_PKEY_CTX, freePkeyCtx> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  char group[] = "prime256v1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(point.data()), point.size()),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) return nullptr;
  return std::unique_ptr<EVP_PKEY, freePkey>(key);
}

}  // namespace

Error VerifySignature(std::string_view point, std::string_view message, std::string_view rs) {
  if (rs.size() != kRawSignatureSize) return ErrSignatureMismatch;
  Error result;
  std::unique_ptr<EVP_PKEY, freePkey> key = point.size() == kEcPointSize ? importKey(point) : nullptr;
  std::unique_ptr<EVP_MD_CTX, freeMdCtx> md(EVP_MD_CTX_new());
  if (!key) {
    result = Error::New("the public key is not a point of P-256");
  } else if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    result = Error::New("libcrypto cannot check ECDSA signatures");
  } else {
    std::string der = EncodeDERSignature(rs);
    // 0 is a mismatch and a negative value a signature libcrypto could not
    // read; neither is a valid signature.
    int ok = EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                              reinterpret_cast<const unsigned char*>(message.data()), message.size());
    if (ok != 1) result = ErrSignatureMismatch;
  }
  // The reasons libcrypto queued for this thread are not used.
  ERR_clear_error();
  return result;
}

}  // namespace support
