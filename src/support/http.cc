/*
 * Holds the rules that the HTTP clients of both platforms share, free of any transfer code. Each
 * client passes a URL through ParseHttpURL before it opens a connection, and takes host, port and
 * request target from the result. The error values serve as marks: a client wraps one in a message
 * of its own, so the text can name the URL while the kind of failure stays recognizable. Apart
 * from those constants nothing is shared between calls.
 */
#include "support/http.h"

#include "support/format.h"
#include "support/strings.h"

namespace support {

const Error ErrHttpTimeout = Error::New("request timed out");
const Error ErrTooManyRedirects = Error::New("too many redirects");
const Error ErrHttpConnection = Error::New("the connection broke");
const Error ErrHttpEncoded = Error::New("the body is encoded");

Error EncodedBodyError(const std::string& url, std::string_view coding) {
  return Error::Wrap(Sprintf("GET %s: the server sent the body in Content-Encoding %q, not as stored; serve the "
                             "update files without compression",
                             url, coding),
                     ErrHttpEncoded);
}

Error HttpClient::Get(const Context& ctx, const std::string& url, const StatusFn& on_status, const BodyFn& on_body) {
  // The lambda holds on_status by reference, which is sound because Fetch calls it before
  // returning. An empty on_status accepts whatever status arrives.
  return Fetch(
      ctx, url, Request(), [&on_status](const Response& head) { return on_status ? on_status(head.status) : Error(); },
      on_body);
}

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Empty when there is no "://". The result points into `url`, which must outlive it.
std::string_view schemeOf(std::string_view url) {
  size_t colon = url.find("://");
  return colon == std::string_view::npos ? std::string_view() : url.substr(0, colon);
}

}  // namespace

Error ParseHttpURL(std::string_view url, HttpURL* out) {
  auto bad = [&](std::string_view why) { return Errorf("parse %q: %s", url, why); };
  for (size_t i = 0; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (c <= 0x20 || c == 0x7f) return bad(Sprintf("invalid character %q in URL", std::string(1, url[i])));
    // Both digits must lie inside the string: "%4" at the end fails, "%41" passes.
    if (c == '%' && (i + 2 >= url.size() || !isHex(url[i + 1]) || !isHex(url[i + 2]))) {
      return bad(Sprintf("invalid URL escape %q", url.substr(i, 3)));
    }
  }
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return bad("missing protocol scheme");
  // Filled locally and moved to *out at the end, so a failed parse leaves the caller's value
  // untouched.
  HttpURL u;
  u.scheme = ToLower(url.substr(0, sep));
  if (u.scheme == "http") {
    u.port = 80;
  } else if (u.scheme == "https") {
    u.port = 443;
  } else {
    return bad(Sprintf("unsupported protocol scheme %q", u.scheme));
  }
  std::string_view rest = url.substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // Looked for in the authority alone; an '@' in a path or query is fine.
  if (authority.find('@') != std::string_view::npos) return bad("user information in URLs is not supported");
  std::string_view portText;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return bad("missing ']' in host");
    // The brackets are dropped: "[::1]:8080" gives host "::1" and port 8080.
    u.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return bad("invalid port after host");
      portText = after.substr(1);
      if (portText.empty()) return bad("empty port");
    }
  } else {
    size_t colon = authority.rfind(':');
    u.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) return bad("empty port");
    }
  }
  if (u.host.empty()) return bad("missing host");
  if (!portText.empty()) {
    auto p = ParseUint64(portText);
    // The upper bound keeps the cast to 16 bits lossless.
    if (!p || *p == 0 || *p > 65535) return bad(Sprintf("invalid port %q", portText));
    u.port = static_cast<uint16_t>(*p);
  }
  rest = rest.substr(0, rest.find('#'));
  u.target = rest.empty() || rest[0] != '/' ? "/" + std::string(rest) : std::string(rest);
  *out = std::move(u);
  return Error();
}

// A relative target has no scheme and is refused, so resolve it against the current URL first.
bool RedirectAllowed(std::string_view from, std::string_view to) {
  std::string fromScheme = ToLower(schemeOf(from));
  std::string toScheme = ToLower(schemeOf(to));
  if (toScheme != "http" && toScheme != "https") return false;
  return !(fromScheme == "https" && toScheme == "http");
}

// Takes a raw path, once: '%' is itself escaped, turning "%20" into "%2520".
std::string EscapeURLPath(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 std::string_view("-._~/!$&'()*+,;=:@").find(ch) != std::string_view::npos;
    if (plain) {
      out += ch;
    } else {
      out += '%';
      // Byte 0xC3 becomes "%C3"; the unsigned copy keeps the shift from yielding a negative index.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace support
