// The lexical side of paths; the platform files give kPathSeparator and IsAbsPath.
#include <optional>
#include <string>
#include <vector>

#include "support/fs.h"
#include "support/strings.h"

namespace support {

// "D:relative" is not absolute: it depends on the current folder of drive D. A single leading
// separator does not count either, since it names no drive.
bool IsWindowsAbsPath(std::string_view p) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (p.size() >= 3 && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) && p[1] == ':' && sep(p[2]))
    return true;
  return p.size() >= 2 && sep(p[0]) && sep(p[1]);
}

namespace {

// Resolves "." and ".." and drops doubled separators in what follows p's
// volume prefix, which stays as it is.
std::string cleanElements(std::string_view p, char sep, std::string_view prefix) {
  size_t i = prefix.size();
  bool rooted = i < p.size() && p[i] == sep;
  std::vector<std::string_view> parts;
  size_t start = i;
  while (start <= p.size()) {
    size_t end = p.find(sep, start);
    if (end == std::string_view::npos) end = p.size();
    std::string_view el = p.substr(start, end - start);
    if (el.empty() || el == ".") {
    } else if (el == "..") {
      // A kept ".." cannot be cancelled by another one: "../.." climbs two levels. Under a root
      // there is nothing above, so "/../a" becomes "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
    } else {
      parts.push_back(el);
    }
    start = end + 1;
  }
  std::string out(prefix);
  if (rooted) out += sep;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += sep;
    out += parts[k];
  }
  // A path that cancels out, such as "a/..", still has to name the current folder.
  return out.empty() ? "." : out;
}

// Cleaning in the Windows form on every platform; a volume prefix (C: or
// \\server\share) stays as it is.
std::string cleanWindows(std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c == '/') c = '\\';
  std::string_view prefix;
  if (p.size() >= 2 && p[1] == ':') {
    prefix = std::string_view(p).substr(0, 2);
  } else if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
    size_t a = p.find('\\', 2);
    size_t b = a == std::string::npos ? std::string::npos : p.find('\\', a + 1);
    // For \\server\share\x, `a` is the separator after server and `b` the one after share, so the
    // prefix is \\server\share and ".." can never climb out of the share.
    prefix = std::string_view(p).substr(0, b == std::string::npos ? p.size() : b);
  }
  return cleanElements(p, '\\', prefix);
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (kPathSeparator == '\\') return cleanWindows(path);
  return cleanElements(path, '/', {});
}

std::string ExtendedPath(std::string_view path) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 4 && sep(path[0]) && sep(path[1]) && (path[2] == '?' || path[2] == '.') && sep(path[3]))
    return std::string(path);
  if (!IsWindowsAbsPath(path)) return std::string(path);
  std::string clean = cleanWindows(path);
  if (clean.size() >= 2 && clean[0] == '\\' && clean[1] == '\\') return "\\\\?\\UNC\\" + clean.substr(2);
  return "\\\\?\\" + clean;
}

std::string CleanSlashPath(std::string_view path) { return cleanElements(path, '/', {}); }

std::string FileKey(std::string_view slashPath) {
  std::string key = CleanSlashPath(slashPath);
  return kPathsIgnoreCase ? ToLower(key) : key;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  // Joining an empty dir would put a separator in front and turn a relative name into a rooted
  // one.
  if (dir.empty()) return CleanPath(name);
  std::string s(dir);
  s += kPathSeparator;
  s += name;
  return CleanPath(s);
}

std::string DirName(std::string_view path) {
  std::string p = CleanPath(path);
  size_t pos = p.find_last_of(kPathSeparator == '\\' ? "\\/" : "/");
  if (pos == std::string::npos) return ".";
  // The only separator is the root itself, so "/a" gives "/" and not an empty string.
  if (pos == 0) return p.substr(0, 1);
  std::string d = p.substr(0, pos);
  // "C:" alone means the current folder on that drive; the root needs its separator back.
  if (kPathSeparator == '\\' && d.size() == 2 && d[1] == ':') d += '\\';
  return d;
}

// Reads the pid from a name of the form base.pid-number.tmp, or gives 0 when the name has another
// form. With base "a.txt", "a.txt.123-7.tmp" leaves "123-7" in the middle and gives 123.
uint64_t AtomicTempOwner(std::string_view base, std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  // The length test comes first: it keeps the index into `name` in range and the subtraction below
  // from wrapping.
  if (name.size() <= base.size() + 1 + kSuffix.size() || !HasPrefix(name, base) || name[base.size()] != '.' ||
      !HasSuffix(name, kSuffix))
    return 0;
  std::string_view mid = name.substr(base.size() + 1, name.size() - base.size() - 1 - kSuffix.size());
  size_t dash = mid.find('-');
  // More pid digits than any pid has: not a name we make.
  if (dash == std::string_view::npos || dash > 19) return 0;
  std::optional<uint64_t> pid = ParseUint64(mid.substr(0, dash));
  return pid && ParseUint64(mid.substr(dash + 1)) ? *pid : 0;
}

}  // namespace support
