/*
 * Turns a signed-in account into a running game client. Launch settles the client folder and the
 * server's IPv4 address, fills a Handoff, lets the chosen edition write it, and then starts the
 * client unless NoLaunch is set. It returns at the first error, so a host without an address
 * leaves no hand-off and a failed hand-off starts no client. Address text passes through parseIP,
 * which yields 16 bytes for both families; IPv4ToUint32 takes only the mapped IPv4 ones, and
 * ResolveIPv4 asks the resolver when the host text is not such an address.
 */
#include "vornlaunch/launch.h"

#include "runlog/runlog.h"
#include "support/format.h"
#include "support/fs.h"
#include "support/net.h"
#include "support/process.h"

namespace vornlaunch {

namespace {

constexpr size_t kMaxLabel = 12;

// Strict dotted quad: four decimal fields of 0 to 255 without leading zeros.
bool parseIPv4(std::string_view s, uint8_t out[4]) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (s.empty() || s[0] != '.') return false;
      s.remove_prefix(1);
    }
    // At most four digits are read, so v cannot overflow; the fourth is read only so that n > 3
    // refuses an overlong field.
    size_t n = 0;
    unsigned v = 0;
    while (n < s.size() && n < 4 && s[n] >= '0' && s[n] <= '9') v = v * 10 + static_cast<unsigned>(s[n++] - '0');
    if (n == 0 || n > 3 || v > 255 || (n > 1 && s[0] == '0')) return false;
    // Fields before a bad one are already stored, so out has meaning only after a true result.
    out[i] = static_cast<uint8_t>(v);
    s.remove_prefix(n);
  }
  return s.empty();
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fills bytes from the left, two per group, and remembers where "::" stood; the bytes after it
// move to the right end once the text is used up. *addr is written only on success.
bool parseIPv6(std::string_view s, std::array<uint8_t, 16>* addr) {
  std::array<uint8_t, 16> a{};
  int ellipsis = -1;  // byte offset where "::" stands
  size_t i = 0;       // bytes filled so far
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) {
      *addr = a;
      return true;
    }
  }
  // i is even and at most 14 here, so a[i + 1] stays inside the array.
  while (i < 16) {
    // An IPv4 tail takes the last four bytes.
    size_t field = s.find(':');
    if (s.substr(0, field).find('.') != std::string_view::npos) {
      // parseIPv4 gets all the remaining text, so a colon after the dotted quad fails too. The
      // size check comes first because it writes straight into a: with seven groups before the
      // quad, i is 14 and only two bytes are left.
      if (i + 4 > 16 || !parseIPv4(s, &a[i])) return false;
      i += 4;
      s = {};
      break;
    }
    size_t n = 0;
    unsigned v = 0;
    while (n < s.size() && n < 5 && hexDigit(s[n]) >= 0) v = v << 4 | static_cast<unsigned>(hexDigit(s[n++]));
    if (n == 0 || n > 4) return false;
    a[i] = static_cast<uint8_t>(v >> 8);
    a[i + 1] = static_cast<uint8_t>(v);
    i += 2;
    s.remove_prefix(n);
    if (s.empty()) break;
    if (s[0] != ':') return false;
    s.remove_prefix(1);
    if (!s.empty() && s[0] == ':') {
      // A second "::" would leave the length of both gaps open, as in "1::2::3".
      if (ellipsis >= 0) return false;
      ellipsis = static_cast<int>(i);
      s.remove_prefix(1);
      if (s.empty()) break;
    } else if (s.empty()) {
      return false;  // a lone trailing colon
    }
  }
  // Text can remain once 16 bytes are filled: the ninth group of "1:2:3:4:5:6:7:8:9" is refused
  // here.
  if (!s.empty()) return false;
  if (i < 16) {
    if (ellipsis < 0) return false;
    // For "fe80::1:2", i is 6 and ellipsis is 2, so gap is 10: bytes 2 to 5 move to 12 to 15, and
    // bytes 2 to 11 become zero.
    size_t gap = 16 - i;
    // Runs from the last byte down because source and target can overlap. k is signed so that it
    // can pass below an ellipsis of 0.
    for (int k = static_cast<int>(i) - 1; k >= ellipsis; --k) a[k + gap] = a[k];
    for (size_t k = 0; k < gap; ++k) a[ellipsis + k] = 0;
  } else if (ellipsis >= 0) {
    return false;  // "::" must stand for at least one group
  }
  *addr = a;
  return true;
}

