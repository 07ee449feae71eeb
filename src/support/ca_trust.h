// Which certificate authorities the Linux build's HTTPS trusts besides the
// system's bundle: the ones the environment names, read the way the curl
// tool and other libcurl programs read them, so that a site behind a
// private CA works without replacing the system bundle. Windows trusts what
// the system's certificate store holds, and reads none of these.
#ifndef SUPPORT_CA_TRUST_H_
#define SUPPORT_CA_TRUST_H_

#include <functional>
#include <string>

namespace support {

struct TrustedCAs {
  std::string file;  // a PEM bundle used in place of the system's; "" for the system's
  std::string dir;   // a folder of hashed certificates (c_rehash); "" for none
};

// CURL_CA_BUNDLE names the bundle; without it SSL_CERT_FILE names the bundle
// and SSL_CERT_DIR the folder. `getenv` gives a variable's value, "" when
// unset; an empty value counts as unset.
TrustedCAs TrustedCAsFromEnvironment(const std::function<std::string(const char*)>& getenv);

}  // namespace support

#endif  // SUPPORT_CA_TRUST_H_
