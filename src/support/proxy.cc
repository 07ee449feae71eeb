/*
 * Picks a proxy from environment variables or Windows proxy lists and decides which hosts bypass
 * it. The list readers share one splitter and then match entry by entry, ending at the first
 * decisive one. Environment lists match whole names and the names below them, while Windows bypass
 * lists match wildcards. Nothing is kept between calls, and an empty result means no proxy.
 */
#include "support/proxy.h"

#include <vector>

#include "support/strings.h"

namespace support {
namespace {

// Pieces of `s` between any of `seps`, white space trimmed, empty ones dropped.
std::vector<std::string_view> fields(std::string_view s, std::string_view seps) {
  std::vector<std::string_view> out;
  for (size_t at = 0; at <= s.size();) {
    size_t end = s.find_first_of(seps, at);
    if (end == std::string_view::npos) end = s.size();
    std::string_view f = TrimSpace(s.substr(at, end - at));
    if (!f.empty()) out.push_back(f);
    at = end + 1;
  }
  return out;
}

// Takes off at most one dot at each end, so "example.org." and ".example.org" both compare as
// "example.org".
std::string_view trimDots(std::string_view s) {
  if (!s.empty() && s.front() == '.') s.remove_prefix(1);
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

// An empty firstOctet accepts any first part; otherwise it is compared as text. The length check
// turns away zero-padded parts such as "0001", which the range check alone would let through.
bool isDottedQuad(std::string_view s, std::string_view firstOctet) {
  std::vector<std::string_view> parts = Split(s, '.');
  if (parts.size() != 4 || (!firstOctet.empty() && parts[0] != firstOctet)) return false;
  for (std::string_view p : parts) {
    auto n = ParseUint64(p);
    if (!n || *n > 255 || p.size() > 3) return false;
  }
  return true;
}

// Case-insensitive match of `text` against `pattern`, where "*" stands for
// any run of characters.
bool globMatch(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The whole text is used up here; the match holds only if nothing but stars was left in the
  // pattern.
  return p == pattern.size();
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  std::string h = ToLower(trimDots(host));
  if (h == "localhost" || HasSuffix(h, ".localhost")) return true;
  if (h == "::1" || h == "0:0:0:0:0:0:0:1") return true;
  return isDottedQuad(h, "127");
}

bool NoProxyCovers(std::string_view list, std::string_view host) {
  std::string h = ToLower(trimDots(host));
  for (std::string_view entry : fields(list, ", \t")) {
    if (entry == "*") return true;
    // Hosts come without brackets, so "[::2]" is compared as "::2".
    if (!entry.empty() && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
    std::string e = ToLower(trimDots(entry));
    if (e.empty()) continue;
    if (h == e) return true;
    // Addresses cover only themselves; names cover the names below them.
    bool address = isDottedQuad(h, "") || h.find(':') != std::string::npos;
    if (!address && h.size() > e.size() && HasSuffix(h, e) && h[h.size() - e.size() - 1] == '.') return true;
  }
  return false;
}

std::string ProxyFromEnvironment(std::string_view scheme, std::string_view host,
                                 const std::function<std::string(const char*)>& getenv) {
  auto first = [&](std::initializer_list<const char*> names) {
    for (const char* name : names) {
      // A variable holding only white space counts as unset, and the next name is tried.
      std::string v(TrimSpace(getenv(name)));
      if (!v.empty()) return v;
    }
    return std::string();
  };
  std::string proxy = scheme == "https" ? first({"https_proxy", "HTTPS_PROXY"}) : first({"http_proxy"});
  if (proxy.empty()) proxy = first({"all_proxy", "ALL_PROXY"});
  // The temporary list lives until the whole condition is evaluated, so the views taken from it
  // stay valid.
  if (proxy.empty() || NoProxyCovers(first({"no_proxy", "NO_PROXY"}), host)) return "";
  return proxy;
}

std::string ProxyForScheme(std::string_view list, std::string_view scheme) {
  std::string any;
  for (std::string_view entry : fields(list, "; \t")) {
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      // The first entry without a scheme is only a fallback; the scan goes on, as a later entry
      // for the scheme wins.
      if (any.empty()) any = std::string(entry);
    } else if (EqualFold(TrimSpace(entry.substr(0, eq)), scheme)) {
      std::string_view proxy = TrimSpace(entry.substr(eq + 1));
      if (!proxy.empty()) return std::string(proxy);
    }
  }
  return any;
}

bool ProxyBypassCovers(std::string_view list, std::string_view host) {
  std::string_view h = trimDots(host);
  for (std::string_view entry : fields(list, "; \t")) {
    if (EqualFold(entry, "<local>")) {
      // A colon marks an IPv6 address, which has no dot but is not a local name.
      if (h.find('.') == std::string_view::npos && h.find(':') == std::string_view::npos) return true;
      continue;
    }
    // An entry may carry a scheme; the host part decides.
    if (size_t sep = entry.find("://"); sep != std::string_view::npos) entry = entry.substr(sep + 3);
    // The host keeps its case, since globMatch ignores it.
    if (globMatch(entry, h)) return true;
  }
  return false;
}

}  // namespace support
