/*
 * Takes the first source that is set: a non-empty CURL_CA_BUNDLE returns early, so dir stays empty
 * even when SSL_CERT_DIR has a value.
 */
#include "support/ca_trust.h"

namespace support {

TrustedCAs TrustedCAsFromEnvironment(const std::function<std::string(const char*)>& getenv) {
  TrustedCAs out;
  out.file = getenv("CURL_CA_BUNDLE");
  if (!out.file.empty()) return out;
  out.file = getenv("SSL_CERT_FILE");
  out.dir = getenv("SSL_CERT_DIR");
  return out;
}

}  // namespace support
