/*
 * Holds an error as an immutable node that copies share. The node's address is the error's
 * identity, so two New calls with the same text give different errors.
 */
#include "support/error.h"

namespace support {

Error Error::New(std::string message) { return Error(std::make_shared<const Node>(Node{std::move(message), nullptr})); }

Error Error::Wrap(std::string message, const Error& cause) {
  return Error(std::make_shared<const Node>(Node{std::move(message), cause.node_}));
}

const std::string& Error::message() const {
  static const std::string empty;
  return node_ ? node_->message : empty;
}

Error Error::cause() const { return node_ ? Error(node_->cause) : Error(); }

bool Error::Is(const Error& target) const {
  // "No error" as the target matches only "no error", never the end of a cause chain.
  if (!target.node_) return !node_;
  for (const Node* n = node_.get(); n; n = n->cause.get()) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

}  // namespace support
