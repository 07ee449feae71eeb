// The launcher's view of the configured game server: its status, and a
// sign-in that yields an account id and a label.
#ifndef VORNLAUNCH_SERVER_H_
#define VORNLAUNCH_SERVER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "launchwire/conn.h"
#include "launchwire/launchwire.h"
#include "support/context.h"
#include "support/error.h"

namespace vornlaunch {

class ServerClient {
 public:
  ServerClient(std::string host, uint16_t port) : host_(std::move(host)), port_(port) {}

  // "host:port", the host unchanged.
  std::string Addr() const;
  // A fresh launcher-port client for Addr() with the default time limits.
  launchwire::Client client() const;
  // A reply that says not ready is the error "server reported not ready"; `status` is still filled.
  support::Error Status(const support::Context& ctx, launchwire::Status* status) const;
  // `user` is trimmed and sent as the e-mail when it holds an at sign, else as the account name.
  support::Error Login(const support::Context& ctx, std::string_view user, std::string_view password,
                       uint32_t* accountID, std::string* label) const;

 private:
  std::string host_;
  uint16_t port_;
};

inline ServerClient NewServerClient(std::string host, uint16_t port) { return ServerClient(std::move(host), port); }

}  // namespace vornlaunch

#endif  // VORNLAUNCH_SERVER_H_
