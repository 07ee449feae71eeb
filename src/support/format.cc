/*
 * Builds message text from a format string and a list of type-tagged arguments. One pass copies
 * plain text and hands each verb the next argument; a verb that lacks an argument or gets the
 * wrong type leaves a visible mark in the output instead of failing. The error variant first scans
 * the same format for the argument to keep as the cause, then formats the message as usual, so
 * both walks must count verbs alike.
 */
#include "support/format.h"

#include <cstdio>

namespace support {
namespace {

// The width includes the sign, and zeros go after it: -5 at width 4 becomes "-005" with zeros and
// "  -5" with spaces. Text longer than the width is never cut.
void AppendPadded(std::string& out, const std::string& digits, int width, bool zero, bool negative) {
  std::string body = negative ? "-" + digits : digits;
  if (static_cast<int>(body.size()) < width) {
    size_t pad = width - body.size();
    if (zero) {
      body.insert(negative ? 1 : 0, pad, '0');
    } else {
      body.insert(0, pad, ' ');
    }
  }
  out += body;
}

std::string Digits(uint64_t v, int base, bool upper) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string s;
  // The body runs once even for 0, which therefore gives "0" and not an empty string.
  do {
    s.insert(s.begin(), set[v % base]);
    v /= base;
  } while (v);
  return s;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    // Unsigned, so that UTF-8 bytes of 0x80 and up do not turn negative and pass for control bytes
    // below.
    unsigned char c = s[i];
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          // One digit for each half of the byte keeps the escape two digits long: 0x07 gives \x07.
          out += Digits(c >> 4, 16, false);
          out += Digits(c & 15, 16, false);
        } else {
          // UTF-8 passes through unchanged; only control bytes are escaped.
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string FormatList(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (++i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    if (format[i] == '%') {
      out += '%';
      continue;
    }
    bool zero = false;
    // Only the first 0 asks for zero padding; the digits after it are the width, so "%016x" means
    // zeros up to 16 characters.
    if (format[i] == '0') {
      zero = true;
      ++i;
    }
    int width = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') width = width * 10 + (format[i++] - '0');
    if (i >= format.size()) break;
    char verb = format[i];
    if (next == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    // The argument is used up before the verb is examined, so an unknown verb consumes one too.
    // ErrorfList depends on this.
    const FormatArg& a = *next++;
    switch (verb) {
      case 's':
      case 'v':
      case 'w':
        if (a.kind() == FormatArg::Kind::kSigned) {
          AppendPadded(out,
                       Digits(a.as_signed() < 0 ? 0 - static_cast<uint64_t>(a.as_signed()) : a.as_signed(), 10, false),
                       width, zero, a.as_signed() < 0);
        } else if (a.kind() == FormatArg::Kind::kUnsigned) {
          AppendPadded(out, Digits(a.as_unsigned(), 10, false), width, zero, false);
        } else if (a.kind() == FormatArg::Kind::kFloat) {
          char buf[64];
          std::snprintf(buf, sizeof buf, "%g", a.as_float());
          out += buf;
        } else {
          // Text is padded with spaces even if the format asks for zeros.
          AppendPadded(out, std::string(a.text()), width, false, false);
        }
        break;
      case 'q':
        out += Quote(a.text());
        break;
      case 'd':
      case 'x':
      case 'X': {
        int base = verb == 'd' ? 10 : 16;
        bool upper = verb == 'X';
        if (a.kind() == FormatArg::Kind::kSigned) {
          int64_t v = a.as_signed();
          // Negating as unsigned also works for the smallest int64_t, whose magnitude
          // 9223372036854775808 does not fit the signed type.
          uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
          AppendPadded(out, Digits(mag, base, upper), width, zero, v < 0);
        } else if (a.kind() == FormatArg::Kind::kUnsigned) {
          AppendPadded(out, Digits(a.as_unsigned(), base, upper), width, zero, false);
        } else {
          // A non-integer argument is shown inside a mark: "%d" with the text "h" gives "%!d(h)".
          out += "%!";
          out += verb;
          out += "(";
          out += a.text();
          out += ")";
        }
        break;
      }
      default:
        out += "%!";
        out += verb;
    }
  }
  return out;
}

Error ErrorfList(std::string_view format, std::initializer_list<FormatArg> args) {
  const Error* cause = nullptr;
  // Find the argument that %w consumes, counting verbs the way FormatList does.
  auto next = args.begin();
  for (size_t i = 0; i + 1 < format.size() && next != args.end(); ++i) {
    if (format[i] != '%') continue;
    ++i;
    if (format[i] == '%') continue;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    if (i >= format.size()) break;
    // The first %w holding an actual error wins. An Error that reports success is passed over, and
    // without a cause the result is a plain new error.
    if (format[i] == 'w' && !cause && next->error() && *next->error()) cause = next->error();
    ++next;
  }
  std::string message = FormatList(format, args);
  return cause ? Error::Wrap(std::move(message), *cause) : Error::New(std::move(message));
}

}  // namespace support