bool isIPv4Mapped(const std::array<uint8_t, 16>& a) {
  for (int i = 0; i < 10; ++i) {
    if (a[i] != 0) return false;
  }
  return a[10] == 0xFF && a[11] == 0xFF;
}

}  // namespace

bool parseIP(std::string_view text, std::array<uint8_t, 16>* addr) {
  uint8_t v4[4];
  if (parseIPv4(text, v4)) {
    *addr = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, v4[0], v4[1], v4[2], v4[3]};
    return true;
  }
  return text.find(':') != std::string_view::npos && parseIPv6(text, addr);
}

support::Error IPv4ToUint32(std::string_view text, uint32_t* ip) {
  std::array<uint8_t, 16> a;
  if (!parseIP(text, &a)) return support::Errorf("invalid IPv4 %q", text);
  if (!isIPv4Mapped(a)) return support::Errorf("not an IPv4 address: %q", text);
  *ip = static_cast<uint32_t>(a[12]) | static_cast<uint32_t>(a[13]) << 8 | static_cast<uint32_t>(a[14]) << 16 |
        static_cast<uint32_t>(a[15]) << 24;
  return support::Error();
}

bool firstIPv4(const std::vector<std::string>& answers, uint32_t* ip) {
  for (const std::string& a : answers) {
    // An Error is true when something failed, so the negation means the answer was an IPv4
    // address.
    if (!IPv4ToUint32(a, ip)) return true;
  }
  return false;
}

support::Error ResolveIPv4(std::string_view host, uint32_t* ip) {
  if (host.empty()) return support::Errorf("no server host set (edit Host in %s)", kConfigFileName);
  // "::1" fails here as well, goes on to the lookup, and is reported as having no IPv4 address.
  if (!IPv4ToUint32(host, ip)) return support::Error();
  std::vector<std::string> answers;
  if (support::Error e = support::LookupHost(std::string(host), &answers))
    return support::Errorf("cannot resolve %q: %w", host, e);
  if (!firstIPv4(answers, ip)) return support::Errorf("%q has no IPv4 address", host);
  return support::Error();
}

support::Error StartClient(const std::string& clientDir, const std::string& exeName) {
  std::string path = support::JoinPath(clientDir, firstNonEmpty({exeName, kDefaultClientBinary}));
  if (support::Error e = support::StatPath(path)) {
    // %w keeps the cause inside the message, so a caller can still test for support::ErrNotExist.
    return support::Errorf(
        "client not found at %s \u2014 put revevuveduvo.exe in your Vorn client folder, or set ClientDir in %s: %w",
        path, kConfigFileName, e);
  }
  support::ChildProcess child;
  if (support::Error e = support::StartProcess(path, clientDir, &child))
    return support::Errorf("launch %s: %w", path, e);
  // The process has already been started here, so this error does not mean that no client is
  // running.
  if (support::Error e = child.Release()) return support::Errorf("release process: %w", e);
  runlog::Write("client started: " + path);
  return support::Error();
}

support::Error Launch(const Config& cfg, uint32_t accountID, std::string_view label, const Game& game,
                      const LaunchOptions& options) {
  std::string clientDir;
  if (support::Error e = cfg.ResolveClientDir(&clientDir)) return e;
  // Cut by bytes, as the file's field counts them, even inside a character.
  std::string lbl = label.empty() ? "acc" : std::string(label.substr(0, kMaxLabel));
  uint32_t ip = 0;
  // Resolved before the hand-off is written, so a bad host leaves the client folder untouched.
  if (support::Error e = ResolveIPv4(cfg.Host, &ip)) return e;

  Handoff h;
  h.ClientDir = clientDir;
  h.Host = cfg.Host;
  h.HostIPv4 = ip;
  h.GamePort = cfg.GamePort;
  h.AccountID = accountID;
  h.Label = lbl;
  h.MasterKey = options.MasterKey;
  h.WorldID = options.WorldID;
  h.Personal = options.Personal;
  h.Nation = cfg.NationCode;
  // Checked before the call, so an edition without a writer gives an error with its ID instead of
  // a call through an empty function.
  if (!game.WriteHandoff) return support::Errorf("episode %q has no hand-off layout", game.ID);
  if (support::Error e = game.WriteHandoff(h)) return e;

  if (options.NoLaunch) return support::Error();
  return StartClient(clientDir, cfg.ClientBinary);
}

std::string accountLabelFromEmail(std::string_view email) {
  // Without an at sign find returns npos and the whole text is the label. Its length is not
  // limited here; Launch cuts it.
  std::string label(email.substr(0, email.find('@')));
  return label.empty() ? "acc" : label;
}

}  // namespace vornlaunch
