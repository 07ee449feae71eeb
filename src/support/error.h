// One small error type for the whole program: a message, an optional cause,
// and identity through the cause chain. A default-constructed Error is "no
// error", so operations return it beside their results and nothing throws.
#ifndef SUPPORT_ERROR_H_
#define SUPPORT_ERROR_H_

#include <memory>
#include <string>
#include <string_view>

namespace support {

class Error {
 public:
  Error() = default;

  // A fixed error value: compare against it with Is().
  static Error New(std::string message);
  // An error whose text is `message` and whose cause is `cause`; the caller
  // already put the cause's text where it belongs in the message.
  static Error Wrap(std::string message, const Error& cause);

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // The full text; empty for no error.
  const std::string& message() const;
  // The wrapped error, or no error.
  Error cause() const;
  // True when this error or one of its causes is `target` itself.
  bool Is(const Error& target) const;

  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

}  // namespace support

#endif  // SUPPORT_ERROR_H_
