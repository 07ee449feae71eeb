/*
 * Runs TrustedCAsFromEnvironment over a table of made-up environments, so the variables of the
 * process running the test play no part.
 */
#include "support/ca_trust.h"

#include <gtest/gtest.h>

#include <map>

namespace support {
namespace {

TEST(CaTrust, ReadsTheVariablesAsCurlDoes) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string file, dir;
  };
  // Each row gives the environment, then the expected file and dir. "bundle wins" sets all three
  // variables and still expects an empty dir.
  const Case cases[] = {
      {"none", {}, "", ""},
      {"bundle", {{"CURL_CA_BUNDLE", "/ca.pem"}}, "/ca.pem", ""},
      {"bundle wins",
       {{"CURL_CA_BUNDLE", "/ca.pem"}, {"SSL_CERT_FILE", "/f.pem"}, {"SSL_CERT_DIR", "/d"}},
       "/ca.pem",
       ""},
      {"file and dir", {{"SSL_CERT_FILE", "/f.pem"}, {"SSL_CERT_DIR", "/d"}}, "/f.pem", "/d"},
      {"dir alone", {{"SSL_CERT_DIR", "/d"}}, "", "/d"},
      {"empty bundle is unset", {{"CURL_CA_BUNDLE", ""}, {"SSL_CERT_FILE", "/f.pem"}}, "/f.pem", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A name missing from the map reads as "", which is how the lookup reports an unset variable.
    TrustedCAs got = TrustedCAsFromEnvironment([&](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    });
    EXPECT_EQ(got.file, c.file);
    EXPECT_EQ(got.dir, c.dir);
  }
}

}  // namespace
}  // namespace support
