// printf-style formatting with the verbs the program's messages are written
// in: %s text, %d integer, %v plain value (an error's message), %q quoted text,
// %w an error kept as the cause, %x/%X hexadecimal with optional 0 and width,
// %% a percent sign. Arguments are type-checked at run time, never by varargs.
#ifndef SUPPORT_FORMAT_H_
#define SUPPORT_FORMAT_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "support/error.h"

namespace support {

class FormatArg {
 public:
  enum class Kind { kText, kSigned, kUnsigned, kFloat, kError };

  FormatArg(std::string_view s) : kind_(Kind::kText), text_(s) {}
  FormatArg(const std::string& s) : kind_(Kind::kText), text_(s) {}
  FormatArg(const char* s) : kind_(Kind::kText), text_(s) {}
  FormatArg(const Error& e) : kind_(Kind::kError), text_(e.message()), error_(&e) {}
  FormatArg(bool b) : kind_(Kind::kText), text_(b ? "true" : "false") {}
  FormatArg(double d) : kind_(Kind::kFloat), float_(d) {}
  template <typename T, typename = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
  FormatArg(T v) {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::kSigned;
      signed_ = v;
    } else {
      kind_ = Kind::kUnsigned;
      unsigned_ = v;
    }
  }

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  int64_t as_signed() const { return signed_; }
  uint64_t as_unsigned() const { return unsigned_; }
  double as_float() const { return float_; }
  const Error* error() const { return error_; }

 private:
  Kind kind_ = Kind::kText;
  std::string_view text_;
  int64_t signed_ = 0;
  uint64_t unsigned_ = 0;
  double float_ = 0;
  const Error* error_ = nullptr;
};

std::string FormatList(std::string_view format, std::initializer_list<FormatArg> args);

template <typename... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  return FormatList(format, {FormatArg(args)...});
}

// Like Sprintf; the error given for %w (if any) becomes the cause.
Error ErrorfList(std::string_view format, std::initializer_list<FormatArg> args);

template <typename... Args>
Error Errorf(std::string_view format, const Args&... args) {
  return ErrorfList(format, {FormatArg(args)...});
}

// A text in double quotes with backslash escapes, as %q prints it.
std::string Quote(std::string_view s);

}  // namespace support

#endif  // SUPPORT_FORMAT_H_
