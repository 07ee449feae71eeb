// Which proxy a request of the HTTP client goes through. A loopback host is
// always reached directly, as browsers do; any other follows the system's
// settings: the environment's http_proxy, https_proxy, all_proxy and
// no_proxy on POSIX (read the way libcurl reads them), the user's Internet
// settings on Windows (their lists are parsed here).
#ifndef SUPPORT_PROXY_H_
#define SUPPORT_PROXY_H_

#include <functional>
#include <string>
#include <string_view>

namespace support {

// "localhost", a name under ".localhost", an address of 127.0.0.0/8 or ::1
// (a host as HttpURL holds it, without brackets).
bool IsLoopbackHost(std::string_view host);

// The proxy that the environment names for `scheme` ("http" or "https") and
// `host`, as written there ("" for none). `getenv` gives a variable's value,
// "" when unset. http uses http_proxy (never HTTP_PROXY, which a web server
// may set from a request's "Proxy:" header), https uses https_proxy or
// HTTPS_PROXY, both fall back to all_proxy or ALL_PROXY; no_proxy or
// NO_PROXY lists the hosts reached directly.
std::string ProxyFromEnvironment(std::string_view scheme, std::string_view host,
                                 const std::function<std::string(const char*)>& getenv);

// Whether a no_proxy list (names and addresses separated by commas or
// spaces, "*" for every host) covers `host`: a name covers itself and every
// name below it, a leading or trailing dot aside; an address only itself.
bool NoProxyCovers(std::string_view list, std::string_view host);

// The proxy for `scheme` in a Windows proxy list: "host:port" for every
// scheme, or entries such as "http=host:port;https=host:port"; "" when the
// list names none for it.
std::string ProxyForScheme(std::string_view list, std::string_view scheme);

// Whether a Windows bypass list (entries separated by ";" or spaces, "*" as
// a wildcard, "<local>" for names without a dot) covers `host`.
bool ProxyBypassCovers(std::string_view list, std::string_view host);

}  // namespace support

#endif  // SUPPORT_PROXY_H_
