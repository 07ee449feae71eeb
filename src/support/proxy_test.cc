/*
 * Checks loopback detection, the choice of a proxy from the environment, and the reading of
 * no_proxy and Windows lists. Each test walks a table of cases and names the current one in a
 * trace, so a failure shows its row. The environment is a map passed in through the lookup
 * function, so the machine's own proxy settings have no effect.
 */
#include "support/proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace support {
namespace {

TEST(Proxy, LoopbackHosts) {
  struct Case {
    const char* host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.255.3.4", true},
      {"::1", true},
      {"localhost", true},
      {"LocalHost.", true},
      {"a.localhost", true},
      {"128.0.0.1", false},
      {"127.0.0.1.example", false},
      {"127.0.0.256", false},
      {"notlocalhost", false},
      {"example.org", false},
      {"10.0.0.1", false},
      {"::ffff:1.2.3.4", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(IsLoopbackHost(c.host), c.loopback);
  }
}

// Rows that set two variables fix the order: lower case before upper case, and the scheme's own
// variable before all_proxy.
TEST(Proxy, FromTheEnvironment) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    Env env;
    const char* scheme;
    const char* host;
    const char* want;
  } cases[] = {
      {"nothing set", {}, "https", "a.example", ""},
      {"http", {{"http_proxy", "http://p:3128"}}, "http", "a.example", "http://p:3128"},
      {"http_proxy is not for https", {{"http_proxy", "p:1"}}, "https", "a.example", ""},
      {"HTTP_PROXY is never read", {{"HTTP_PROXY", "p:1"}}, "http", "a.example", ""},
      {"https", {{"https_proxy", "p:1"}, {"HTTPS_PROXY", "q:2"}}, "https", "a.example", "p:1"},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "q:2"}}, "https", "a.example", "q:2"},
      {"all_proxy", {{"all_proxy", "a:1"}, {"ALL_PROXY", "b:2"}}, "http", "a.example", "a:1"},
      {"ALL_PROXY", {{"ALL_PROXY", "b:2"}}, "https", "a.example", "b:2"},
      {"scheme first", {{"all_proxy", "a:1"}, {"http_proxy", "h:1"}}, "http", "a.example", "h:1"},
      {"no_proxy name", {{"http_proxy", "p:1"}, {"no_proxy", "x.org, a.example"}}, "http", "a.example", ""},
      {"NO_PROXY", {{"http_proxy", "p:1"}, {"NO_PROXY", "example"}}, "http", "a.example", ""},
      {"no_proxy star", {{"https_proxy", "p:1"}, {"no_proxy", "*"}}, "https", "a.example", ""},
      {"no_proxy other", {{"https_proxy", "p:1"}, {"no_proxy", "b.example"}}, "https", "a.example", "p:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An unset variable must read as an empty string, which is what ProxyFromEnvironment expects
    // of its lookup.
    auto get = [&](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(ProxyFromEnvironment(c.scheme, c.host, get), c.want);
  }
}

TEST(Proxy, NoProxyLists) {
  struct Case {
    const char* list;
    const char* host;
    bool covered;
  } cases[] = {
      {"example.org", "example.org", true},
      {"example.org", "www.example.org", true},
      {".example.org", "www.example.org", true},
      {"example.org.", "Example.ORG", true},
      {"example.org", "nonexample.org", false},
      {"www.example.org", "example.org", false},
      {"a.b c.d,,  e.f", "x.c.d", true},
      {"10.1.2.3", "10.1.2.3", true},
      {"2.3", "10.1.2.3", false},
      {"[::2]", "::2", true},
      {"", "example.org", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.host);
    EXPECT_EQ(NoProxyCovers(c.list, c.host), c.covered);
  }
}

// An entry for the asked scheme wins over a bare one, and its name matches in any case. A list
// with only "ftp=f:1" gives nothing for http: other schemes are no fallback.
TEST(Proxy, WindowsLists) {
  struct Case {
    const char* list;
    const char* scheme;
    const char* want;
  } cases[] = {
      {"proxy:8080", "https", "proxy:8080"},
      {"http=h:1;https=s:2", "https", "s:2"},
      {"http=h:1;https=s:2", "http", "h:1"},
      {"HTTPS=s:2 any:3", "https", "s:2"},
      {"http=h:1 any:3", "https", "any:3"},
      {"ftp=f:1", "http", ""},
      {"", "http", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.scheme);
    EXPECT_EQ(ProxyForScheme(c.list, c.scheme), c.want);
  }
  // "*.example.org" does not cover "example.org", because the dot after the star has to be in the
  // host. A pattern must match the host to its end, so "a.example" leaves "a.example.org" out.
  struct Bypass {
    const char* list;
    const char* host;
    bool covered;
  } bypass[] = {
      {"<local>", "intranet", true},
      {"<local>", "a.example", false},
      {"*.example.org", "www.example.org", true},
      {"*.example.org", "example.org", false},
      {"10.*", "10.1.2.3", true},
      {"a.example;b.example", "B.Example", true},
      {"http://a.example", "a.example", true},
      {"a.example", "a.example.org", false},
  };
  for (const Bypass& c : bypass) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.host);
    EXPECT_EQ(ProxyBypassCovers(c.list, c.host), c.covered);
  }
}

}  // namespace
}  // namespace support
