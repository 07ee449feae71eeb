/*
 * Handles text as UTF-8 bytes, without locale calls. DecodeRune is the shared reader: trimming,
 * lower-casing, escaping and the conversion to UTF-16 advance by the length it reports, at least
 * 1, so their loops end on malformed bytes too. AppendRune writes code points back. No function
 * keeps mutable state. TrimSpace and Split return views into the caller's text, which must outlive
 * them.
 */
#include "support/strings.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace support {
namespace {

struct LowerPair {
  uint32_t from, to;
};
// Must stay sorted by ascending `from`, because ToLowerRune searches it by halving.
constexpr LowerPair kLower[] = {
#include "support/unicode_lower_table.inc"
};

}  // namespace

bool IsSpace(char32_t c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+2000 to U+200A are the fixed-width spaces; U+200B and U+FEFF fall outside and are not
      // trimmed.
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Needs i < s.size(). Each failure leaves *len at 1, so the caller resumes at the next byte; a
// U+FFFD really present in the text comes back with length 3.
char32_t DecodeRune(std::string_view s, size_t i, size_t* len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  *len = 1;
  if (c < 0x80) return c;
  int n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  // A sequence cut off by the end is refused here, which also keeps b(i + k) inside the text.
  if (n == 0 || i + n > s.size()) return 0xFFFD;
  // Keeps the lead byte's payload bits. For E2 82 AC, n is 3 and the mask 0x0F: r goes 0x2, 0x82,
  // 0x20AC.
  char32_t r = c & (0xFF >> (n + 1));
  for (int k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0xFFFD;
    r = (r << 6) | (b(i + k) & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 would give 0), surrogates and values past U+10FFFF.
  if ((n == 3 && r < 0x800) || (n == 4 && (r < 0x10000 || r > 0x10FFFF)) || (r >= 0xD800 && r <= 0xDFFF)) return 0xFFFD;
  *len = n;
  return r;
}

// The result is for display, not for reading back: a backslash in the input is not doubled.
std::string EscapeControls(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t c = DecodeRune(s, i, &len);
    bool invalid = c == 0xFFFD && len == 1;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F || invalid) {
      // Takes the raw byte, since c is only U+FFFD for an invalid one. For 0x1B the two digits are
      // 1 and b.
      unsigned char b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else if (c >= 0x80 && c <= 0x9F) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

// Does not check its argument: a surrogate would come out as three bytes that DecodeRune refuses,
// so Utf16ToUtf8 replaces lone ones first.
void AppendRune(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t len;
    char32_t c = DecodeRune(s, start, &len);
    if (!IsSpace(c)) break;
    start += len;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back over one UTF-8 sequence.
    size_t p = end - 1;
    while (p > start && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80 && end - p < 4) --p;
    size_t len;
    char32_t c = DecodeRune(s, p, &len);
    // The sequence must end exactly at `end`. In "x" followed by a stray A0, p lands on x with
    // length 1, so trimming stops and the stray byte stays.
    if (p + len != end || !IsSpace(c)) break;
    end = p;
  }
  return s.substr(start, end - start);
}

char32_t ToLowerRune(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  auto it = std::lower_bound(std::begin(kLower), std::end(kLower), static_cast<uint32_t>(c),
                             [](const LowerPair& p, uint32_t v) { return p.from < v; });
  // lower_bound gives the first entry not below c, so an exact match must still be checked; other
  // characters stay unchanged.
  return (it != std::end(kLower) && it->from == c) ? it->to : c;
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t c = DecodeRune(s, i, &len);
    // AppendRune would turn the one invalid byte into the three bytes of U+FFFD.
    if (c == 0xFFFD && len == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
      out += s[i];  // keep invalid bytes untouched
    } else {
      AppendRune(out, ToLowerRune(c));
    }
    i += len;
  }
  return out;
}

// Each character maps to one character, so "ß" and "SS" are not equal.
bool EqualFold(std::string_view a, std::string_view b) { return ToLower(a) == ToLower(b); }

// substr clamps the count, so a text shorter than p simply compares unequal.
bool HasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool HasSuffix(std::string_view s, std::string_view p) {
  // The size test must come first, or the subtraction would wrap.
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Gives one part more than there are separators: "a,,b" yields "a", "", "b", and an empty text
// yields one empty part.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::optional<uint64_t> ParseUint64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = c - '0';
    // Tests before multiplying, so v cannot wrap. After 1844674407370955161 a final 5 gives the
    // maximum and passes, while a 6 lowers the bound to ...160 and is refused.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<int64_t> ParseInt64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A lone sign leaves an empty text and "+-1" a second sign; ParseUint64 refuses both.
  auto mag = ParseUint64(s);
  if (!mag) return std::nullopt;
  uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (*mag > limit) return std::nullopt;
  // Negates while unsigned: 2^63 maps to itself and converts to INT64_MIN, whereas negating it as
  // int64_t would overflow.
  return neg ? static_cast<int64_t>(0 - *mag) : static_cast<int64_t>(*mag);
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  // Enough for any input: no sequence yields more UTF-16 units than it has bytes.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t c = DecodeRune(s, i, &len);
    i += len;
    if (c >= 0x10000) {
      // Splits the 20 bits left into two halves: U+1F600 leaves 0xF600, giving D83D and DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      // The low half is already used; without this step it would be read again as a lone
      // surrogate.
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendRune(out, c);
  }
  return out;
}

static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The casts to uint8_t matter where char is signed: a byte such as 0xFF would otherwise spread
    // ones over the other bits.
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  if (i + 1 == in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    // "lo" gives 0x6C6F00, whose top three groups 27, 6 and 60 become "bG8", then one "=".
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view in) {
  if (in.size() % 4 != 0) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    bool last = i + 4 == in.size();
    int pad = 0;
    // Padding counts only in the last group; elsewhere "=" reaches val and is refused.
    if (last && in[i + 3] == '=') pad = in[i + 2] == '=' ? 2 : 1;
    int v[4];
    for (int k = 0; k < 4 - pad; ++k) {
      v[k] = val(in[i + k]);
      if (v[k] < 0) return std::nullopt;
    }
    // Zeros stand in for the padding: "YQ==" gives 24, 16, 0, 0, so n is 0x610000 and only "a" is
    // written.
    for (int k = 4 - pad; k < 4; ++k) v[k] = 0;
    uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
    // Non-canonical trailing bits are refused, as strict decoders do.
    if ((pad == 2 && (v[1] & 15)) || (pad == 1 && (v[2] & 3))) return std::nullopt;
  }
  return out;
}

}  // namespace support
