// The lexical side of paths; the platform files give kPathSeparator and IsAbsPath.
#include <string>
#include <vector>

#include "support/fs.h"

namespace support {

bool IsWindowsAbsPath(std::string_view p) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (p.size() >= 3 && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) && p[1] == ':' && sep(p[2]))
    return true;
  return p.size() >= 2 && sep(p[0]) && sep(p[1]);
}

namespace {

// Resolves "." and ".." and drops doubled separators in p[i:], after a volume
// prefix that stays as it is.
std::string cleanElements(std::string_view p, size_t i, char sep, const std::string& prefix) {
  bool rooted = i < p.size() && p[i] == sep;
  std::vector<std::string_view> parts;
  size_t start = i;
  while (start <= p.size()) {
    size_t end = p.find(sep, start);
    if (end == std::string_view::npos) end = p.size();
    std::string_view el = p.substr(start, end - start);
    if (el.empty() || el == ".") {
    } else if (el == "..") {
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
  std::string out = prefix;
  if (rooted) out += sep;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += sep;
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  const char sep = kPathSeparator;
  std::string p(path);
  if (sep == '\\') {
    for (char& c : p)
      if (c == '/') c = '\\';
  }
  if (p.empty()) return ".";
  // Keep a volume prefix (C: or \\server\share) untouched.
  std::string prefix;
  size_t i = 0;
  if (sep == '\\') {
    if (p.size() >= 2 && p[1] == ':') {
      prefix = p.substr(0, 2);
      i = 2;
    } else if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
      size_t a = p.find('\\', 2);
      size_t b = a == std::string::npos ? std::string::npos : p.find('\\', a + 1);
      prefix = p.substr(0, b == std::string::npos ? p.size() : b);
      i = prefix.size();
    }
  }
  return cleanElements(p, i, sep, prefix);
}

std::string CleanSlashPath(std::string_view path) {
  if (path.empty()) return ".";
  return cleanElements(path, 0, '/', "");
}

std::string JoinPath(std::string_view dir, std::string_view name) {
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
  if (pos == 0) return p.substr(0, 1);
  std::string d = p.substr(0, pos);
  if (kPathSeparator == '\\' && d.size() == 2 && d[1] == ':') d += '\\';
  return d;
}

uint64_t AtomicTempOwner(std::string_view base, std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() <= base.size() + 1 + kSuffix.size() || name.substr(0, base.size()) != base ||
      name[base.size()] != '.' || name.substr(name.size() - kSuffix.size()) != kSuffix)
    return 0;
  std::string_view mid = name.substr(base.size() + 1, name.size() - base.size() - 1 - kSuffix.size());
  size_t dash = mid.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == mid.size() || dash > 19) return 0;
  auto digits = [](std::string_view s) {
    for (char c : s)
      if (c < '0' || c > '9') return false;
    return true;
  };
  if (!digits(mid.substr(0, dash)) || !digits(mid.substr(dash + 1))) return 0;
  uint64_t pid = 0;
  for (char c : mid.substr(0, dash)) pid = pid * 10 + static_cast<uint64_t>(c - '0');
  return pid;
}

}  // namespace support
